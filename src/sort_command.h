// The system's sort command, which puts the index lines in the order lookups
// search them.
#ifndef SITECARD_SORT_COMMAND_H
#define SITECARD_SORT_COMMAND_H

// Sorts the lines of the file open at `lines`, read from its start, by their
// first field in byte order, lines with equal fields by the whole line, into the
// file open at `out`, and waits for it. Any outcome but a clean exit ends the
// run. No shell is involved: both files are handed over open, so that no name is
// reopened or quoted.
//
// Index lines are a name, a tab and the rest. When no name holds a byte below
// tab (`control_bytes` false), a name's tab sorts before any byte that a longer
// name could have in its place, so the order of whole lines is that order
// exactly, and sort finds it faster without a key.
void run_sort(int lines, int out, bool control_bytes);

#endif
