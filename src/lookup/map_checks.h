// Whether what an index line points at in its map file is still the name's:
// for the index, an entry's name line listing the site; for the links index, a
// statement naming it.
#ifndef SITECARD_MAP_CHECKS_H
#define SITECARD_MAP_CHECKS_H

#include "connections.h"
#include "map_file.h"

#include <string>
#include <string_view>
#include <sys/types.h>

// Whether the line at `offset` (past the end: no read) is a name line listing
// `site`. A read that fails ends the run.
bool entry_is_there(map_file &map, off_t offset, std::string_view site);

// What a statement that names the name sought says of it.
struct naming {
    std::string site; // the statement's site
    std::string cost; // the cost of its first naming of the name
};

// Whether a statement starts at `offset` (a line's start) and names `name`;
// then `found` says how. A read that fails ends the run.
bool statement_names(map_file &map, off_t offset, std::string_view name,
                     statement_reader &statements, naming &found);

#endif
