#include "rebuild/sort_command.h"

#include "diagnostics.h"
#include "eintr.h"
#include "index_line.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// The caller's environment, but LC_ALL=C: lookups compare names with strcmp, so
// the index must be in byte order whatever the caller's locale.
std::vector<char *> sort_environment()
{
    static char byte_order[] = "LC_ALL=C";
    std::vector<char *> env;
    for (char **setting = environ; *setting != nullptr; setting++) {
        if (std::strncmp(*setting, "LC_ALL=", 7) != 0) {
            env.push_back(*setting);
        }
    }
    env.push_back(byte_order);
    env.push_back(nullptr);
    return env;
}

// -k1,1 is the key of the traditional "+0 -1", which POSIX-mode sort refuses;
// -s keeps the lines of a key in their order.
char sort_name[] = "sort";
char stable[] = "-s";
char first_field[] = "-k1,1";
// Read from a pipe, GNU sort guesses its input small and merges runs through
// temporary files; given a share of memory it takes what the lines need.
char buffer_size_option[] = "-S";
char share[] = "25%";

} // namespace

share_question::share_question()
{
    std::vector<char *> env = sort_environment();
    fd_owner null(open("/dev/null", O_RDWR | O_CLOEXEC));
    char *argv[] = {sort_name, buffer_size_option, share, stable, first_field, nullptr};
    started_ = null.get() >= 0 &&
               probe_.start(argv, env.data(), null.get(), null.get(), null.get()) == 0;
}

bool share_question::answer()
{
    if (!started_) {
        return false;
    }
    started_ = false;
    int status = probe_.finish();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

sort_command::sort_command(const file_replacement &file, const char *index, bool share_memory)
    : file_(file), index_(index), buffer_(new char[input_buffer_size])
{
    int in[2];
    if (pipe(in) != 0) {
        err("sort");
    }
    fd_owner read_end(in[0]);
    input_.reset(in[1]);
    int out[2];
    if (pipe(out) != 0) {
        err("sort");
    }
    output_.reset(out[0]);
    fd_owner write_end(out[1]);
    for (int fd : {in[0], in[1], out[0], out[1]}) {
        if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
            err("sort");
        }
    }
    // So that a full input is waited on beside the output (wait_for_room).
    if (fcntl(in[1], F_SETFL, O_NONBLOCK) != 0) {
        err("sort");
    }
    std::vector<char *> env = sort_environment();
    std::vector<char *> argv = {sort_name};
    if (share_memory) {
        argv.insert(argv.end(), {buffer_size_option, share});
    }
    argv.insert(argv.end(), {stable, first_field, nullptr});
    if (int error = sort_.start(argv.data(), env.data(), in[0], out[1]); error != 0) {
        errc(error, "sort");
    }
}

void sort_command::write_through(std::string_view start, std::string_view rest)
{
    flush();
    if (start.size() + rest.size() > input_buffer_size) {
        write_all(start);
        write_all(rest);
        lines_++;
    } else {
        write(start, rest);
    }
}

void sort_command::flush()
{
    write_all({buffer_.get(), used_});
    used_ = 0;
}

void sort_command::write_all(std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t done =
            retry_on_eintr([&] { return ::write(input_.get(), bytes.data(), bytes.size()); });
        if (done < 0 && errno == EAGAIN) {
            wait_for_room();
            continue;
        }
        if (done < 0) {
            input_failed(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(done));
        written_ += static_cast<std::uint64_t>(done);
    }
}

// A sort writes nothing before it has read its last line. Output before then
// is from a "sort" that would wait for it to be read while the run waited for
// room in its input.
void sort_command::wait_for_room()
{
    pollfd ends[] = {{input_.get(), POLLOUT, 0}, {output_.get(), POLLIN, 0}};
    if (retry_on_eintr([&] { return poll(ends, 2, -1); }) < 0) {
        err("sort");
    }
    if ((ends[1].revents & POLLIN) != 0) {
        errx("sort: %s: output before its input ended", index_);
    }
    // An output closed and empty stays ready: poll the input alone, or this
    // would spin until sort reads or exits.
    if (ends[0].revents == 0 && retry_on_eintr([&] { return poll(ends, 1, -1); }) < 0) {
        err("sort");
    }
}

void sort_command::end_input()
{
    if (input_.get() >= 0) {
        flush();
        input_.reset();
    }
}

namespace {

// The order of sorted output checked a block at a time as it comes: each key
// no less than the one before it, each line ended. Each key is compared where
// it lies in its block with the one before it, which is copied only when its
// block goes. A line longer than a block is ordered by its key as far as its
// first block holds it, which orders as the whole key does against the keys
// before it; the rest of it is passed over.
class order_check {
  public:
    // Checks the lines of [line, end) that end there; returns the start of
    // the one that does not, which the next block goes on with.
    const char *lines(const char *line, const char *end);
    // The start of a line as long as a block.
    void long_line(std::string_view start);

    std::uintmax_t count() const { return count_; }
    // The number of the first line out of order, or 0.
    std::uintmax_t out_of_order() const { return out_of_order_; }
    bool inside_long_line() const { return passing_; }

