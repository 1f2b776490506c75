#include "file_date.h"

#include "map_line.h"

#include <algorithm>
#include <string_view>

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
                map.check_reads();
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

// Read forward from `start` once, to its first name line or the next directive.
const file_dates::segment &file_dates::segment_at(map_file &map, known_file &file, off_t start)
{
    auto [it, added] = file.segments.try_emplace(start);
    segment &s = it->second;
    if (!added) {
        return s;
    }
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

// The directive just before the one at `to` when no name line stands between
// them: read back only as far as the nearest name line or directive.
std::optional<std::pair<off_t, std::string>> file_dates::repeated(map_file &map, off_t to)
{
    // The last entry before a directive is mostly short.
    off_t block = directive_search_block / 8;
    for (off_t end = to; end > 0; block = directive_search_block) {
        const off_t begin = std::max<off_t>(0, end - block);
        off_t at = first_line_from(map, begin);
        std::optional<std::pair<off_t, std::string>> last;
        bool entry = false;
        while (at < end) {
            std::string_view line = map.next_piece();
            if (line.empty()) {
                break;
            }
            std::string_view name;
            if (is_name_line(line)) {
                last.reset();
                entry = true;
            } else if (line.starts_with("file") && parse_file_directive(line, &name)) {
                last.emplace(at, name);
                entry = false;
            }
            at += static_cast<off_t>(line.size());
        }
        if (last) {
            return last;
        }
        if (entry) {
            return std::nullopt;
        }
        end = begin;
    }
    return std::nullopt;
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
            for (off_t at = opening->first;;) {
                std::optional<std::pair<off_t, std::string>> prior = repeated(map, at);
                if (!prior || prior->second != opening->second.name) {
                    break;
                }
                at = prior->first;
                map.reader().seek(at);
                it->second = at + static_cast<off_t>(map.next_piece().size());
            }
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
        const segment &s = segment_at(map, file, from);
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
