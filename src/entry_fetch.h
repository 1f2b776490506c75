// Printing what an index line points at: its map file opened, the entry (for
// the links index, the connection statement) checked to be the name's, then
// printed.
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

// What became of one index line holding the name. Each is reported as it
// happens; whether the name had no entry at all is said once, after its lines.
enum class fetched {
    printed,
    repeated,   // an entry used already, under this spelling or another
    unopenable, // reported; not a sign that the name has no entry
    no_entry,   // malformed, out of date or unreadable: reported
};

// Prints the entries of index lines, or the statements of links index lines,
// keeping from one line to the next the open map file, the places used and
// -w's newline counts.
class entry_fetcher {
  public:
    // Ends the run when there is no memory for the buffers.
    entry_fetcher();

    // A new name: the entries used for the last are forgotten.
    void start_name();

    // A new spelling of the name (-f): a place checked under the last spelling
    // without yielding its entry is checked again, since it may yield this one's.
    void start_spelling();
    // A new spelling under -n -f: each spelling names its own statements, so
    // the places used are forgotten too; a file that could not be opened is
    // still reported once.
    void start_statement_spelling();

    // Prints the entry that `location`, the rest of an index line after its key
    // (blanks, the offset, blanks, the file name), points at, once it is sure to
    // be the site's: a name line listing the site must stand at the offset.
    // `where` puts the map file's path and the entry's line number before it.
    fetched print_entry_at(std::string_view location, std::string_view site, bool raw,
                           bool where);

    // Prints the line of the statement that `location`, the rest of a links
    // index line, points at, "NAME\tSITE\tCOST" and with `where` "\tPATH:LINE",
    // once it is sure that the statement there names `name`.
    fetched print_link_at(std::string_view location, std::string_view name, bool where);

  private:
    // Where the entries used for the name lie, so that lines spelling one place
    // differently ("u.x", "./u.x", "MAPS//u.x") give it once.
    struct place {
        dev_t device;
        ino_t inode;
        off_t offset;
        auto operator<=>(const place &) const = default;
    };
    // An index line's location, its map file made the open one.
    struct located {
        const char *path; // held by the caller's storage
        off_t offset;
        place here; // a negative offset reads from the start, and is that place
    };
    // None when the location is malformed or its file cannot be opened, both
    // reported (`index` names the index) and told apart by *failure.
    std::optional<located> open_location(std::string_view location, std::string &storage,
                                         const char *index, fetched *failure);
    // Makes the map file at `path` the open one; false when it cannot be opened.
    bool open_map(const char *path);
    // The start of the entry at `offset` of the open map file once the line
    // there is a name line listing `site`; otherwise the line is reported as out
    // of date or unreadable.
    std::optional<off_t> verify_entry(const located &at, std::string_view site);
    // The start of the statement at `offset` of the open map file once it
    // names `name`, its cost then in link_cost_; otherwise the statement is
    // reported as out of date or unreadable.
    std::optional<off_t> verify_statement(const located &at, std::string_view name);
    // The line number of `start`; none when the newlines before it cannot be
    // read (reported).
    std::optional<off_t> line_number(off_t start, const char *path);
    // -w's line: the map file's path and the line number of `start`; false when
    // the newlines before it cannot be read (reported).
    bool print_where(off_t start, const char *path);
    // Copies the entry at `start` of the open map file to standard output.
    void print_from(off_t start, bool raw, const char *path);
    // Reports a failed read of the open map file, which the next line opens afresh.
    void read_failed(const char *path);
    // Reports a place that did not pass its check: unreadable, or `name` is
    // `not_there` ("not at", "not named at") the offset, and `index` out of date.
    void report_failed_check(const located &at, std::string_view name, const char *index,
                             const char *not_there);

    std::set<place> used_;    // printed
    std::set<place> checked_; // checked under this spelling
    // Files that could not be opened have no device and inode: their text.
    std::unordered_set<std::string> unopened_;

    // -w's newline counts of every map file of the run, by device and inode; a
    // file whose size or modification time (to the nanosecond, where the
    // system keeps it) is no longer the same is counted afresh.
    struct counted_file {
        off_t size = -1;
        time_t modified = 0;
        long modified_ns = 0;
        newline_counts newlines;
    };
    std::map<std::pair<dev_t, ino_t>, counted_file> counted_;

    std::string name_; // the map file's recorded name
    // The map file of the name's last line, kept open for its next lines: a
    // name may stand on many lines of one file.
    std::optional<file_reader> map_;
    std::string map_path_;
    struct stat map_status_ {};
    bool mid_line_ = false; // the last entry printed ended without a newline
    statement_reader statement_;
    std::string link_cost_;

    // On the heap, since the fetcher may live on a small stack.
    struct buffers {
        std::array<char, 8192> map; // most entries fit in one read
        // The line at the offset, as much of it as the builder reads as one
        // piece, and its terminator.
        std::array<char, map_piece_max + 1> line;
        std::array<char, print_piece_size> piece; // what the printer reads
        // -w counts newlines in blocks larger than the map buffer.
        std::array<char, 64 * 1024> count;
    };
    std::unique_ptr<buffers> buffers_;
};

#endif
