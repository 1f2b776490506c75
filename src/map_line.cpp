#include "map_line.h"

#include <algorithm>

namespace {

// Not the newline, which ends the names.
bool separates_names(char c)
{
    return c == ',' || (c != '\n' && ends_index_key(c));
}

bool ends_names(char c)
{
    return c == '\n' || c == '\0';
}

bool is_directive_blank(char c)
{
    return is_blank(c) || c == '\n';
}

// Whether the names of a name or news line, past its first two characters,
// hold `name`.
bool lists(std::string_view line, std::string_view name)
{
    name_reader names(line);
    for (std::string_view listed; !(listed = names.next()).empty();) {
        if (listed == name) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string_view name_reader::next()
{
    while (at_ < line_.size() && separates_names(line_[at_])) {
        at_++;
    }
    if (at_ == line_.size() || ends_names(line_[at_])) {
        return {};
    }
    std::size_t start = at_;
    while (at_ < line_.size() && !separates_names(line_[at_]) && !ends_names(line_[at_])) {
        at_++;
    }
    return line_.substr(start, std::min(at_ - start, name_limit));
}

bool name_line_lists(std::string_view line, std::string_view name)
{
    return is_name_line(line) && lists(line, name);
}

bool news_line_lists(std::string_view line, std::string_view name)
{
    return is_news_line(line) && lists(line, name);
}

// "file", blanks, '{', blanks, a name (perhaps empty), blanks, and "}\n"
// ending the line, each run of blanks optional.
bool parse_file_directive(std::string_view line, std::string_view *name)
{
    if (line.substr(0, 4) != "file") {
        return false;
    }
    std::size_t at = 4;
    auto skip_blanks = [&] {
        while (at < line.size() && is_directive_blank(line[at])) {
            at++;
        }
    };
    skip_blanks();
    if (at == line.size() || line[at] != '{') {
        return false;
    }
    at++;
    skip_blanks();
    if (at == line.size()) {
        return false;
    }
    std::size_t name_start = at;
    while (at < line.size() && !is_directive_blank(line[at]) && line[at] != '}') {
        at++;
    }
    if (at == line.size()) {
        return false;
    }
    *name = line.substr(name_start, at - name_start);
    skip_blanks();
    return line.substr(at) == "}\n";
}
