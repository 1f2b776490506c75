#include "operand_scan.h"

#include "common.h"
#include "location.h"
#include "map_scanner.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// The location recorded for a map file operand. A relative operand is recorded
// as given only where lookups would find the same file below the maps
// directory; otherwise it is made absolute first. Null, with errno set, when the
// working directory cannot be had.
const char *operand_location(const char *operand, malloc_ptr &storage)
{
    if (operand[0] != '/') {
        malloc_ptr in_maps(join_path(maps_dir, operand));
        struct stat given;
        struct stat found;
        if (stat(operand, &given) == 0 && stat(in_maps.get(), &found) == 0 &&
            given.st_dev == found.st_dev && given.st_ino == found.st_ino) {
            return operand;
        }
        malloc_ptr cwd(getcwd(nullptr, 0));
        if (!cwd) {
            return nullptr;
        }
        storage.reset(join_path(cwd.get(), operand));
        operand = storage.get();
    }
    // What is stripped is a prefix: the rest of the text is still terminated.
    return strip_maps_prefix(operand).data();
}

// Index lines end at a newline, and lookups skip blanks before a file name.
bool index_can_hold(const char *location)
{
    return std::strchr(location, '\n') == nullptr &&
           !std::isspace(static_cast<unsigned char>(location[0]));
}

struct operand_task {
    const char *operand = nullptr;
    enum { map_file, standard_input, standard_input_again } kind = map_file;
    // What the scan left, for the replay in operand order.
    char *lines = nullptr;
    std::size_t lines_size = 0;
    char *messages = nullptr;
    std::size_t messages_size = 0;
    bool read = false;
    scan_result result;
    bool done = false;
};

// One operand: opened, scanned into `lines`, reported to `messages`.
void scan_operand(operand_task &task, std::FILE *lines, std::FILE *messages)
{
    if (task.kind == operand_task::standard_input_again) {
        std::fprintf(messages, "%s: already processed standard input\n", progname);
        return;
    }
    if (task.kind == operand_task::standard_input) {
        task.read = true;
        task.result = scan_map_stream({stdin, "[stdin]", "[stdin]"}, lines, messages);
        std::fclose(stdin);
        return;
    }
    malloc_ptr storage;
    const char *location = operand_location(task.operand, storage);
    // Reported where it happens, so that it comes in operand order like the rest.
    if (location == nullptr) {
        std::fprintf(messages, "%s: current directory: %s\n", progname, std::strerror(errno));
        task.result.failed = true;
        return;
    }
    if (!index_can_hold(location)) {
        std::fprintf(messages, "%s: Can't index %s: its name cannot stand in the index\n",
                     progname, task.operand);
        return;
    }
    file_ptr input(std::fopen(task.operand, "r"));
    if (!input) {
        std::fprintf(messages, "%s: Can't open %s\n", progname, task.operand);
        return;
    }
    task.read = true;
    task.result = scan_map_stream({input.get(), task.operand, location}, lines, messages);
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

// The scan of operands side by side. Workers take operands in order, each into
// buffers of its own; the caller's thread replays them in operand order. Workers
// stay within `window` operands of the replay, which bounds the memory held.
class side_by_side {
  public:
    side_by_side(std::vector<operand_task> &tasks, unsigned workers)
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
    ~side_by_side() { stop(); }

    bool running() const { return !threads_.empty(); }

    // Waits for the operand at `i` to be scanned.
    operand_task &wait_for(std::size_t i)
    {
        std::unique_lock lock(mutex_);
        task_done_.wait(lock, [&] { return tasks_[i].done; });
        return tasks_[i];
    }

    // Lets workers take operands up to `window` after the one at `i`.
    void replayed(std::size_t i)
    {
        {
            std::lock_guard lock(mutex_);
            replayed_ = i + 1;
        }
        // One more operand may be taken: one worker, not all, is woken for it.
        slot_free_.notify_one();
    }

    // Workers finish the operands they have and take no more.
    void stop()
    {
        {
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        slot_free_.notify_all();
        for (std::thread &thread : threads_) {
            thread.join();
        }
        threads_.clear();
    }

  private:
    void work()
    {
        for (;;) {
            std::size_t i;
            {
                std::unique_lock lock(mutex_);
                slot_free_.wait(lock, [&] {
                    return stopping_ || next_ == tasks_.size() || next_ < replayed_ + window_;
                });
                if (stopping_ || next_ == tasks_.size()) {
                    return;
                }
                i = next_++;
            }
            operand_task &task = tasks_[i];
            std::FILE *lines = open_memstream(&task.lines, &task.lines_size);
            std::FILE *messages = open_memstream(&task.messages, &task.messages_size);
            if (lines == nullptr || messages == nullptr) {
                fatal_error();
            }
            // Only this worker writes to them: a lock per index line is waste.
            __fsetlocking(lines, FSETLOCKING_BYCALLER);
            scan_operand(task, lines, messages);
            std::fclose(lines);
            std::fclose(messages);
            {
                std::lock_guard lock(mutex_);
                task.done = true;
            }
            task_done_.notify_one();
        }
    }

    std::vector<operand_task> &tasks_;
    const std::size_t window_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable task_done_; // the replay waits on it
    std::condition_variable slot_free_; // workers wait on it
    std::size_t next_ = 0;
    std::size_t replayed_ = 0;
    bool stopping_ = false;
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
    std::optional<side_by_side> scan;
    if (workers > 1) {
        scan.emplace(tasks, workers);
    }
    // A full disk is reported by the caller; scanning on would not help.
    if (!scan || !scan->running()) {
        for (std::size_t i = 0; i < tasks.size() && !std::ferror(index_lines); i++) {
            scan_operand(tasks[i], index_lines, stderr);
            if (tasks[i].result.failed) {
                exit_program(1);
            }
            add(totals, tasks[i]);
        }
        return totals;
    }
    for (std::size_t i = 0; i < tasks.size() && !std::ferror(index_lines); i++) {
        operand_task &task = scan->wait_for(i);
        std::fwrite(task.messages, 1, task.messages_size, stderr);
        std::fwrite(task.lines, 1, task.lines_size, index_lines);
        std::free(task.messages);
        std::free(task.lines);
        task.messages = task.lines = nullptr;
        if (task.result.failed) {
            scan->stop();
            exit_program(1);
        }
        add(totals, task);
        scan->replayed(i);
    }
    return totals;
}
