// Reading map input into index lines: name lines give one "name\toffset file\n"
// line per name, connection statements one such link line per name they name,
// and file directives say which map file the lines that follow belong to.
#ifndef SITECARD_MAP_SCANNER_H
#define SITECARD_MAP_SCANNER_H

#include <cstddef>
#include <string>
#include <string_view>

struct map_input {
    int fd;                    // read from its current position to its end
    const char *name;          // as the user gave it, for messages
    std::string_view location; // recorded for its lines until a directive names another
    // The map file operand as given, whose own directory a directive naming the
    // file itself is taken in; null for standard input.
    const char *path = nullptr;
};

// Where a scan's output goes. Both take whole lines, newline included. Either
// may throw, std::bad_alloc among others; the scan then ends with it.
class scan_output {
  public:
    virtual ~scan_output() = default;
    virtual void index_line(std::string_view line) = 0;
    // A link line: a name a statement names, the statement's first line as
    // the location.
    virtual void link_line(std::string_view line) = 0;
    // For standard error, in the order the scan meets them.
    virtual void message(std::string_view line) = 0;
};

struct scan_result {
    std::size_t lines = 0; // index lines written
    std::size_t links = 0; // link lines written
    bool failed = false;   // the input ends the run: its message has been written
};

// Reads one map input to its end and writes an index line for every name on its
// name lines, and a link line for every name its statements name. Reported: a
// file directive whose name lookups could not read back or that would lead them
// outside the maps directory, whose lines then give no index or link lines; a
// name holding ':', which no link line can hold; and the conditions that end
// the run, a read error or a line too long to be a map line, after which the
// scan stops and the result says so. The caller ends the run.
scan_result scan_map_stream(const map_input &input, scan_output &output);

#endif
