#include "operand_scan.h"

#include "common.h"
#include "location.h"
#include "map_scanner.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Closes a descriptor when it goes out of scope.
class fd_owner {
  public:
    explicit fd_owner(int fd) : fd_(fd) {}
    ~fd_owner()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    fd_owner(const fd_owner &) = delete;
    fd_owner &operator=(const fd_owner &) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// What a worker hands over at a time. A chunk is handed over once its lines or
// its messages reach their fill mark; no single line is longer than the slack
// above the mark, so a chunk never takes more than chunk_cost bytes.
struct chunk {
    std::string lines;
    std::string messages;
};
constexpr std::size_t lines_fill = (1 << 20) - (32 << 10);
constexpr std::size_t messages_fill = 32 << 10;
constexpr std::size_t chunk_cost = (1 << 20) + (64 << 10);
constexpr std::size_t chunks_held_max = scan_memory_limit / chunk_cost;
// Chunks the operand being replayed may hold beyond the others' share, so that
// it never waits for memory that later operands hold.
constexpr std::size_t head_chunks = 2;

struct operand_task {
    const char *operand = nullptr;
    enum { map_file, standard_input, standard_input_again } kind = map_file;
    bool read = false;
    scan_result result;
    int error = 0; // a failure no message reports yet: running out of memory

    // Shared between the worker and the replay, under the pool's lock.
    std::deque<chunk> chunks;
    std::size_t chunks_reserved = 0; // taken from the budget, not yet replayed
    enum { waiting, scanned, left_to_caller } state = waiting;
};

// Where the operand's lines and messages go when the caller's thread scans it:
// straight on, the lines through a buffer of their own.
class direct_output final : public scan_output {
  public:
    explicit direct_output(std::FILE *index_lines) : index_lines_(index_lines) {}
    ~direct_output() override { flush(); }
    direct_output(const direct_output &) = delete;
    direct_output &operator=(const direct_output &) = delete;

    void index_line(std::string_view line) override
    {
        lines_.append(line);
        if (lines_.size() >= lines_fill) {
            flush();
        }
    }
    void message(std::string_view line) override
    {
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    void flush()
    {
        std::fwrite(lines_.data(), 1, lines_.size(), index_lines_);
        lines_.clear();
    }

  private:
    std::FILE *index_lines_;
    std::string lines_;
};

// The scan of one map file operand, `fd` when it is open already. What it
// reports goes to `output`; it ends nothing itself, so that any thread may run it.
void scan_map_file(operand_task &task, int fd, scan_output &output)
{
    std::string location;
    if (!operand_location(task.operand, location)) {
        output.message(format_message("current directory: %s", error_text(errno)));
        task.result.failed = true;
        return;
    }
    if (!index_can_hold(location)) {
        output.message(
            format_message("Can't index %s: its name cannot stand in the index", task.operand));
        return;
    }
    fd_owner opened(fd < 0 ? open(task.operand, O_RDONLY | O_CLOEXEC) : -1);
    if (fd < 0) {
        fd = opened.get();
    }
    if (fd < 0) {
        output.message(format_message("Can't open %s", task.operand));
        return;
    }
    // A directory beside the maps, as in "maps/*", is no map and no failure.
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        output.message(format_message("%s: %s", task.operand, error_text(EISDIR)));
        return;
    }
    task.read = true;
    task.result = scan_map_stream({fd, task.operand, location, task.operand}, output);
}

// One operand in the caller's thread.
void scan_in_turn(operand_task &task, direct_output &output)
{
    switch (task.kind) {
    case operand_task::standard_input_again:
        output.message(format_message("already processed standard input"));
        return;
    case operand_task::standard_input:
        // Descriptor 0 stays open: a later open() must not take it, or
        // "/dev/stdin" among the operands would name another file.
        task.read = true;
        task.result = scan_map_stream({STDIN_FILENO, "[stdin]", "[stdin]"}, output);
        return;
    case operand_task::map_file: scan_map_file(task, -1, output); return;
    }
}

std::vector<operand_task> tasks_for(char **operands, int count)
{
    std::vector<operand_task> tasks(static_cast<std::size_t>(count));
    bool standard_input_taken = false;
    for (std::size_t i = 0; i < tasks.size(); i++) {
        tasks[i].operand = operands[i];
        if (std::strcmp(operands[i], "-") == 0) {
            tasks[i].kind = standard_input_taken ? operand_task::standard_input_again
                                                 : operand_task::standard_input;
            standard_input_taken = true;
        }
    }
    return tasks;
}

// Thrown in a worker whose scan is no longer wanted.
struct scan_cancelled {};

// The scan of regular files side by side. Workers take operands in order, each
// into chunks of its own; the caller's thread replays them in operand order,
// chunk by chunk, as they come. Workers stay within `window` operands of the
// replay, and all of them together within chunks_held_max chunks.
class scan_pool {
  public:
    scan_pool(std::vector<operand_task> &tasks, unsigned workers)
        : tasks_(tasks), window_(4 * workers)
    {
        // As many workers as the system gives; with none, the caller scans alone.
        try {
            for (unsigned w = 0; w < workers; w++) {
                threads_.emplace_back([this] { work(); });
            }
        } catch (const std::system_error &) {
        }
    }
    ~scan_pool() { stop(); }
    scan_pool(const scan_pool &) = delete;
    scan_pool &operator=(const scan_pool &) = delete;

