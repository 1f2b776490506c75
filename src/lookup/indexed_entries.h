// Every entry the index records, the map files each read through once in byte
// order of their paths, each file's entries in their order: for questions
// about all entries rather than one name's.
#ifndef SITECARD_INDEXED_ENTRIES_H
#define SITECARD_INDEXED_ENTRIES_H

#include "index_line.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// A place the index says an entry of one of its names begins.
struct recorded_start {
    off_t offset; // as written, for the reports
    std::uint32_t key;
    // In order of offsets, the negative ones, all at the file's start, first.
    auto operator<=>(const recorded_start &) const = default;
    off_t start() const { return location_start(offset); }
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

// Reads the whole index open as `fd` at `index_path`, up to `size`, its size
// at open; a read that fails ends the run, and a malformed line is reported
// and passed over.
indexed_files read_indexed_files(int fd, off_t size, const char *index_path);

// A line of an entry as a walk hands it out. A line longer than an entry's
// printer takes at once comes in its pieces, each handed out as a line of
// its own, as the printer reads them.
struct entry_line {
    std::string_view text; // through its newline, if it has one
    off_t offset;          // in the map file
    off_t number; // from 1 when the walk numbers lines, a long line's pieces sharing it
    // What the walk tells a file directive by, which may be longer than a
    // piece: up to line_max bytes from the piece's start; a whole line's is
    // `text`.
    std::string_view ahead;
};

// What a walk hands out. Views last only for the call, but for a name line's,
// which lasts until end_lines().
class entry_visitor {
  public:
    virtual ~entry_visitor() = default;
    // A map file about to be walked, open as `path`.
    virtual void start_file(const std::string &path) = 0;
    // An entry the index records: its name line.
    virtual void entry(const entry_line &name_line) = 0;
    // Each line of the entry after its name line that the visitor wants, up
    // to the next name line, file directive or the file's end.
    virtual void line(const entry_line &line) = 0;
    // After the entry's last line.
    virtual void end_entry() = 0;
    // Before the walk reads on, past the lines it holds.
    virtual void end_lines() {}
    // Whether the walk also hands out, to outside(), every line in no entry
    // the index records (heads, directives, name lines it does not record),
    // which it otherwise passes over unread. For a visitor that wants every
    // line of the entries too.
    virtual bool takes_outside_lines() const { return false; }
    virtual void outside(const entry_line &line) { (void)line; }
    // Before the walk reports a stale line or a file it cannot open, or ends
    // the run: output held back goes out first, in its order.
    virtual void before_report() {}
    // Where in `lines`, a run of whole lines, the first line from `from` on
    // that the visitor wants begins (a line start), or npos for none; the
    // lines of an entry before it are read for where the entry ends only.
    virtual std::size_t next_wanted(std::string_view lines, std::size_t from) const
    {
        (void)lines;
        return from;
    }
};

// Walks every file of `files` in order. A file that cannot be opened is
// reported as a lookup reports it, and a recorded start where no name line
// listing its name begins as a stale index line; both are passed over. Lines
// are `numbered` only when asked, the count being the cost of a pass.
void walk_entries(const indexed_files &files, entry_visitor &visitor, bool numbered = false);

#endif
