#include "operand_scan.h"

#include "common.h"
#include "location.h"
#include "map_scanner.h"
#include "scan_pool.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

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

std::vector<operand_task> tasks_for(std::span<char *const> operands)
{
    std::vector<operand_task> tasks(operands.size());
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

// The totals with one more operand's results.
void add(scan_totals &totals, const operand_task &task)
{
    totals.any_input |= task.read;
    totals.lines += task.result.lines;
}

} // namespace

scan_totals scan_operands(std::span<char *const> operands, std::FILE *index_lines)
{
    std::vector<operand_task> tasks = tasks_for(operands);
    scan_totals totals;
    unsigned workers = std::min<unsigned>(
        {std::thread::hardware_concurrency(), 16, static_cast<unsigned>(tasks.size())});
    std::optional<scan_pool> pool;
    if (workers > 1) {
        pool.emplace(tasks, workers, scan_map_file);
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