  private:
    std::string kept_;          // the last key, once its block has gone
    std::string_view previous_; // the last key
    std::uintmax_t count_ = 0;
    std::uintmax_t out_of_order_ = 0;
    bool passing_ = false; // over the rest of a line longer than a block
};

const char *order_check::lines(const char *line, const char *end)
{
    if (passing_) {
        const char *newline = static_cast<const char *>(
            std::memchr(line, '\n', static_cast<std::size_t>(end - line)));
        if (newline == nullptr) {
            return end;
        }
        passing_ = false;
        line = newline + 1;
    }
    for (const char *newline;
         (newline = static_cast<const char *>(
              std::memchr(line, '\n', static_cast<std::size_t>(end - line)))) != nullptr;
         line = newline + 1) {
        count_++;
        // No key byte ends a key, and the line's newline does: both scans
        // stop within the line.
        std::size_t at = 0;
        while (at < previous_.size() && line[at] == previous_[at]) {
            at++;
        }
        if (at < previous_.size() && (index_key_ends[static_cast<unsigned char>(line[at])] ||
                                      static_cast<unsigned char>(line[at]) <
                                          static_cast<unsigned char>(previous_[at]))) {
            out_of_order_ = count_;
            return end;
        }
        while (!index_key_ends[static_cast<unsigned char>(line[at])]) {
            at++;
        }
        previous_ = {line, at};
    }
    if (previous_.data() != kept_.data()) {
        kept_.assign(previous_);
        previous_ = kept_;
    }
    return line;
}

void order_check::long_line(std::string_view start)
{
    count_++;
    std::string_view key = split_index_line(start).key;
    if (key < previous_) {
        out_of_order_ = count_;
        return;
    }
    kept_.assign(key);
    previous_ = kept_;
    passing_ = true;
}

} // namespace

// Every byte comes through; whether in the order lookups search, sort's status
// does not say (a "sort" that is not one exits 0 too), so each block is
// checked as it is copied into the file, and the file holds the bytes checked.
// Past a fault, or a copy that fails, the rest is only read, so that sort's
// own failure, the likelier cause, is the one reported.
void sort_command::wait()
{
    end_input();
    std::unique_ptr<char[]> buffer(new char[check_block_size]);
    char *const begin = buffer.get();
    order_check order;
    int copy_error = 0;
    std::uint64_t received = 0;
    std::uint64_t writeback_at = writeback_interval;
    std::size_t held = 0; // the start of a line the last block cut
    for (;;) {
        ssize_t got = retry_on_eintr(
            [&] { return read(output_.get(), begin + held, check_block_size - held); });
        if (got < 0) {
            err("sort");
        }
        if (got == 0) {
            break;
        }
        const char *end = begin + held + got;
        if (order.out_of_order() == 0 && copy_error == 0) {
            copy_error = copy_out({begin + held, static_cast<std::size_t>(got)}, received);
        }
        received += static_cast<std::uint64_t>(got);
        if (order.out_of_order() != 0 || copy_error != 0) {
            held = 0;
            continue;
        }
        if (received >= writeback_at) {
            file_.start_writeback();
            writeback_at = received + writeback_interval;
        }
        const char *rest = order.lines(begin, end);
        held = static_cast<std::size_t>(end - rest);
        if (held == check_block_size) {
            order.long_line({rest, held});
            held = 0;
        }
        std::memmove(begin, rest, held);
    }
    output_.reset();
    reap();
    if (received != written_) {
        errx("sort: wrote %ju of %ju bytes", static_cast<std::uintmax_t>(received),
             static_cast<std::uintmax_t>(written_));
    }
    if (copy_error != 0) {
        errc(copy_error, "%s", index_);
    }
    if (order.out_of_order() != 0) {
        errx("sort: %s: line %ju out of order", index_, order.out_of_order());
    }
    if (held != 0 || order.inside_long_line()) {
        errx("sort: %s: last line without newline", index_);
    }
    if (order.count() != lines_) {
        errx("sort: %s: %ju lines where %ju were sorted", index_, order.count(),
             static_cast<std::uintmax_t>(lines_));
    }
}

int sort_command::copy_out(std::string_view bytes, std::uint64_t at) const
{
    while (!bytes.empty()) {
        ssize_t done = retry_on_eintr([&] {
            return pwrite(file_.fd(), bytes.data(), bytes.size(), static_cast<off_t>(at));
        });
        if (done < 0) {
            return errno;
        }
        bytes.remove_prefix(static_cast<std::size_t>(done));
        at += static_cast<std::uint64_t>(done);
    }
    return 0;
}

void sort_command::input_failed(int error)
{
    if (error == EPIPE) {
        input_.reset();
        reap();
    }
    errc(error, "sort");
}

void sort_command::reap()
{
    int status = sort_.finish();
    // Sort writes only its temporary files now: one past the file size limit.
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) {
        errc(EFBIG, "sort");
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        errx("sort: %s", exit_status_text(status).c_str());
    }
}
