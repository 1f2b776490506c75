#include "map_line.h"

#include <algorithm>
#include <array>

namespace {

// What a byte is to the names of a line, by table: a rebuild reads every
// name line. Commas and what ends a key separate names; the newline and a
// NUL end them.
enum class name_byte : unsigned char { in_name, separator, end };

constexpr std::array<name_byte, 256> name_bytes = [] {
    std::array<name_byte, 256> bytes{};
    for (int c = 0; c < 256; c++) {
        const char byte = static_cast<char>(c);
        if (byte == '\n' || byte == '\0') {
            bytes[static_cast<std::size_t>(c)] = name_byte::end;
        } else if (byte == ',' || ends_index_key(byte)) {
            bytes[static_cast<std::size_t>(c)] = name_byte::separator;
        }
    }
    return bytes;
}();

name_byte name_byte_of(char c)
{
    return name_bytes[static_cast<unsigned char>(c)];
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
    while (at_ < line_.size() && name_byte_of(line_[at_]) == name_byte::separator) {
        at_++;
    }
    if (at_ == line_.size() || name_byte_of(line_[at_]) == name_byte::end) {
        return {};
    }
    std::size_t start = at_;
    while (at_ < line_.size() && name_byte_of(line_[at_]) == name_byte::in_name) {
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