    bool running() const { return !threads_.empty(); }

    // Replays the operand at `i` through `write`, chunk by chunk, until its
    // worker is done with it. True when it is left to the caller's thread.
    template <class Write> bool replay(std::size_t i, Write write)
    {
        operand_task &task = tasks_[i];
        std::unique_lock lock(mutex_);
        head_ = i;
        room_.notify_all();
        if (task.kind != operand_task::map_file) {
            return true;
        }
        for (;;) {
            handed_over_.wait(
                lock, [&] { return !task.chunks.empty() || task.state != task.waiting; });
            if (task.chunks.empty()) {
                return task.state == task.left_to_caller;
            }
            chunk next = std::move(task.chunks.front());
            task.chunks.pop_front();
            lock.unlock();
            write(next);
            next = {};
            lock.lock();
            release(task);
        }
    }

    // Workers drop what they hold and take no more operands.
    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        room_.notify_all();
        for (std::thread &thread : threads_) {
            thread.join();
        }
        threads_.clear();
    }

  private:
    // A worker's output: chunks taken from the budget, handed over when full.
    class chunked_output final : public scan_output {
      public:
        chunked_output(scan_pool &pool, std::size_t i) : pool_(pool), i_(i) {}
        ~chunked_output() override
        {
            if (reserved_) {
                std::lock_guard lock(pool_.mutex_);
                pool_.release(pool_.tasks_[i_]);
            }
        }
        chunked_output(const chunked_output &) = delete;
        chunked_output &operator=(const chunked_output &) = delete;

        void index_line(std::string_view line) override
        {
            current().lines.append(line);
            if (current_.lines.size() >= lines_fill) {
                hand_over();
            }
        }
        void message(std::string_view line) override
        {
            current().messages.append(line);
            if (current_.messages.size() >= messages_fill) {
                hand_over();
            }
        }
        // Hands over what is left; the scan is done.
        void finish()
        {
            if (reserved_) {
                hand_over();
            }
        }

      private:
        chunk &current()
        {
            if (pool_.stopping_.load(std::memory_order_relaxed)) {
                throw scan_cancelled();
            }
            if (!reserved_) {
                pool_.reserve(i_);
                reserved_ = true;
                current_.lines.reserve(lines_fill + (32 << 10));
            }
            return current_;
        }
        void hand_over()
        {
            {
                std::lock_guard lock(pool_.mutex_);
                pool_.tasks_[i_].chunks.push_back(std::move(current_));
                reserved_ = false;
            }
            current_ = {};
            pool_.handed_over_.notify_all();
        }

        scan_pool &pool_;
        std::size_t i_;
        chunk current_;
        bool reserved_ = false;
    };

