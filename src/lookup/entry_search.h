// -s: the lines of every entry the index records that match an extended
// regular expression.
#ifndef SITECARD_ENTRY_SEARCH_H
#define SITECARD_ENTRY_SEARCH_H

#include "lookup/indexed_entries.h"
#include "lookup/line_pattern.h"

// Prints "SITE\tLINE" for each line of every entry of `files` that `pattern`
// matches (with `where`, "\tPATH:NUMBER" after the line), the map files each
// read once in byte order of their paths.
// Unopenable files and stale index lines are reported as lookups report them
// and passed over. False when no line matched. With `json`, each line an
// object.
bool search_entries(const indexed_files &files, const line_pattern &pattern, bool where,
                    bool json = false);

#endif
