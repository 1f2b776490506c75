// Map entries: a "#N" name line, field lines ('#' and a key letter), comment lines
// and text lines, up to the next name line. Printed raw or with field labels.
#ifndef SITECARD_ENTRY_PRINTER_H
#define SITECARD_ENTRY_PRINTER_H

#include "file_reader.h"

#include <span>

// The printer reads a map line in pieces of at most this many bytes, terminator
// included.
inline constexpr std::size_t print_piece_size = 8192;

// Copies the entry that starts at the map file's position to standard output:
// line for line when `raw`, else with field labels. Ends at the second name line
// or at end of file; a read error ends it like end of file. The file is left open.
// `mid_line` says whether standard output stands inside a line before it (an
// entry may end its file without a newline); the same is returned for after it.
// The pieces are read into `piece`.
bool print_entry(file_reader &map, bool raw, bool mid_line,
                 std::span<char, print_piece_size> piece);

#endif
