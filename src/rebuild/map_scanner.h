// Map input into index lines, "name\toffset file\n": one per name of a name
// line, and a link line per name a statement or an entry's news lines name.
// File directives say which map file the lines after them are in.
#ifndef SITECARD_MAP_SCANNER_H
#define SITECARD_MAP_SCANNER_H

#include <cstddef>
#include <string>
#include <string_view>

struct file_checkpoints;

// What a file directive is to the scan: the start of the file it names, or,
// for a file indexed as it stands (an archive of postings, each after a
// directive), one more line of it, recorded under the input's location.
enum class directives { followed, read_as_lines };

struct map_input {
    int fd;                    // read from its current position to its end
    const char *name;          // as the user gave it, for messages
    std::string_view location; // recorded for its lines until a directive names another
    // The operand as given, null for standard input: a directive's name, taken
    // in its directory, may name the operand itself.
    const char *path = nullptr;
    directives directive_lines = directives::followed;
    // When set, given every line the scan reads through its newline: for an
    // input read from its start.
    file_checkpoints *checkpoints = nullptr;
};

// Each may throw (std::bad_alloc among others), which ends the scan. A line
// comes as its key and what follows it (location_text's), which the
// names of one line or statement share.
class scan_output {
  public:
    virtual ~scan_output() = default;
    virtual void index_line(std::string_view key, std::string_view location) = 0;
    // A name a statement names, at the statement's first line; or an entry's
    // news lines, at its name line.
    virtual void link_line(std::string_view key, std::string_view location) = 0;
    // For standard error, in the order the scan meets them.
    virtual void message(std::string_view line) = 0;
};

struct scan_result {
    std::size_t lines = 0; // index lines written
    bool failed = false;   // the input ends the run: its message has been written
};

// Scans one map input to its end. Reported: a file directive followed and
// refused (a name no index line can hold, or outside the maps directory), whose
// lines then give none; a statement's name holding ':'; and, stopping the scan
// with `failed` for the caller to end the run, a read error or a line too long.
scan_result scan_map_stream(const map_input &input, scan_output &output);

#endif
