// -n -H: who named a name, and when: the lines -n prints for it, gathered by
// the site that names it, each dated by its map file's date, or where that
// file has none by the "#W" date of the entry holding it.
#ifndef SITECARD_LINK_HISTORY_H
#define SITECARD_LINK_HISTORY_H

#include "entry_date.h"
#include "file_date.h"
#include "map_checks.h"
#include "map_file.h"
#include "regular_file.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <unordered_map>
#include <unordered_set>
#include <utility>

// Where the entries of the open map file begin, and their "#W" dates, as far
// as lines of it have been dated: what is learnt is kept for the run, so that
// each file is read back at most once however many names ask.
class entry_dates {
  public:
    // The "#W" date of the entry holding the statement at `start` (a line's
    // start, past its file's head): that of the last name line before it. A
    // read that fails ends the run.
    std::optional<entry_date> of_statement(map_file &map, off_t start);
    // The "#W" date of the entry whose name line is at `start`.
    std::optional<entry_date> of_entry(map_file &map, off_t start);

  private:
    struct known {
        file_version version;
        // From a span's end to the name line that begins it: the lines in
        // between were read back, and none is a name line.
        std::map<off_t, off_t> spans;
        std::map<off_t, std::optional<entry_date>> entries; // by name line
    };
    known &of(map_file &map);
    static std::optional<entry_date> read_date(map_file &map, off_t start);

    std::map<std::pair<dev_t, ino_t>, known> files_;
};

class link_history {
  public:
    // A new name, as asked: what the last one gathered is forgotten.
    void start(std::string_view name);
    // A line -n prints: the statement at `start` of the open map file names
    // the name, or with `news` the entry whose name line is there; `files`
    // tells the file of the stream holding it. A read that fails ends the run.
    void add(map_file &map, file_dates &files, off_t start, bool news, const naming &found);
    // Prints the heading and a line per naming site, when any line was added.
    void finish();

  private:
    struct site {
        std::optional<entry_date> first, last;
        std::size_t lines = 0;
        std::string costs; // each once, in the order met
        std::unordered_set<std::string> met;
    };

    std::optional<entry_date> date_of(map_file &map, file_dates &files, off_t start, bool news);

    std::string name_;
    std::unordered_map<std::string, site> sites_;
    entry_dates entries_;
};

#endif
