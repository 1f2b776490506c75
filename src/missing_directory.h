// The advice for an index that is not there, which lookups and rebuilds give
// alike: building it with the same path would fail again, or make another file.
#ifndef SITECARD_MISSING_DIRECTORY_H
#define SITECARD_MISSING_DIRECTORY_H

// When the directory of the file at `path` does not exist, says to create it
// or to give an index elsewhere, and returns true.
bool advise_missing_directory(const char *path);

// When `operand`, an index named as -d was given it (null without -d), is
// taken in the configuration directory while a file of that name is in the
// current one, says how to name that file instead, and returns true.
bool advise_index_here(const char *operand);

#endif
