// Map lines as both the builder and the lookups read them: which lines are name
// lines, what the names on them are, and how long a line may be.
#ifndef SITECARD_MAP_LINE_H
#define SITECARD_MAP_LINE_H

#include <cstddef>
#include <string_view>

// The builder reads map input in pieces of at most this many bytes.
inline constexpr std::size_t map_piece_max = 8192;
// A map line of more characters than this, newline included, stops an index run;
// so every name line in an index built here is read whole, as one piece.
inline constexpr std::size_t map_line_limit = 8189;
// Longer site names are cut to this many bytes in the index.
inline constexpr std::size_t name_limit = 512;

// What ends a key where the index is read: ':' and isspace() in the C locale,
// which the program never leaves. The builder splits names at the same
// characters, so that every name it writes reads back whole.
inline bool ends_index_key(char c)
{
    return c == ':' || c == ' ' || (c >= '\t' && c <= '\r');
}

// "#N" and then a blank, strictly: the builder, the lookups' check and raw
// printing count only these.
inline bool is_name_line(std::string_view line)
{
    return line.size() >= 3 && line[0] == '#' && line[1] == 'N' &&
           (line[2] == '\t' || line[2] == ' ');
}

// The names of a name line, in order, each cut to name_limit: separated by
// commas and whatever ends a key, so that each reads back whole as one; ended
// by the newline, or by a NUL as a C string would be.
class name_reader {
  public:
    explicit name_reader(std::string_view line) : line_(line) {}
    // The next name; empty when none is left.
    std::string_view next();

  private:
    std::string_view line_;
    std::size_t at_ = 2;
};

// True when the name line lists `name`, read as the builder reads its names.
bool name_line_lists(std::string_view line, std::string_view name);

#endif
