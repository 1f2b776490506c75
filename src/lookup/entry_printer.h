// Map entries: a "#N" name line, field lines ('#' and a key letter), comment lines
// and text lines, up to the next name line or file directive. Printed raw or
// with field labels.
#ifndef SITECARD_ENTRY_PRINTER_H
#define SITECARD_ENTRY_PRINTER_H

#include "line_reader.h"
#include "map_line.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

class json_line;

// Entries are read in pieces of this many bytes, as an fgets into line_max
// bytes reads them: a longer line's pieces are handled as lines of their own.
inline constexpr std::size_t print_piece = line_max - 1;

// The next piece of an entry, and whether it begins a file directive as the
// scan reads lines, a byte longer than these: the longest directive comes in
// two pieces. Empty at the end of the input.
struct entry_piece {
    std::string_view text;
    bool directive = false;
};
entry_piece next_entry_piece(line_reader &map);

// Hands `each` the pieces of the entry at the reader's position, as -r, -H
// and -n -H read it: up to the name line after its own, or a file directive
// after its name line.
template <class piece_taker> void for_each_entry_piece(line_reader &map, piece_taker each)
{
    bool named = false;
    for (entry_piece piece; !(piece = next_entry_piece(map)).text.empty();) {
        const bool name_line = is_name_line(piece.text);
        if (named && (name_line || piece.directive)) {
            return;
        }
        named = named || name_line;
        each(piece.text);
    }
}

// The lines of the entry at the reader's position, as -r reads them, each
// whole (a long line's pieces joined) and without its newline.
std::vector<std::string> entry_lines(line_reader &map);

// An entry's members of its --json object: "lines", as they stand, and
// "fields", the values of its field lines by key in the order first met.
void append_entry_json(json_line &object, const std::vector<std::string> &lines);

// Standard output as entries leave it: an entry may end its file without a
// newline, and what comes next must not run on after it.
class entry_printer {
  public:
    // Prints the entry at the reader's position, up to the next name line,
    // file directive or the end of the file (or a read that failed, where the
    // reader's path does not end the run), starting on a line of its own.
    void print(line_reader &map, bool raw);

    // Ends the line an entry left standard output in, if it did.
    void start_line();

  private:
    bool mid_line_ = false;
};

#endif
