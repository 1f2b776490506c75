// The advice for an index whose directory is not there, which lookups and
// rebuilds give alike: building it with the same path would fail again.
#ifndef SITECARD_MISSING_DIRECTORY_H
#define SITECARD_MISSING_DIRECTORY_H

// When the directory of the file at `path` does not exist, says to create it
// or to give an index elsewhere, and returns true.
bool advise_missing_directory(const char *path);

#endif