    // Takes one chunk from the budget for the operand at `i`, waiting for room.
    void reserve(std::size_t i)
    {
        std::unique_lock lock(mutex_);
        operand_task &task = tasks_[i];
        room_.wait(lock, [&] {
            return stopping_ || chunks_held_ + head_chunks < chunks_held_max ||
                   (i == head_ && task.chunks_reserved < head_chunks);
        });
        if (stopping_) {
            throw scan_cancelled();
        }
        chunks_held_++;
        task.chunks_reserved++;
    }

    // Gives one chunk of the task's back to the budget; the lock is held.
    void release(operand_task &task)
    {
        chunks_held_--;
        task.chunks_reserved--;
        room_.notify_all();
    }

    void work()
    {
        for (;;) {
            std::size_t i;
            {
                std::unique_lock lock(mutex_);
                room_.wait(lock, [&] {
                    return stopping_ || next_ == tasks_.size() || next_ < head_ + window_;
                });
                if (stopping_ || next_ == tasks_.size()) {
                    return;
                }
                i = next_++;
            }
            bool scanned = tasks_[i].kind == operand_task::map_file && scan(i);
            {
                std::lock_guard lock(mutex_);
                tasks_[i].state =
                    scanned ? operand_task::scanned : operand_task::left_to_caller;
            }
            handed_over_.notify_all();
        }
    }

    // Scans the operand at `i` if it is a regular file that can be read without
    // blocking; anything else is left to the caller's thread, in its turn.
    bool scan(std::size_t i)
    {
        operand_task &task = tasks_[i];
        fd_owner fd(open(task.operand, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        struct stat st;
        // Files under /proc call themselves regular and empty, and may not be.
        if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
            st.st_size == 0) {
            return false;
        }
        try {
            chunked_output output(*this, i);
            scan_map_file(task, fd.get(), output);
            output.finish();
        } catch (const std::bad_alloc &) {
            task.error = ENOMEM;
            task.result.failed = true;
        } catch (const scan_cancelled &) {
            task.result.failed = true;
        }
        return true;
    }

    std::vector<operand_task> &tasks_;
    const std::size_t window_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable handed_over_; // the replay waits on it
    std::condition_variable room_;        // workers wait on it
    std::size_t next_ = 0;                // the next operand a worker takes
    std::size_t head_ = 0;                // the operand being replayed
    std::size_t chunks_held_ = 0;
    std::atomic<bool> stopping_ = false;
};

// The totals with one more operand's results.
void add(scan_totals &totals, const operand_task &task)
{
    totals.any_input |= task.read;
    totals.lines += task.result.lines;
    totals.control_bytes |= task.result.control_bytes;
}

} // namespace

scan_totals scan_operands(char **operands, int count, std::FILE *index_lines)
{
    std::vector<operand_task> tasks = tasks_for(operands, count);
    scan_totals totals;
    unsigned workers = std::min<unsigned>(
        {std::thread::hardware_concurrency(), 16, static_cast<unsigned>(tasks.size())});
    std::optional<scan_pool> pool;
    if (workers > 1) {
        pool.emplace(tasks, workers);
    }
    direct_output direct(index_lines);
    auto write = [&](const chunk &next) {
        std::fwrite(next.messages.data(), 1, next.messages.size(), stderr);
        std::fwrite(next.lines.data(), 1, next.lines.size(), index_lines);
    };
    // A full disk is reported by the caller; scanning on would not help.
    for (std::size_t i = 0; i < tasks.size() && !std::ferror(index_lines); i++) {
        operand_task &task = tasks[i];
        if (!pool || !pool->running() || pool->replay(i, write)) {
            try {
                scan_in_turn(task, direct);
                direct.flush();
            } catch (const std::bad_alloc &) {
                task.error = ENOMEM;
                task.result.failed = true;
            }
        }
        if (task.error != 0) {
            std::fprintf(stderr, "%s: %s: %s\n", progname,
                         task.kind == task.map_file ? task.operand : "[stdin]",
                         error_text(task.error));
        }
        if (task.result.failed) {
            pool.reset();
            exit_program(1);
        }
        add(totals, task);
    }
    return totals;
}
