// Index mode: the index and its links index rebuilt from map inputs through the
// sort command, each new file in place or the old one untouched.
#ifndef SITECARD_INDEX_BUILDER_H
#define SITECARD_INDEX_BUILDER_H

#include "rebuild/map_scanner.h"

#include <span>

// Rebuilds the index at `index_path` and its links index from the map inputs
// ("-" for standard input) and ends the process: status 0 once both new files
// are in place, 1 on a fatal error, which leaves both old files unless its
// message says otherwise. With directives read as lines, every input is a file
// indexed as it stands, and one lookups could not open again ends the run
// before any is read. `index_operand` is the index as -d named it, or null
// without -d, for the advice when the index cannot be made.
[[noreturn]] void build_index(const char *index_path, const char *index_operand,
                              std::span<char *const> operands, directives directive_lines);

#endif
