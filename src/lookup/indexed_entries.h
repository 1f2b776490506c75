// Every entry the index records, the map files each read through once in byte
// order of their paths, each file's entries in their order: for questions
// about all entries rather than one name's.
#ifndef SITECARD_INDEXED_ENTRIES_H
#define SITECARD_INDEXED_ENTRIES_H

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// A place the index says an entry of one of its names begins.
struct recorded_start {
    off_t offset; // as written; lookups take a negative one for 0
    std::uint32_t key;
    // In order of offsets, the negative ones, all at the file's start, first.
    auto operator<=>(const recorded_start &) const = default;
    off_t start() const { return offset < 0 ? 0 : offset; }
};

struct indexed_file {
    std::string path;
    std::vector<recorded_start> starts; // in order, each once
};

struct indexed_files {
    std::vector<std::string> keys;
    // In byte order of their paths; a file recorded under two paths is met
    // once, under the first.
    std::vector<indexed_file> files;
};

// Reads the whole index at `index_path`; a read that fails ends the run, and
// a malformed line is reported and passed over.
indexed_files read_indexed_files(const char *index_path);

// What a walk hands out. Views last only for the call.
class entry_visitor {
  public:
    virtual ~entry_visitor() = default;
    // A map file about to be walked, open as `path`.
    virtual void start_file(const std::string &path) = 0;
    // An entry the index records: its name line at `start`.
    virtual void entry(std::string_view name_line, off_t start) = 0;
    // Each line of the entry after its name line, up to the next name line,
    // file directive or the file's end; a line longer than a reader hands
    // out comes in pieces, each with `line_start` saying whether it begins one.
    virtual void line(std::string_view line, bool line_start) = 0;
    // After the entry's last line.
    virtual void end_entry() = 0;
};

// Walks every file of `files` in order. A file that cannot be opened is
// reported as a lookup reports it, and a recorded start where no name line
// of its name begins as a stale index line; both are passed over.
void walk_entries(const indexed_files &files, entry_visitor &visitor);

#endif
