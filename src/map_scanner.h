// Reading map input into index lines: name lines give one "name\toffset file\n"
// line per name, and file directives say which map file the lines that follow
// belong to.
#ifndef SITECARD_MAP_SCANNER_H
#define SITECARD_MAP_SCANNER_H

#include <cstddef>
#include <cstdio>
#include <string_view>

struct map_input {
    std::FILE *stream;
    const char *name;          // as the user gave it, for messages
    std::string_view location; // recorded for its lines until a directive names another
};

// Reads one map input to its end and writes an index line to `index_lines` for
// every name on its name lines; returns how many it wrote. A file directive
// that would lead lookups outside the maps directory is reported, and the lines
// under it give no index lines. A read error or a line too long to be a map line
// ends the run.
std::size_t scan_map_stream(const map_input &input, std::FILE *index_lines);

#endif
