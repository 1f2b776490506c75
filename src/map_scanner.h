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

struct scan_result {
    std::size_t lines = 0;      // index lines written
    bool control_bytes = false; // a name written holds a byte below tab
    bool failed = false;        // the input ends the run: its message has been written
};

// Reads one map input to its end and writes an index line to `index_lines` for
// every name on its name lines. Reports go to `messages`: a file directive that
// would lead lookups outside the maps directory, whose lines then give no index
// lines, and the conditions that end the run, a read error or a line too long to
// be a map line, after which the scan stops and the result says so. The caller
// ends the run; messages go to a stream of their own so that inputs scanned side
// by side report in the order they were given.
scan_result scan_map_stream(const map_input &input, std::FILE *index_lines,
                            std::FILE *messages);

#endif
