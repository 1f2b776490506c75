#include "rebuild/sort_command.h"

#include "diagnostics.h"
#include "eintr.h"
#include "index_line.h"
#include "line_reader.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <string>
#include <sys/stat.h>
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

bool sort_takes_share()
{
    std::vector<char *> env = sort_environment();
    fd_owner null(open("/dev/null", O_RDWR | O_CLOEXEC));
    char *argv[] = {sort_name, buffer_size_option, share, stable, first_field, nullptr};
    child_process probe;
    if (null.get() < 0 ||
        probe.start(argv, env.data(), null.get(), null.get(), null.get()) != 0) {
        return false;
    }
    int status = probe.finish();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

sort_command::sort_command(int out, const char *index, bool share_memory)
    : out_(out), index_(index), buffer_(new char[input_buffer_size])
{
    int ends[2];
    if (pipe(ends) != 0) {
        err("sort");
    }
    fd_owner read_end(ends[0]);
    input_.reset(ends[1]);
    if (fcntl(ends[0], F_SETFD, FD_CLOEXEC) != 0 || fcntl(ends[1], F_SETFD, FD_CLOEXEC) != 0) {
        err("sort");
    }
    std::vector<char *> env = sort_environment();
    std::vector<char *> argv = {sort_name};
    if (share_memory) {
        argv.insert(argv.end(), {buffer_size_option, share});
    }
    argv.insert(argv.end(), {stable, first_field, nullptr});
    if (int error = sort_.start(argv.data(), env.data(), ends[0], out); error != 0) {
        errc(error, "sort");
    }
}

void sort_command::write_through(std::string_view start, std::string_view rest)
{
    flush();
    if (start.size() + rest.size() > input_buffer_size) {
        write_all(start);
        write_all(rest);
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
        if (done < 0) {
            input_failed(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(done));
        written_ += static_cast<std::uint64_t>(done);
    }
}

void sort_command::end_input()
{
    if (input_.get() >= 0) {
        flush();
        input_.reset();
    }
}

void sort_command::finish()
{
    end_input();
    reap();
    struct stat sorted;
    if (fstat(out_, &sorted) != 0) {
        err("%s", index_);
    }
    if (static_cast<std::uint64_t>(sorted.st_size) != written_) {
        errx("sort: wrote %jd of %ju bytes", static_cast<std::intmax_t>(sorted.st_size),
             static_cast<std::uintmax_t>(written_));
    }
    check_order();
}

// Every byte came out; whether in the order lookups search, sort's status does
// not say (a "sort" that is not one exits 0 too), so the file is read back.
void sort_command::check_order() const
{
    line_reader lines(out_, input_buffer_size, true, std::numeric_limits<off_t>::max(), index_);
    std::string previous;
    std::uintmax_t number = 0;
    bool ended = true;
    for (input_line line; !(line = lines.next_line()).text.empty();) {
        number++;
        std::string_view text = line.text;
        std::string_view key =
            split_index_line(text.substr(0, text.size() - text.ends_with('\n'))).key;
        if (key < previous) {
            errx("sort: %s: line %ju out of order", index_, number);
        }
        previous.assign(key);
        ended = line.ended;
    }
    if (!ended) {
        errx("sort: %s: last line without newline", index_);
    }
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
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) {
        errc(EFBIG, "%s", index_);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        errx("sort: %s", exit_status_text(status).c_str());
    }
}
