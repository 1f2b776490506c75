// Index mode: scans map files and map streams for name lines and feeds one index
// line per site name through the sort command into the site index.
#ifndef SITECARD_INDEX_BUILDER_H
#define SITECARD_INDEX_BUILDER_H

#include <cstdio>

// Rebuilds the index at `index_path` from the map inputs ("-" for standard input)
// and ends the process: status 0 when done, 1 on a fatal error.
[[noreturn]] void build_index(const char *index_path, char **operands, int count);

#endif
