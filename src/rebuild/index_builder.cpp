#include "rebuild/index_builder.h"

#include "diagnostics.h"
#include "eintr.h"
#include "index_line.h"
#include "line_checkpoints.h"
#include "rebuild/cleanup.h"
#include "rebuild/file_replacement.h"
#include "rebuild/index_lock.h"
#include "rebuild/map_scanner.h"
#include "rebuild/operand_scan.h"
#include "rebuild/sort_command.h"

#include <csignal>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace {

// Descriptors 0 to 2 that the caller closed would otherwise be taken by the
// rebuild's own files, and messages would land in them.
void open_standard_descriptors()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd) {
            err("%s", "/dev/null");
        }
    }
}

// The scan's output in a rebuild: index lines and link lines each to their
// sort command, messages to standard error.
class to_sort final : public scan_output {
  public:
    to_sort(sort_command &index, sort_command &links) : index_(index), links_(links) {}
    void index_line(std::string_view key, std::string_view location) override
    {
        index_.write(key, location);
    }
    void link_line(std::string_view key, std::string_view location) override
    {
        links_.write(key, location);
    }
    void message(std::string_view line) override
    {
        std::fwrite(line.data(), 1, line.size(), stderr);
    }

  private:
    sort_command &index_;
    sort_command &links_;
};

void write_checkpoints(const file_replacement &file, const std::vector<file_checkpoints> &files)
{
    std::string text = format_line_checkpoints(files);
    for (std::string_view left = text; !left.empty();) {
        ssize_t written =
            retry_on_eintr([&] { return write(file.fd(), left.data(), left.size()); });
        if (written < 0) {
            err("%s", file.path());
        }
        left.remove_prefix(static_cast<std::size_t>(written));
    }
}

// The sorted file copied, checked and put on disk.
void finish_sorted(sort_command &sort, file_replacement &file)
{
    sort.wait();
    file.make_durable();
}

} // namespace

void build_index(const char *index_path, const char *index_operand,
                 std::span<char *const> operands, directives directive_lines)
{
    clean_up_on_exit_and_signals();
    // A sort gone away or a file size limit reached: reported where the write
    // fails, rather than ending the run by a signal.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
    // Said once for every failure that keeps the old files, after its own
    // message; taken back once the run is past the renames.
    cleanup_say_at_exit("index not replaced");
    open_standard_descriptors();
    share_question takes_share;
    // Before the rebuild's own files and pipes take the free descriptors.
    const std::vector<int> descriptors = operand_descriptors(operands);
    // Before the lock and the sorts: a run that will fail reads nothing.
    if (directive_lines == directives::read_as_lines) {
        check_operands_stand(operands);
    }

    std::string links_path = links_index_path(index_path);
    std::string checkpoints_path = line_checkpoints_path(index_path);
    file_replacement index(index_path);
    file_replacement links(links_path.c_str());
    file_replacement checkpoints(checkpoints_path.c_str());
    if (links.replaces_same_file(index)) {
        errx("%s: is the index itself", links_path.c_str());
    }
    if (checkpoints.replaces_same_file(index) || checkpoints.replaces_same_file(links)) {
        errx("%s: is the %s", checkpoints_path.c_str(),
             checkpoints.replaces_same_file(index) ? "index itself" : "links index");
    }
    // Before the temporary files, which look at the old ones again: a run that
    // held the lock may have replaced them meanwhile.
    index_lock lock(index, index_operand);
    index.make_temporary();
    links.make_temporary();
    checkpoints.make_temporary();

    const bool share_memory = takes_share.answer();
    sort_command index_sort(index, index_path, share_memory);
    sort_command links_sort(links, links_path.c_str(), share_memory);
    to_sort lines(index_sort, links_sort);
    std::vector<rebuilt_file> rebuilt;
    if (index.old() != nullptr) {
        rebuilt.push_back({*index.old(), "index"});
    }
    if (links.old() != nullptr) {
        rebuilt.push_back({*links.old(), "links index"});
    }
    if (checkpoints.old() != nullptr) {
        rebuilt.push_back({*checkpoints.old(), "line checkpoints file"});
    }
    scan_totals totals = scan_operands(operands, lines, rebuilt, directive_lines, descriptors);
    // Each map has been reported already.
    if (!totals.any_input) {
        errx("no map file could be read");
    }
    if (totals.lines == 0) {
        errx("no site names found");
    }
    // Both inputs ended first, so that the two sorts run side by side.
    index_sort.end_input();
    links_sort.end_input();
    write_checkpoints(checkpoints, totals.checkpoints);
    // Each file put on disk once complete, while the links index's sort, which
    // ends last, still runs.
    checkpoints.make_durable();
    finish_sorted(index_sort, index);
    finish_sorted(links_sort, links);
    // Should a later rename fail, the files renamed before it are put back:
    // a run that fails installs nothing. Killed between the renames, it may
    // leave the old checkpoints, which lookups check against each file before
    // they take any.
    file_replacement::install_together({&index, &links, &checkpoints});
    exit_program(0);
}
