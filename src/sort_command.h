// The system's sort command, which puts the index lines in the order lookups
// search them.
#ifndef SITECARD_SORT_COMMAND_H
#define SITECARD_SORT_COMMAND_H

// Sorts the lines of the file open at `lines`, read from its start, by their
// first field in byte order into the file open at `out`, and waits for it. Lines
// of one name keep the order they were read in: the first map file given that
// names a site is the first of its lines. Any outcome but a clean exit ends the
// run. No shell is involved: both files are handed over open, so that no name is
// reopened or quoted.
void run_sort(int lines, int out);

#endif
