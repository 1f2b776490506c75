// Map lines as both the builder and the lookups read them: which lines are name
// lines, news lines and file directives, what the names on them are, and how
// long a line may be.
#ifndef SITECARD_MAP_LINE_H
#define SITECARD_MAP_LINE_H

#include "ascii.h"
#include "index_line.h"
#include "line_reader.h"

#include <cstddef>
#include <string_view>

// A map line of more characters than this, newline included, stops an index
// run, so that every name line in an index built here comes whole from the
// line reader. Three short of line_max, as it has always been: maps that
// passed before pass now.
inline constexpr std::size_t map_line_limit = line_max - 3;
// Longer site names are cut to this many bytes in the index.
inline constexpr std::size_t name_limit = 512;

// "#N" and then a blank, strictly: the builder, the lookups' check and raw
// printing count only these.
inline bool is_name_line(std::string_view line)
{
    return line.size() >= 3 && line[0] == '#' && line[1] == 'N' && is_blank(line[2]);
}

// "#U" and then a blank: an entry's news links, named as on a name line.
inline bool is_news_line(std::string_view line)
{
    return line.size() >= 3 && line[0] == '#' && line[1] == 'U' && is_blank(line[2]);
}

// "#W": an entry's author and the dates of its versions.
inline bool is_author_line(std::string_view line)
{
    return line.starts_with("#W");
}

// A file directive, "file {NAME}" on a line of its own: the lines after it
// are in the map file NAME, in a stream of many. True, with `name` set, for
// one; the name may be empty.
bool parse_file_directive(std::string_view line, std::string_view *name);

inline bool is_file_directive(std::string_view line)
{
    std::string_view name;
    return line.starts_with("file") && parse_file_directive(line, &name);
}

// Whether `line`, a whole line after an entry's first, ends the entry: the
// next name line, or a directive beginning another file of a stream.
inline bool ends_entry(std::string_view line)
{
    return is_name_line(line) || is_file_directive(line);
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
// The same for a news line.
bool news_line_lists(std::string_view line, std::string_view name);

#endif
