// The scan of the map inputs given to -i, one after another in the order given.
#ifndef SITECARD_OPERAND_SCAN_H
#define SITECARD_OPERAND_SCAN_H

#include "line_checkpoints.h"
#include "rebuild/map_scanner.h"

#include <cstddef>
#include <span>
#include <sys/stat.h>
#include <vector>

// A file the run replaces, which no input may be: its replacement would take
// the input's place. `what` names it in the report.
struct rebuilt_file {
    struct stat status;
    const char *what; // "index", "links index"
};

struct scan_totals {
    bool any_input = false; // at least one input was opened and read
    std::size_t lines = 0;  // index lines written
    // Of each regular file read, from its start, of checkpointed_size or more.
    std::vector<file_checkpoints> checkpoints;
};

// Scans the operands' inputs ("-" for standard input, once) into `output`, each
// to its end before the next is opened. A name of one of the process's own
// descriptors is recorded as standard input is, and is standard input for
// descriptor 0. Reported and skipped: inputs that cannot
// be opened, directories, names no index line can hold or lookups could not open.
// Ending the run: a failed scan, a shortage of descriptors or memory, and an
// input that is one of the `rebuilt` files, whose replacements would take its
// place. With directives read as lines, the operands must have passed
// check_operands_stand(), and one that is no longer a regular file when opened
// ends the run too.
// `descriptors` are operand_descriptors() of the operands, taken before the
// rebuild opened files of its own; when empty, they are taken now.
scan_totals scan_operands(std::span<char *const> operands, scan_output &output,
                          std::span<const rebuilt_file> rebuilt = {},
                          directives directive_lines = directives::followed,
                          std::span<const int> descriptors = {});

// What an operand names among the process's own descriptors: the descriptor,
// as descriptor_named() gives it, or -1 for any other name, or
// closed_descriptor for one that is not open, which the scan reports as a
// file it cannot open.
inline constexpr int closed_descriptor = -2;
std::vector<int> operand_descriptors(std::span<char *const> operands);

// For files indexed as they stand, each operand must be a file lookups can
// open again: ends the run at the first that is "-", a name of one of the
// process's own descriptors or, by stat(), neither a regular file nor a
// directory, before any is opened (a FIFO would block).
// Operands stat() cannot reach are left to the scan to report.
void check_operands_stand(std::span<char *const> operands);

#endif
