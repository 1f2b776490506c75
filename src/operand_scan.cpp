#include "operand_scan.h"

#include "common.h"
#include "location.h"
#include "map_scanner.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int open_operand(const char *operand)
{
    int fd;
    do {
        fd = open(operand, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// Whether lookups can open the recorded location again: its path must fit.
bool path_fits(const std::string &location)
{
#ifdef PATH_MAX
    std::string storage;
    return std::strlen(map_file_path(location.c_str(), storage)) < PATH_MAX;
#else
    (void)location;
    return true;
#endif
}

// The index being rebuilt, which no operand may be: its replacement would take
// the map's place.
const struct stat *index_file = nullptr;

// Scans one input to its end; a scan that fails ends the run.
std::size_t scan_input(const map_input &input, scan_output &output)
{
    struct stat st;
    if (index_file != nullptr && fstat(input.fd, &st) == 0 && st.st_dev == index_file->st_dev &&
        st.st_ino == index_file->st_ino) {
        fatal("%s: is the index being rebuilt; index not replaced", input.name);
    }
    scan_result result = scan_map_stream(input, output);
    if (result.failed) {
        exit_program(1);
    }
    return result.lines;
}

// One map file operand in its turn: the index lines it gave, or nothing when
// it was not read.
std::optional<std::size_t> scan_map_file(const char *operand, scan_output &output)
{
    std::string location;
    if (!operand_location(operand, location)) {
        fatal_errno("current directory");
    }
    if (!index_can_hold(location)) {
        output.message(
            warning_line("Can't index %s: its name cannot stand in the index", operand));
        return std::nullopt;
    }
    if (!path_fits(location)) {
        output.message(warning_line("%s: %s", operand, error_text(ENAMETOOLONG)));
        return std::nullopt;
    }
    fd_owner fd(open_operand(operand));
    if (fd.get() < 0) {
        // The run cannot go on without the file: skipping it would install a
        // partial index.
        if (is_shortage(errno)) {
            fatal_errno(operand);
        }
        output.message(warning_line("Can't open %s", operand));
        return std::nullopt;
    }
    // A directory beside the maps, as in "maps/*", is no map and no failure.
    struct stat st;
    if (fstat(fd.get(), &st) == 0 && S_ISDIR(st.st_mode)) {
        output.message(warning_line("%s: %s", operand, error_text(EISDIR)));
        return std::nullopt;
    }
    return scan_input({fd.get(), operand, location, operand}, output);
}

} // namespace

scan_totals scan_operands(std::span<char *const> operands, scan_output &output,
                          const struct stat *index)
{
    index_file = index;
    scan_totals totals;
    bool standard_input_taken = false;
    for (const char *operand : operands) {
        bool standard_input = std::strcmp(operand, "-") == 0;
        try {
            if (!standard_input) {
                std::optional<std::size_t> lines = scan_map_file(operand, output);
                totals.any_input |= lines.has_value();
                totals.lines += lines.value_or(0);
            } else if (standard_input_taken) {
                output.message(warning_line("already processed standard input"));
            } else {
                // Descriptor 0 stays open: a later open() must not take it, or
                // "/dev/stdin" among the operands would name another file.
                standard_input_taken = true;
                totals.any_input = true;
                totals.lines += scan_input({STDIN_FILENO, "[stdin]", "[stdin]"}, output);
            }
        } catch (const std::bad_alloc &) {
            errno = ENOMEM;
            fatal_errno(standard_input ? "[stdin]" : operand);
        }
    }
    return totals;
}
