// The site index: one line per site name, "name\toffset file\n", sorted by name in
// byte order. Lookups binary-search it on disk, then check and print the entry
// each line points at.
#ifndef SITECARD_SITE_INDEX_H
#define SITECARD_SITE_INDEX_H

#include <cstdio>

// Looks up one site in the open index and prints the entry of the first line
// that holds its name, raw or formatted. Misses, malformed lines, map files that
// cannot be opened and entries no longer where the index says are reported on
// standard error; a read error on the index ends the run.
void find_site(std::FILE *index, const char *site, bool raw);

#endif
