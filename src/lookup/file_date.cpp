#include "lookup/file_date.h"

#include "map_line.h"

#include <algorithm>
#include <string_view>
#include <vector>

namespace {

// How far back a directive is sought at a time, within what one read of the
// map file's reader brings.
constexpr off_t directive_search_block = 8 * 1024;

// Puts the reader at the first line that starts at or after `begin`, and
// returns where that is: a long line's pieces are lines here, as the scan
// that found the directives took them.
off_t first_line_from(map_file &map, off_t begin)
{
    return map.reader().line_start_from(begin, begin - 1 + static_cast<off_t>(line_max));
}

} // namespace

// The last directive starting before `to`. What is read back is remembered,
// so that no byte of a file is read back twice in a run.
std::optional<std::pair<off_t, file_dates::directive>>
file_dates::before(map_file &map, known_file &file, off_t to)
{
    while (to > 0) {
        auto next = file.scanned.lower_bound(to);
        if (next != file.scanned.begin()) {
            auto range = std::prev(next);
            if (range->second >= to) {
                auto found = file.directives.lower_bound(to);
                if (found != file.directives.begin() &&
                    (found = std::prev(found))->first >= range->first) {
                    return *found;
                }
                to = range->first;
                continue;
            }
        }
        off_t floor = next == file.scanned.begin() ? 0 : std::prev(next)->second;
        const off_t begin = std::max(floor, to - directive_search_block);
        line_reader &reader = map.reader();
        off_t at = first_line_from(map, begin);
        // Many lines at a time, looking only at those that begin "file".
        while (at < to) {
            std::string_view lines = reader.next_lines();
            if (lines.empty()) {
                break;
            }
            for (std::size_t i = 0; i < lines.size() && at + static_cast<off_t>(i) < to;) {
                if (lines.compare(i, 4, "file") == 0) {
                    const std::size_t eol = lines.find('\n', i);
                    std::string_view line =
                        lines.substr(i, eol == std::string_view::npos ? eol : eol + 1 - i);
                    std::string_view name;
                    if (parse_file_directive(line, &name)) {
                        const off_t start = at + static_cast<off_t>(i);
                        file.directives[start] = {start + static_cast<off_t>(line.size()),
                                                  std::string(name)};
                    }
                }
                std::size_t next = i;
                do {
                    next = lines.find("file", next + 1);
                } while (next != std::string_view::npos && lines[next - 1] != '\n');
                if (next == std::string_view::npos) {
                    break;
                }
                i = next;
            }
            at += static_cast<off_t>(lines.size());
        }
        // [begin, to), joined to the ranges it meets.
        off_t end = to;
        if (next != file.scanned.end() && next->first == to) {
            end = next->second;
            file.scanned.erase(next);
        }
        auto prior = file.scanned.lower_bound(begin);
        if (prior != file.scanned.begin() && std::prev(prior)->second == begin) {
            std::prev(prior)->second = end;
        } else {
            file.scanned[begin] = end;
        }
    }
    return std::nullopt;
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
        if (is_name_line(line)) {
            s.first_entry = at;
            break;
        }
        const off_t end = at + static_cast<off_t>(line.size());
        std::string_view name;
        if (line.starts_with("file") && parse_file_directive(line, &name)) {
            s.next.emplace(at, directive{end, std::string(name)});
            break;
        }
        if (line.starts_with('#') || line.starts_with("file")) {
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
