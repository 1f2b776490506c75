// The line format of the index and of the links index, written by the rebuild
// and read by lookups: "KEY\tOFFSET FILE\n", in byte order of KEY.
#ifndef SITECARD_INDEX_LINE_H
#define SITECARD_INDEX_LINE_H

#include "ascii.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

// Beside the index: a line per name a connection statement names, at the
// statement's first line.
inline std::string links_index_path(std::string_view index_path)
{
    return std::string(index_path) + ".links";
}

// What ends a key where the index is read: ':' and white space. The rebuild
// splits names at the same characters, so that every name it writes reads back
// whole.
constexpr bool ends_index_key(char c)
{
    return c == ':' || is_c_space(c);
}

// The same, NUL included, by a look into a table a byte at a time: for the
// loops through every key of an index, which spend their time here.
inline constexpr std::array<bool, 256> index_key_ends = [] {
    std::array<bool, 256> ends{};
    for (int c = 0; c < 256; c++) {
        ends[static_cast<std::size_t>(c)] = c == 0 || ends_index_key(static_cast<char>(c));
    }
    return ends;
}();

// What follows a key in its line, "\tOFFSET FILE\n": every name of a name line
// or statement shares it, and the file's part changes only at a directive.
class location_text {
  public:
    // Good until the next call.
    std::string_view at(off_t offset, std::string_view file);

  private:
    // Room for the tab, a sign and any offset's digits, written back from its
    // end; then " FILE\n".
    static constexpr std::size_t digits_room = 21;
    std::string text_ = std::string(digits_room, '\t');
};

// A line read back, without its newline.
struct index_line_parts {
    // Up to what ends a key, and like a C string no further than a NUL.
    std::string_view key;
    // After what ends the key; empty for a key that ends the line.
    std::string_view location;
};
index_line_parts split_index_line(std::string_view line);

// What a location says: an offset (an optional '-' and decimal digits, which
// must fit) and, after white space, the file's recorded name to the line's end.
struct index_location {
    off_t offset;
    std::string_view file;
};
// None when the location is malformed.
std::optional<index_location> parse_location(std::string_view location);

// Where a recorded offset leads: a negative one is the start of the file.
constexpr off_t location_start(off_t offset)
{
    return offset < 0 ? 0 : offset;
}

// Where an index line leads: the path its map file is opened by, and the start
// of the entry or statement there.
struct index_target {
    std::string path;
    off_t offset; // as recorded, for the reports
    off_t start;  // a negative offset is the start of the file
};
// None when the location is malformed, or is of a line too long to be read
// `whole`, which is malformed too.
std::optional<index_target> resolve(std::string_view location, bool whole);

// Whether lookups could read a file's recorded name back: index lines end at a
// newline, parse_location skips the separators before a file name, open()
// stops at a NUL, and an empty name names the maps directory itself.
bool index_can_hold(std::string_view file);

#endif
