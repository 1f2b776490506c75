// Index mode: the rebuild of the site index from map inputs, through the sort
// command, as one transaction: the new index in place, or the old one untouched.
#ifndef SITECARD_INDEX_BUILDER_H
#define SITECARD_INDEX_BUILDER_H

#include <span>

// Rebuilds the index at `index_path` from the map inputs ("-" for standard input)
// and ends the process: status 0 when the new index is in place, 1 on a fatal
// error, which leaves the old index as it was.
[[noreturn]] void build_index(const char *index_path, std::span<char *const> operands);

#endif
