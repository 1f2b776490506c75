// Printing what an index line points at, once the entry (for the links index,
// the statement) there is checked to be the name's.
#ifndef SITECARD_ENTRY_FETCH_H
#define SITECARD_ENTRY_FETCH_H

#include "connections.h"
#include "entry_printer.h"
#include "file_reader.h"
#include "map_line.h"
#include "newline_counts.h"

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unordered_set>
#include <utility>

// What became of one index line holding the name. Failures are reported as
// they happen; whether the name had no entry is said once, after its lines.
enum class fetched {
    printed,
    repeated,   // an entry used already, under this spelling or another
    unopenable, // reported; not a sign that the name has no entry
    no_entry,   // malformed, out of date or unreadable: reported
};

// Keeps from one line to the next the open map file, the places used and -w's
// newline counts.
class entry_fetcher {
  public:
    // Ends the run when there is no memory for the buffers.
    entry_fetcher();

    // A new name: what was used, checked or reported for the last is forgotten.
    void start_name();

    // A new spelling of the name (-f): a place checked under the last spelling
    // without yielding its entry is checked again, since it may yield this one's.
    void start_spelling();
    // A new spelling under -n -f: each spelling names its own statements, so
    // the places used are forgotten too; a place in a file that could not be
    // opened is still reported once.
    void start_statement_spelling();

    // Prints the entry an index line points at (`location`: the line after its
    // key) once the line at its offset is a name line listing `site`; `where`
    // puts the map file's path and the entry's line number before it.
    fetched print_entry_at(std::string_view location, std::string_view site, bool raw,
                           bool where);

    // Prints "NAME\tSITE\tCOST" (with `where`, then "\tPATH:LINE") for the
    // statement a links index line points at, once it names `name`.
    fetched print_link_at(std::string_view location, std::string_view name, bool where);

  private:
    // By device and inode, so that lines spelling one file differently ("u.x",
    // "./u.x", "MAPS//u.x") give its entry once.
    struct place {
        dev_t device;
        ino_t inode;
        off_t offset;
        auto operator<=>(const place &) const = default;
    };
    // An index line's location, its map file made the open one.
    struct located {
        const char *path; // in name_ or the caller's storage: for this line only
        off_t offset;
        place here; // a negative offset reads from the start, and is that place
    };
    // None when the location is malformed or its file cannot be opened, both
    // reported (`index` naming the index) and told apart by *failure.
    std::optional<located> open_location(std::string_view location, std::string &storage,
                                         const char *index, fetched *failure);
    // open_location(), but none for a place used or checked already under
    // this spelling (*outcome then says repeated).
    std::optional<located> new_place(std::string_view location, std::string &storage,
                                     const char *index, fetched *outcome);
    // Makes `path` the open map file; false when it cannot be opened.
    bool open_map(const char *path);
    // The entry's start once the line at the offset is a name line listing
    // `site`; else reported as out of date or unreadable.
    std::optional<off_t> verify_entry(const located &at, std::string_view site);
    // The statement's start once it names `name`, its cost then in link_cost_;
    // else reported as out of date or unreadable.
    std::optional<off_t> verify_statement(const located &at, std::string_view name);
    // None when the newlines before `start` cannot be read (reported).
    std::optional<off_t> line_number(off_t start, const char *path);
    // -w's line; false when the newlines before `start` cannot be read (reported).
    bool print_where(off_t start, const char *path);
    void print_from(off_t start, bool raw, const char *path);
    // Reported; the next line opens the map file afresh.
    void read_failed(const char *path);
    // Reports a read that failed, or `index` out of date: `name` is `not_there`
    // ("not at", "not named at") the offset.
    void report_failed_check(const located &at, std::string_view name, const char *index,
                             const char *not_there);

    std::set<place> used_;    // printed
    std::set<place> checked_; // checked under this spelling
    // Places in files that could not be opened, which have no device and
    // inode: their offset and path as text.
    std::unordered_set<std::string> unopened_;

    // -w's counts for every map file of the run, by device and inode; one whose
    // size or modification time (to the nanosecond, where kept) has changed is
    // counted afresh.
    struct counted_file {
        off_t size = -1;
        time_t modified = 0;
        long modified_ns = 0;
        newline_counts newlines;
    };
    std::map<std::pair<dev_t, ino_t>, counted_file> counted_;

    std::string name_; // the last line's recorded map file name
    // Kept open for the name's next lines: a name may stand on many lines of
    // one file.
    std::optional<file_reader> map_;
    std::string map_path_;
    struct stat map_status_ {};
    bool mid_line_ = false; // the last entry printed ended without a newline
    statement_reader statement_;
    std::string link_cost_;

    // On the heap, since the fetcher may live on a small stack.
    struct buffers {
        std::array<char, 8192> map; // most entries fit in one read
        // As much of the line at the offset as the builder reads as one piece,
        // and a terminator.
        std::array<char, line_max + 1> line;
        std::array<char, print_piece_size> piece; // what the printer reads
        // -w counts newlines in blocks larger than the map buffer.
        std::array<char, 64 * 1024> count;
    };
    std::unique_ptr<buffers> buffers_;
};

#endif
