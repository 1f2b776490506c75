#include "lookup/file_date.h"

#include "ascii.h"
#include "map_line.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <string_view>
#include <vector>

namespace {

// How far back a directive is sought at a time: a block, and the end of the
// line that runs past it, come in one read of the map file's reader.
constexpr off_t directive_reach = 512;
constexpr off_t directive_search_block = static_cast<off_t>(line_max) - 1 - directive_reach;

// Puts the reader at the first line that starts at or after `begin`, and
// returns where that is: a long line's pieces are lines here, as the scan
// that found the directives took them. Reads bring `expected` bytes when
// given.
off_t first_line_from(map_file &map, off_t begin, std::size_t expected = 0)
{
    return map.reader().line_start_from(begin, begin - 1 + static_cast<off_t>(line_max),
                                        expected);
}

// Hands `found` the offset in `lines` (which begins a line, as the scan that
// found the directives took lines), the size and the name of each directive
// that starts before `end`. Sought by its brace, rarer in maps than any byte
// of "file" or a newline.
template <class Found> void directives_in(std::string_view lines, std::size_t end, Found found)
{
    for (std::size_t brace = lines.find('{'); brace != std::string_view::npos;
         brace = lines.find('{', brace + 1)) {
        std::size_t at = brace;
        while (at > 0 && is_blank(lines[at - 1])) {
            at--;
        }
        if (at < 4 || lines.compare(at - 4, 4, "file") != 0) {
            continue;
        }
        at -= 4;
        if (at >= end) {
            return;
        }
        if (at > 0 && lines[at - 1] != '\n') {
            continue;
        }
        const std::size_t eol = lines.find('\n', brace);
        std::string_view line =
            lines.substr(at, eol == std::string_view::npos ? eol : eol + 1 - at);
        std::string_view name;
        if (parse_file_directive(line, &name)) {
            found(at, line.size(), name);
        }
    }
}

// Marks [begin, end) read back, joined to the ranges it meets.
void mark_scanned(std::map<off_t, off_t> &scanned, off_t begin, off_t end)
{
    if (auto next = scanned.find(end); next != scanned.end()) {
        end = next->second;
        scanned.erase(next);
    }
    auto prior = scanned.lower_bound(begin);
    if (prior != scanned.begin() && std::prev(prior)->second == begin) {
        std::prev(prior)->second = end;
    } else {
        scanned[begin] = end;
    }
}

// How a line after a file's directive bears on the file: its first name line
// ends the head, a directive the file (but for a repeat of its name), and a
// line that begins with '#' or "file" dates it. A piece of a longer line is a
// directive by what follows it, `ahead`.
enum class head_line { name_line, directive, dating, other };

head_line head_line_of(std::string_view line, std::string_view ahead, std::string_view *name)
{
    if (is_name_line(line)) {
        return head_line::name_line;
    }
    if (ahead.starts_with("file") && parse_file_directive(ahead, name)) {
        return head_line::directive;
    }
    return line.starts_with('#') || line.starts_with("file") ? head_line::dating
                                                             : head_line::other;
}

} // namespace

// The last directive starting before `to`. What is read back is remembered,
// so that no byte of a file is read back twice in a run.
std::optional<std::pair<off_t, file_dates::directive>>
file_dates::before(map_file &map, known_file &file, off_t to)
{
    while (to > 0) {
        auto next = file.scanned.lower_bound(to);
        const off_t floor = next == file.scanned.begin() ? 0 : std::prev(next)->second;
        if (floor < to) {
            const off_t begin = std::max(floor, to - directive_search_block);
            scan(map, file, begin, to);
            mark_scanned(file.scanned, begin, to);
            continue;
        }
        // [range, to) has been read back.
        const off_t range = std::prev(next)->first;
        auto found = file.directives.lower_bound(to);
        if (found != file.directives.begin() && (found = std::prev(found))->first >= range) {
            return *found;
        }
        to = range;
    }
    return std::nullopt;
}

// Reads back the lines that start in [begin, to) for their directives, many
// lines at a time.
void file_dates::scan(map_file &map, known_file &file, off_t begin, off_t to)
{
    line_reader &reader = map.reader();
    const auto expected = static_cast<std::size_t>(to - begin + 1 + directive_reach);
    for (off_t at = first_line_from(map, begin, expected); at < to;) {
        std::string_view lines = reader.next_lines();
        if (lines.empty()) {
            break;
        }
        directives_in(
            lines, static_cast<std::size_t>(to - at),
            [&](std::size_t offset, std::size_t size, std::string_view name) {
                const off_t start = at + static_cast<off_t>(offset);
                file.directives[start] = {start + static_cast<off_t>(size), std::string(name)};
            });
        at += static_cast<off_t>(lines.size());
    }
}

