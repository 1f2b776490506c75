#include "history.h"

#include "ascii.h"
#include "entry_printer.h"
#include "map_line.h"
#include "output.h"

#include <algorithm>
#include <string_view>

namespace {

// How far back a directive is sought at a time, within what one read of the
// map file's reader brings: on the archive of postings 8 KiB was as fast as
// 4 or 16 KiB, and 32 and 128 KiB up to 2.8 times slower.
constexpr off_t scan_block = 8 * 1024;

// A blank line, white space only, or a comment line: '#' alone or before a
// blank or tab. Those at an entry's end are no part of its versions.
bool is_trailing(std::string_view line)
{
    if (line[0] == '#') {
        return line.size() == 1 || line[1] == '\n' || is_blank(line[1]);
    }
    return std::all_of(line.begin(), line.end(), is_c_space);
}

// The entry's lines as -r reads them, without its trailing blank and comment lines.
std::vector<std::string> entry_lines(map_file &map, off_t start)
{
    map.reader().seek(start);
    std::vector<std::string> lines;
    entry_piece piece;
    while (!(piece = next_entry_piece(map.reader())).text.empty()) {
        if (!lines.empty() && (piece.directive || is_name_line(piece.text))) {
            break;
        }
        lines.emplace_back(piece.text);
    }
    if (piece.text.empty()) {
        map.check_reads();
    }
    while (!lines.empty() && is_trailing(lines.back())) {
        lines.pop_back();
    }
    return lines;
}

bool is_author_line(std::string_view line)
{
    return line.starts_with("#W");
}

std::optional<entry_date> date_of(const std::vector<std::string> &lines)
{
    std::optional<entry_date> latest;
    for (const std::string &line : lines) {
        if (is_author_line(line)) {
            std::optional<entry_date> date = latest_date(line);
            if (date && (!latest || *date > *latest)) {
                latest = date;
            }
        }
    }
    return latest;
}

// What two entries of one version share: their lines but "#W", in any order.
std::vector<std::string> form_of(const std::vector<std::string> &lines)
{
    std::vector<std::string> form;
    for (const std::string &line : lines) {
        if (!is_author_line(line)) {
            form.push_back(line);
        }
    }
    std::sort(form.begin(), form.end());
    return form;
}

// Appends each line of `from` that `against` lacks, after `sign`. Of a line k
// times in `from` and j < k times in `against`, the last k - j are marked.
// A line is shown as -r shows it, up to a NUL, and always ends with a newline.
void mark(const std::vector<std::string> &from, const std::vector<std::string> &against,
          char sign, std::string &out)
{
    std::map<std::string_view, std::size_t> left;
    for (const std::string &line : against) {
        left[line]++;
    }
    for (const std::string &line : from) {
        if (auto it = left.find(line); it != left.end() && it->second > 0) {
            it->second--;
            continue;
        }
        std::string_view shown = std::string_view(line).substr(0, line.find('\0'));
        out += sign;
        out += shown;
        if (shown.empty() || shown.back() != '\n') {
            out += '\n';
        }
    }
}

// The name of the last file directive among the lines that start in [from, to)
// of the open map file, `from` and `to` being line starts. Blocks are read from
// `to` backward, so that the search ends at the directive nearest the entry;
// each block's lines are read forward, from the first that starts in it.
std::optional<std::string> last_directive(map_file &map, off_t from, off_t to)
{
    line_reader &reader = map.reader();
    for (off_t end = to; end > from;) {
        const off_t begin = std::max(from, end - scan_block);
        off_t at = begin;
        if (begin > from) {
            reader.seek(begin - 1);
            at += static_cast<off_t>(map.next_piece().size()) - 1;
        } else {
            reader.seek(begin);
        }
        std::optional<std::string> found;
        while (at < end) {
            std::string_view line = map.next_piece();
            if (line.empty()) {
                break;
            }
            std::string_view name;
            if (line.starts_with("file") && parse_file_directive(line, &name)) {
                found.emplace(name);
            }
            at += static_cast<off_t>(line.size());
        }
        if (found) {
            return found;
        }
        end = begin;
    }
    return std::nullopt;
}

} // namespace

void entry_history::start(std::string_view name)
{
    name_.assign(name);
    groups_.clear();
    by_posting_.clear();
    scanned_.clear();
}

// A file's entries come in offset order under one key, so each search stops
// where the one before it started, and the file is read about once. Going
// back (another spelling of -f, an index edited by hand), the search starts
// over.
std::string entry_history::posted_as(map_file &map, off_t start)
{
    const struct stat &file = map.status();
    scanned &known = scanned_[{file.st_dev, file.st_ino}];
    if (start < known.to) {
        known = {};
    }
    if (std::optional<std::string> found = last_directive(map, known.to, start)) {
        known.directive = std::move(found);
    }
    known.to = start;
    if (known.directive) {
        return *known.directive;
    }
    std::string_view path = map.path();
    return std::string(path.substr(path.rfind('/') + 1));
}

void entry_history::close_version(group &g)
{
    g.text += g.heading;
    if (g.folded > 1) {
        g.text += " (" + std::to_string(g.folded) + " entries to " + date_text(g.last) + ")";
    }
    g.text += '\n';
    g.text += g.changes;
}

void entry_history::add(map_file &map, off_t start)
{
    std::vector<std::string> lines = entry_lines(map, start);
    std::optional<entry_date> date = date_of(lines);
    std::string posting = posted_as(map, start);
    auto [it, added] = by_posting_.try_emplace(posting, groups_.size());
    if (added) {
        groups_.emplace_back().posted_as = std::move(posting);
    }
    group &g = groups_[it->second];
    g.entries++;
    std::vector<std::string> form = form_of(lines);
    if (g.versions > 0 && form == g.form) {
        g.folded++;
        g.last = date;
        return;
    }
    if (g.versions > 0) {
        close_version(g);
    }
    // The first version is all additions.
    g.changes.clear();
    mark(g.lines, lines, '-', g.changes);
    mark(lines, g.lines, '+', g.changes);
    g.versions++;
    g.lines = std::move(lines);
    g.form = std::move(form);
    g.heading = "@ " + date_text(date) + " " + map.path() + ":" +
                std::to_string(map.line_number(start));
    g.folded = 1;
    g.last = date;
}

void entry_history::finish()
{
    for (group &g : groups_) {
        close_version(g);
        write_output("== " + name_ + " in " + g.posted_as + ": entries " +
                     std::to_string(g.entries) + ", versions " + std::to_string(g.versions) +
                     "\n");
        write_output(g.text);
    }
    start({});
}
