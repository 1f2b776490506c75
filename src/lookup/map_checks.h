// Whether what an index line points at in its map file is still the name's:
// for the index, an entry's name line listing the site; for the links index, a
// statement naming it, or an entry whose news lines name it.
#ifndef SITECARD_MAP_CHECKS_H
#define SITECARD_MAP_CHECKS_H

#include "connections.h"
#include "lookup/map_file.h"
#include "regular_file.h"

#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <unordered_map>

// Whether a line starts at `offset` (past the end: no read) and is a name line
// listing `site`. A read that fails ends the run.
bool entry_is_there(map_file &map, off_t offset, std::string_view site);

// What a statement that names the name sought says of it.
struct naming {
    std::string site; // the statement's site
    std::string cost; // the cost of its first naming of the name
};

// Whether a name line starts at `offset` and its entry has a news line naming
// `name`; then `found` holds the entry's first name and "#U", and `news_line`
// the position of the first such line. A read that fails ends the run.
bool news_link_is_there(map_file &map, off_t offset, std::string_view name, naming &found,
                        off_t &news_line);

class statement_sink;

// Whether statements name names. Asked for many names of one statement, as
// `-n` of every name of a long one is, it reads the statement once: what the
// last statement read names, the first cost of each, is kept, up to memo_max
// names, and a name past those reads it again as far as that name.
class statement_check {
  public:
    // Whether a statement starts at `offset` (a line's start) and names `name`;
    // then `found` says how. A read that fails ends the run.
    bool names(map_file &map, off_t offset, std::string_view name, naming &found);

  private:
    static constexpr std::size_t memo_max = 32768;

    // Reads the statement at `offset` into `sink` until `sink.done()`; false
    // when no statement starts there.
    bool read(map_file &map, off_t offset, statement_sink &sink);

    statement_reader reader_;
    // What the statement at the offset last asked about names: false
    // `complete` when it was read only part of the way, or had more names
    // than room.
    struct statement_memo {
        file_version file;
        off_t offset = -1;
        bool statement = false;
        bool complete = false; // every name it names is in costs
        std::string site;
        std::unordered_map<std::string, std::string> costs;
    } memo_;
};

#endif
