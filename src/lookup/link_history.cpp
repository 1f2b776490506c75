#include "link_history.h"

#include "entry_printer.h"
#include "map_line.h"
#include "output.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

// How far back an entry's name line is sought at a time, as -H seeks its
// directives.
constexpr off_t scan_block = 8 * 1024;

// Where the last name line among the lines starting in [from, to) of the open
// map file starts, both line starts. Blocks are read from `to` backward, each
// forward from the first line that starts in it.
std::optional<off_t> last_name_line(map_file &map, off_t from, off_t to)
{
    line_reader &reader = map.reader();
    for (off_t end = to; end > from;) {
        const off_t begin = std::max(from, end - scan_block);
        off_t at = begin;
        reader.seek(begin > from ? begin - 1 : begin);
        bool line_start = begin == from;
        std::string_view piece;
        // The line that runs into the block from before it is no line of it.
        while (!line_start && at < end && !(piece = map.next_line()).empty()) {
            line_start = piece.back() == '\n';
            at = reader.position();
        }
        std::optional<off_t> found;
        while (at < end && !(piece = map.next_line()).empty()) {
            if (line_start && is_name_line(piece)) {
                found = at;
            }
            line_start = piece.back() == '\n';
            at += static_cast<off_t>(piece.size());
        }
        if (found) {
            return found;
        }
        end = begin;
    }
    return std::nullopt;
}

bool is_author_line(std::string_view line)
{
    return line.starts_with("#W");
}

} // namespace

entry_dates::known &entry_dates::of(map_file &map)
{
    const struct stat &status = map.status();
    known &file = files_[{status.st_dev, status.st_ino}];
    if (file.version != version_of(status)) {
        file = {};
        file.version = version_of(status);
    }
    return file;
}

// The latest date of the entry's "#W" lines, the entry read as -H reads it.
std::optional<entry_date> entry_dates::read_date(map_file &map, off_t start)
{
    line_reader &reader = map.reader();
    reader.seek(start);
    std::optional<entry_date> latest;
    bool first = true;
    bool line_start = true;
    entry_piece piece;
    while (!(piece = next_entry_piece(reader)).text.empty()) {
        if (line_start && !first && (piece.directive || is_name_line(piece.text))) {
            break;
        }
        if (line_start && is_author_line(piece.text)) {
            std::optional<entry_date> date = latest_date(piece.text);
            if (date && (!latest || *date > *latest)) {
                latest = date;
            }
        }
        first = false;
        line_start = piece.text.back() == '\n';
    }
    if (piece.text.empty()) {
        map.check_reads();
    }
    return latest;
}

std::optional<entry_date> entry_dates::of_entry(map_file &map, off_t start)
{
    known &file = of(map);
    auto [it, added] = file.entries.try_emplace(start);
    if (added) {
        it->second = read_date(map, start);
    }
    return it->second;
}

// What was read back for one line is kept as a span up to it, so a later
// line is read back only as far as the span before it, whose answer it then
// shares.
std::optional<entry_date> entry_dates::of_statement(map_file &map, off_t start)
{
    known &file = of(map);
    std::map<off_t, off_t> &spans = file.spans;
    auto next = spans.lower_bound(start);
    std::optional<off_t> entry;
    if (next != spans.end() && next->second < start) {
        entry = next->second;
    } else {
        off_t floor = 0;
        auto below = spans.end();
        if (next != spans.begin()) {
            below = std::prev(next);
            floor = below->first;
        }
        if (!(entry = last_name_line(map, floor, start)) && below != spans.end()) {
            entry = below->second;
            spans.erase(below);
        }
        if (!entry) {
            return std::nullopt;
        }
        spans.emplace(start, *entry);
    }
    return of_entry(map, *entry);
}

void link_history::start(std::string_view name)
{
    name_.assign(name);
    sites_.clear();
}

// The file's own date before any author's: one mistyped "#W" line must not
// redate what a dated file holds.
std::optional<entry_date> link_history::date_of(map_file &map, file_dates &files, off_t start,
                                                bool news)
{
    const posted_file file = files.file_of(map, start);
    if (file.date) {
        return file.date;
    }
    if (news) {
        return entries_.of_entry(map, start);
    }
    if (start < file.first_entry) {
        return std::nullopt;
    }
    return entries_.of_statement(map, start);
}

void link_history::add(map_file &map, file_dates &files, off_t start, bool news,
                       const naming &found)
{
    std::optional<entry_date> date = date_of(map, files, start, news);
    site &s = sites_[found.site];
    s.lines++;
    if (date) {
        if (!s.first || *date < *s.first) {
            s.first = date;
        }
        if (!s.last || *date > *s.last) {
            s.last = date;
        }
    }
    if (s.met.insert(found.cost).second) {
        if (s.met.size() > 1) {
            s.costs += ", ";
        }
        s.costs += found.cost;
    }
}

void link_history::finish()
{
    if (sites_.empty()) {
        return;
    }
    using named = std::pair<const std::string, site>;
    std::vector<const named *> order;
    order.reserve(sites_.size());
    std::optional<entry_date> first, last;
    for (const named &s : sites_) {
        order.push_back(&s);
        if (s.second.first && (!first || *s.second.first < *first)) {
            first = s.second.first;
        }
        if (s.second.last && (!last || *s.second.last > *last)) {
            last = s.second.last;
        }
    }
    // Undated sites last; a month without a day sorts before its days.
    std::sort(order.begin(), order.end(), [](const named *a, const named *b) {
        const std::optional<entry_date> &x = a->second.first, &y = b->second.first;
        if (x.has_value() != y.has_value()) {
            return x.has_value();
        }
        if (x && *x != *y) {
            return *x < *y;
        }
        return a->first < b->first;
    });
    write_output("== links to " + name_ + ": sites " + std::to_string(order.size()) + ", " +
                 date_text(first) + " to " + date_text(last) + "\n");
    std::string line;
    for (const named *s : order) {
        line.assign(name_)
            .append("\t")
            .append(s->first)
            .append("\t")
            .append(date_text(s->second.first))
            .append("\t")
            .append(date_text(s->second.last))
            .append("\t")
            .append(std::to_string(s->second.lines))
            .append("\t")
            .append(s->second.costs)
            .append("\n");
        write_output(line);
    }
    sites_.clear();
}
