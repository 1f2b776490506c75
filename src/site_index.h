// The site index: one line per site name, "name\toffset file\n", sorted by name in
// byte order. Lookups binary-search it on disk; the location rule says how map file
// names are recorded in it and found again.
#ifndef SITECARD_SITE_INDEX_H
#define SITECARD_SITE_INDEX_H

#include "common.h"

#include <cstdio>
#include <string_view>

// Looks up one site in the open index and prints its entry. Misses, malformed lines
// and map files that cannot be opened are reported on standard error; a read error
// on the index ends the process.
void find_site(std::FILE *index, const char *site);

// The location name recorded for a map file name: what follows the maps directory,
// without the slashes after it, when the name starts with that directory's text;
// otherwise the name unchanged. A view into the given text; nothing is copied.
std::string_view strip_maps_prefix(std::string_view name);

// The path a recorded location name is opened by: names that begin with '/' as
// they are, others below the maps directory. `storage` owns a joined path.
const char *map_file_path(const char *recorded, malloc_ptr &storage);

#endif
