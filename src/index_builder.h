// Index mode: scans map files and map streams for name lines and feeds one index
// line per site name through the sort command into the site index.
#ifndef SITECARD_INDEX_BUILDER_H
#define SITECARD_INDEX_BUILDER_H

#include <cstdio>
#include <string_view>

// Where the index lines go, unsorted; the sort command reads them once every map
// input has been scanned.
inline std::FILE *index_lines = nullptr;

// Rebuilds the index at `index_path` from the map inputs ("-" for standard input)
// and ends the process: status 0 when the new index is in place, 1 on a fatal
// error, which leaves the old index as it was.
[[noreturn]] void build_index(const char *index_path, char **operands, int count);

// Reads one map input to its end and writes an index line to index_lines for
// every name on its name lines, recorded under `file_name` until a file directive
// names another file. A line too long to be a map line ends the process.
void scan_map_stream(std::FILE *input, std::string_view file_name);

#endif
