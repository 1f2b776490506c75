#include "rebuild/operand_scan.h"

#include "diagnostics.h"
#include "eintr.h"
#include "fd_owner.h"
#include "index_line.h"
#include "location.h"
#include "rebuild/map_scanner.h"
#include "regular_file.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// What the index records for standard input, which no lookup opens.
constexpr const char *standard_input_name = "[stdin]";

// Whether lookups could open the location again: its path must be shorter than
// PATH_MAX, where there is one.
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

[[noreturn]] void refuse_not_regular(const char *operand)
{
    errx("%s: cannot be indexed with -p: not a regular file", operand);
}

// With directives read as lines, only a regular file is opened: the operand
// may have been replaced since check_operands_stand(), and a FIFO would block.
int open_operand(const char *operand, directives directive_lines)
{
    if (directive_lines == directives::followed) {
        return retry_on_eintr([&] { return open(operand, O_RDONLY | O_CLOEXEC); });
    }
    struct stat opened;
    int fd = open_regular_file(operand, &opened);
    if (fd < 0 && errno == ESPIPE) {
        refuse_not_regular(operand);
    }
    return fd;
}

// An input being rebuilt is refused: its replacement would take the map's place.
scan_result scan_input(const map_input &input, const struct stat &st, scan_output &output,
                       std::span<const rebuilt_file> rebuilt)
{
    for (const rebuilt_file &file : rebuilt) {
        if (is_same_file(st, file.status)) {
            errx("%s: is the %s being rebuilt", input.name, file.what);
        }
    }
    scan_result result = scan_map_stream(input, output);
    if (result.failed) {
        exit_program(1);
    }
    return result;
}

// Nothing when the operand was not read. A name of one of the process's own
// descriptors other than standard input is read by that name and recorded as
// standard input is: no lookup could open it again.
std::optional<scan_result> scan_map_file(const char *operand, bool descriptor,
                                         scan_output &output,
                                         std::span<const rebuilt_file> rebuilt,
                                         directives directive_lines,
                                         std::vector<file_checkpoints> &checkpoints)
{
    std::string location = standard_input_name;
    if (!descriptor && !operand_location(operand, location)) {
        err("%s", "current directory");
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
    fd_owner fd(open_operand(operand, directive_lines));
    if (fd.get() < 0 && errno != EISDIR) {
        // Skipping the file would install both indexes short of it.
        if (is_shortage(errno)) {
            err("%s", operand);
        }
        output.message(warning_line("Can't open %s", operand));
        return std::nullopt;
    }
    struct stat st;
    if (fd.get() >= 0 && fstat(fd.get(), &st) != 0) {
        err("%s", operand);
    }
    // A directory beside the maps, as in "maps/*", is no map and no failure.
    if (fd.get() < 0 || S_ISDIR(st.st_mode)) {
        output.message(warning_line("%s: %s", operand, error_text(EISDIR)));
        return std::nullopt;
    }
    map_input input{fd.get(), operand, location, descriptor ? nullptr : operand,
                    directive_lines};
    file_checkpoints counted;
    const bool checkpointed = !descriptor && S_ISREG(st.st_mode) &&
                              st.st_size >= checkpointed_size && !written_lately(st);
    if (checkpointed) {
        counted.location = location;
        counted.version = lasting_version(st);
        input.checkpoints = &counted;
    }
    scan_result result = scan_input(input, st, output, rebuilt);
    // Written meanwhile, the file may have lines the count does not match.
    struct stat after;
    if (checkpointed && fstat(fd.get(), &after) == 0 &&
        lasting_version(after) == counted.version) {
        checkpoints.push_back(std::move(counted));
    }
    return result;
}

} // namespace

std::vector<int> operand_descriptors(std::span<char *const> operands)
{
    std::vector<int> descriptors;
    for (const char *operand : operands) {
        int descriptor = descriptor_named(operand);
        descriptors.push_back(
            descriptor >= 0 && fcntl(descriptor, F_GETFD) < 0 ? closed_descriptor : descriptor);
    }
    return descriptors;
}

scan_totals scan_operands(std::span<char *const> operands, scan_output &output,
                          std::span<const rebuilt_file> rebuilt, directives directive_lines,
                          std::span<const int> descriptors)
{
    scan_totals totals;
    bool standard_input_taken = false;
    std::vector<int> taken_now;
    if (descriptors.empty()) {
        taken_now = operand_descriptors(operands);
        descriptors = taken_now;
    }
    for (std::size_t k = 0; k < operands.size(); k++) {
        const char *operand = operands[k];
        bool standard_input = std::strcmp(operand, "-") == 0;
        try {
            // Standard input by any name is read through descriptor 0, once.
            int descriptor = standard_input ? STDIN_FILENO : descriptors[k];
            standard_input = descriptor == STDIN_FILENO;
            if (descriptor == closed_descriptor) {
                // By now the name may lead to one of the rebuild's own files
                // or pipes: reading a sort's pipe would wait for ever.
                output.message(warning_line("Can't open %s", operand));
            } else if (!standard_input) {
                std::optional<scan_result> scanned =
                    scan_map_file(operand, descriptor >= 0, output, rebuilt, directive_lines,
                                  totals.checkpoints);
                totals.any_input |= scanned.has_value();
                totals.lines += scanned ? scanned->lines : 0;
            } else if (standard_input_taken) {
                output.message(warning_line("already processed standard input"));
            } else {
                // Descriptor 0 stays open: a later open() must not take it, or
                // "/dev/stdin" among the operands would name another file.
                standard_input_taken = true;
                totals.any_input = true;
                struct stat st;
                if (fstat(STDIN_FILENO, &st) != 0) {
                    err("%s", standard_input_name);
                }
                scan_result scanned =
                    scan_input({STDIN_FILENO, standard_input_name, standard_input_name}, st,
                               output, rebuilt);
                totals.lines += scanned.lines;
            }
        } catch (const std::bad_alloc &) {
            errc(ENOMEM, "%s", standard_input ? standard_input_name : operand);
        }
    }
    return totals;
}

void check_operands_stand(std::span<char *const> operands)
{
    for (const char *operand : operands) {
        // Its lines would be recorded as "[stdin]", which no lookup opens; so
        // would those of /dev/stdin or /dev/fd/3, which name this process's own.
        if (std::strcmp(operand, "-") == 0 || descriptor_named(operand) >= 0) {
            errx("-p needs files: standard input cannot be read back");
        }
        struct stat st;
        if (stat(operand, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
            refuse_not_regular(operand);
        }
    }
}