// Read forward from `start`, to its first name line or the next directive.
// Not kept: file_of() reads each file's segments once, and a head of many
// repeated directives would keep one for each.
file_dates::segment file_dates::segment_at(map_file &map, off_t start)
{
    segment s;
    map.reader().seek(start);
    for (off_t at = start;;) {
        std::string_view line = map.next_piece();
        if (line.empty()) {
            break;
        }
        std::string_view name;
        const head_line kind = head_line_of(line, line, &name);
        if (kind == head_line::name_line) {
            s.first_entry = at;
            break;
        }
        const off_t end = at + static_cast<off_t>(line.size());
        if (kind == head_line::directive) {
            s.next.emplace(at, directive{end, std::string(name)});
            break;
        }
        if (kind == head_line::dating) {
            keep_latest(s.date, latest_date(line));
        }
        at = end;
    }
    return s;
}

// The start of the file that the directive at `at`, ending at `end` and
// naming `name`, opens: back over the directives before it that name the
// same file with no name line between, read back once, nearest first.
off_t file_dates::chain_start(map_file &map, off_t at, off_t end, std::string_view name)
{
    off_t start = end;
    // The last entry before a directive is mostly short.
    off_t block = directive_search_block / 8;
    // A block's name lines (no end) and directives of another name (end 0).
    std::vector<std::pair<off_t, off_t>> marks;
    for (off_t to = at; to > 0; block = directive_search_block) {
        const off_t begin = std::max<off_t>(0, to - block);
        marks.clear();
        for (off_t line_at = first_line_from(map, begin); line_at < to;) {
            std::string_view line = map.next_piece();
            if (line.empty()) {
                break;
            }
            const off_t line_end = line_at + static_cast<off_t>(line.size());
            std::string_view named;
            if (is_name_line(line)) {
                marks.emplace_back(line_at, -1);
            } else if (line.starts_with("file") && parse_file_directive(line, &named)) {
                marks.emplace_back(line_at, named == name ? line_end : 0);
            }
            line_at = line_end;
        }
        for (auto mark = marks.rbegin(); mark != marks.rend(); ++mark) {
            if (mark->second <= 0) {
                return start;
            }
            start = mark->second;
        }
        to = begin;
    }
    return start;
}

posted_file file_dates::file_of(map_file &map, off_t offset)
{
    known_file &file = files_.of(map.status());
    std::optional<std::pair<off_t, directive>> opening = before(map, file, offset);
    off_t start = 0;
    if (opening) {
        // Back over directives that repeat the name of a file with no name line yet.
        auto [it, added] = file.starts.try_emplace(opening->first, opening->second.end);
        if (added) {
            it->second =
                chain_start(map, opening->first, opening->second.end, opening->second.name);
        }
        start = it->second;
    }
    if (auto it = file.files.find(start); it != file.files.end()) {
        return it->second;
    }
    posted_file posted;
    if (opening) {
        posted.name = opening->second.name;
    } else {
        std::string_view path = map.path();
        posted.name = path.substr(path.rfind('/') + 1);
    }
    posted.start = start;
    posted.first_entry = map.status().st_size;
    for (off_t from = start;;) {
        const segment s = segment_at(map, from);
        keep_latest(posted.date, s.date);
        if (s.first_entry) {
            posted.first_entry = *s.first_entry;
            break;
        }
        if (!s.next) {
            break;
        }
        if (s.next->second.name != posted.name) {
            posted.first_entry = s.next->first;
            break;
        }
        from = s.next->second.end;
    }
    return file.files.emplace(start, std::move(posted)).first->second;
}

void file_heads::line(std::string_view line, std::string_view ahead)
{
    std::string_view name;
    const head_line kind = head_line_of(line, ahead, &name);
    if (kind == head_line::name_line) {
        in_head_ = false;
    } else if (kind == head_line::directive) {
        if (!in_head_ || name_ != name) {
            name_ = std::string(name);
            date_.reset();
        }
        in_head_ = true;
    } else if (kind == head_line::dating && in_head_) {
        keep_latest(date_, latest_date(line));
    }
}
