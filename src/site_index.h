// The site index: one line per site name, "name\toffset file\n", sorted by name in
// byte order. Lookups binary-search it on disk, then check and print the entry
// each line points at.
#ifndef SITECARD_SITE_INDEX_H
#define SITECARD_SITE_INDEX_H

#include <cstdio>

// Opens the index for lookups; null, with errno set, when it cannot be opened.
std::FILE *open_index(const char *path);

struct lookup_options {
    bool raw = false;   // entries copied line for line instead of formatted
    bool every = false; // every line that holds the name, not only the first
};

// Looks up one site in the open index and prints the entry of the first line
// that holds its name, or of every such line in index order. Misses, malformed
// lines, map files that cannot be opened and entries no longer where the index
// says are reported on standard error, each on its own line's behalf; a read
// error on the index ends the run.
void find_site(std::FILE *index, const char *site, lookup_options options);

#endif
