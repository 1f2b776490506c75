// The map files a stream of postings holds, as -H groups entries, and the date
// each one's head gives it.
#ifndef SITECARD_FILE_DATE_H
#define SITECARD_FILE_DATE_H

#include "lookup/entry_date.h"
#include "lookup/map_file.h"
#include "regular_file.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>

// What is learnt of each map file for the run, by its device and inode, and
// forgotten when the file is no longer the version it was learnt from.
template <class T> class per_map_file {
  public:
    T &of(const struct stat &status)
    {
        auto &[version, known] = files_[{status.st_dev, status.st_ino}];
        if (const file_version now = version_of(status); version != now) {
            known = {};
            version = now;
        }
        return known;
    }

  private:
    std::map<std::pair<dev_t, ino_t>, std::pair<file_version, T>> files_;
};

// A file of a stream: from the line after its directive (or the map file's
// first line) to the next directive, but for one that repeats its name before
// its first name line. Its head is its lines before that name line.
struct posted_file {
    std::string name; // the directive's, or else the map file's own
    off_t start = 0;  // its first line
    // Its first name line, or where it ends when it has none.
    off_t first_entry = 0;
    // The latest date in the head's lines that begin with '#' or "file".
    std::optional<entry_date> date;
};

// Kept for the run: each map file is read back for its directives at most
// once, and each file's head read once.
class file_dates {
  public:
    // The file holding the line that starts at `offset` of the open map file.
    // Leaves map.reader() anywhere; a read that fails ends the run.
    posted_file file_of(map_file &map, off_t offset);

  private:
    struct directive {
        off_t end = 0; // the start of the line after it
        std::string name;
    };
    struct segment { // from a directive's end to the next directive
        std::optional<off_t> first_entry;
        std::optional<entry_date> date; // of its lines before first_entry
        std::optional<std::pair<off_t, directive>> next;
    };
    struct known_file {
        // Ranges [start, end) whose line starts have been read back, and
        // every directive that starts in them.
        std::map<off_t, off_t> scanned;
        std::map<off_t, directive> directives;
        std::map<off_t, posted_file> files; // by start
        std::map<off_t, off_t> starts;      // the start of the file a directive opens
    };

    static std::optional<std::pair<off_t, directive>> before(map_file &map, known_file &file,
                                                             off_t to);
    static void scan(map_file &map, known_file &file, off_t begin, off_t to);
    static off_t chain_start(map_file &map, off_t at, off_t end, std::string_view name);
    static segment segment_at(map_file &map, off_t start);

    per_map_file<known_file> files_;
};

// The files of one map file read through in order, a line at a time, as
// file_dates finds them: for a reader that goes through every line anyway.
class file_heads {
  public:
    // The map file's next line, a long one in pieces. The lines of an entry
    // after its name line may be left out: none of them ends a file or a head.
    // A piece is a directive when `ahead`, the walk's, is one.
    void line(std::string_view line, std::string_view ahead);
    void line(std::string_view line) { this->line(line, line); }
    // The date of the file of the last line given: its head's whole once its
    // first name line has been given.
    const std::optional<entry_date> &date() const { return date_; }

  private:
    // The directive's name; none for the file a map file begins with, which
    // no directive continues.
    std::optional<std::string> name_;
    bool in_head_ = true;
    std::optional<entry_date> date_;
};

#endif
