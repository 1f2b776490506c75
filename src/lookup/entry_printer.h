// Map entries: a "#N" name line, field lines ('#' and a key letter), comment lines
// and text lines, up to the next name line. Printed raw or with field labels.
#ifndef SITECARD_ENTRY_PRINTER_H
#define SITECARD_ENTRY_PRINTER_H

#include "file_reader.h"

#include <span>

// Map lines are printed in pieces of at most this many bytes, terminator included.
inline constexpr std::size_t print_piece_size = 8192;

// Prints the entry at the map file's position, through `piece`, up to the next
// name line or the end of the file (or a read error). `mid_line` says whether
// standard output stands inside a line (an entry may end its file without a
// newline); the same is returned for after the entry.
bool print_entry(file_reader &map, bool raw, bool mid_line,
                 std::span<char, print_piece_size> piece);

#endif
