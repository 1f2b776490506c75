#include "site_index.h"

#include "diagnostics.h"
#include "map_line.h"
#include "output.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

struct index_line {
    std::size_t start;
    // Up to what ends a key, and like a C string no further than a NUL.
    std::string_view key;
    // After what ends the key, up to the newline; empty for a key that ends
    // its line.
    std::string_view location;
    std::size_t next; // the start of the next line, or the end of the index
};

// The line at `at`, a line's start or the end of the index.
index_line read_line(std::string_view index, std::size_t at)
{
    std::size_t end = at;
    while (end < index.size() && !ends_index_key(index[end]) && index[end] != '\0') {
        end++;
    }
    std::string_view key = index.substr(at, end - at);
    while (end < index.size() && !ends_index_key(index[end])) {
        end++;
    }
    std::size_t newline = std::min(index.find('\n', end), index.size());
    std::string_view location;
    if (end < newline) {
        location = index.substr(end + 1, newline - end - 1);
    }
    return {at, key, location, std::min(newline + 1, index.size())};
}

// The first line start at or after `at` (at least 1), or the end of the index.
std::size_t line_start_from(std::string_view index, std::size_t at)
{
    std::size_t newline = index.find('\n', at - 1);
    return newline == std::string_view::npos ? index.size() : newline + 1;
}

// Once the range is this small, reading its lines forward costs less than the
// probes that would narrow it further.
constexpr std::size_t scan_span = 1024;

// A line start at or before the first line whose key is not less than `site`;
// in an index in byte order, no more than scan_span bytes and a line before it.
//
// Invariant, whatever the file's order: lo is 0 or the start of a line whose
// key is less than `site`, and the first line starting at or after hi has a
// key that is not, or there is none. Each probe reads the first line starting
// at or after mid: a key less than `site` moves lo up to it, anything else
// moves hi down to mid. Either way hi - lo at least halves, so there are about
// log2(size / scan_span) probes. At the end hi - lo <= scan_span; in byte order
// the line sought starts at or after lo and no later than the first line at or
// after hi.
std::size_t search_start(std::string_view index, std::string_view site)
{
    std::size_t lo = 0;
    std::size_t hi = index.size();
    while (hi - lo > scan_span) {
        std::size_t mid = lo + (hi - lo) / 2;
        std::size_t line = line_start_from(index, mid);
        if (line < index.size() && read_line(index, line).key < site) {
            lo = line;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// In byte order, the first line whose key is not less than `text`, or the end.
std::size_t first_line_from(std::string_view index, std::string_view text)
{
    std::size_t at = search_start(index, text);
    while (at < index.size()) {
        index_line line = read_line(index, at);
        if (line.key >= text) {
            break;
        }
        at = line.next;
    }
    return at;
}

char other_case(char c)
{
    if (c >= 'a' && c <= 'z') {
        return static_cast<char>(c - 'a' + 'A');
    }
    if (c >= 'A' && c <= 'Z') {
        return static_cast<char>(c - 'A' + 'a');
    }
    return c;
}

// The byte of the key in place `k`, or -1 when the key ends before it.
int key_byte(const index_line &line, std::size_t k)
{
    return k < line.key.size() ? static_cast<unsigned char>(line.key[k]) : -1;
}

// The line before the one at `at`, which is not the first; at the end of the
// index, its last line.
std::size_t previous_line(std::string_view index, std::size_t at)
{
    std::size_t newline = at < 2 ? std::string_view::npos : index.rfind('\n', at - 2);
    return newline == std::string_view::npos ? 0 : newline + 1;
}

// In byte order, the lines from `first` through `last`, whose keys begin with
// one spelling.
struct key_group {
    index_line first;
    index_line last;
};

// The first line from `first` through `last` for which `after` holds, given
// that it fails for `first`, holds for `last` and, once it holds, holds on.
// Bisected on byte offsets like search_start.
template <class predicate>
index_line first_line_where(std::string_view index, const index_line &first,
                            const index_line &last, predicate after)
{
    // Invariant: `after` fails for lo, and holds for the first line that starts
    // at or after hi.
    index_line lo = first;
    std::size_t hi = last.start;
    while (hi - lo.start > scan_span) {
        std::size_t mid = lo.start + (hi - lo.start) / 2;
        index_line line = read_line(index, line_start_from(index, mid));
        if (!after(line)) {
            lo = line;
        } else {
            hi = mid;
        }
    }
    index_line line = read_line(index, lo.next);
    while (!after(line)) {
        line = read_line(index, line.next);
    }
    return line;
}

// Adds to `groups` the lines of `group` (whose keys share their first k bytes)
// that have `next` in place k, if there are any.
void split_group(std::string_view index, key_group group, std::size_t k, int next,
                 std::vector<key_group> &groups)
{
    int lowest = key_byte(group.first, k);
    int highest = key_byte(group.last, k);
    if (next < lowest || next > highest) {
        return;
    }
    if (lowest < next) {
        group.first =
            first_line_where(index, group.first, group.last,
                             [&](const index_line &line) { return key_byte(line, k) >= next; });
        if (key_byte(group.first, k) != next) {
            return;
        }
    }
    if (highest > next) {
        index_line after =
            first_line_where(index, group.first, group.last,
                             [&](const index_line &line) { return key_byte(line, k) > next; });
        group.last = read_line(index, previous_line(index, after.start));
    }
    groups.push_back(group);
}

// The spellings of `text`, ASCII case aside, that begin some key (with `whole`,
// that are a key), in byte order. Each is the group of lines whose keys begin
// with it, grown a character at a time: a group is bisected only where its keys
// differ in the next character, and otherwise costs a look at its first and
// last keys, so a character costs no more however long the text.
std::vector<std::string> spellings(std::string_view index, std::string_view text, bool whole)
{
    std::vector<key_group> found;
    if (!index.empty()) {
        found.push_back(
            {read_line(index, 0), read_line(index, previous_line(index, index.size()))});
    }
    for (std::size_t k = 0; k < text.size() && !found.empty(); k++) {
        if (ends_index_key(text[k]) || text[k] == '\0') {
            return {};
        }
        // The smaller byte first, so that the groups stay in byte order.
        auto c = static_cast<unsigned char>(text[k]);
        auto other = static_cast<unsigned char>(other_case(text[k]));
        int first = std::min(c, other);
        int second = std::max(c, other);
        std::vector<key_group> longer;
        for (const key_group &group : found) {
            split_group(index, group, k, first, longer);
            if (second != first) {
                split_group(index, group, k, second, longer);
            }
        }
        found = std::move(longer);
    }
    std::vector<std::string> texts;
    for (const key_group &group : found) {
        // The shortest key of a group comes first.
        if (!whole || group.first.key.size() == text.size()) {
            texts.emplace_back(group.first.key.substr(0, text.size()));
        }
    }
    return texts;
}

} // namespace

bool site_index::open(const char *path)
{
    return index_.open(path);
}

// What the lines of a name came to, over all its spellings.
struct site_index::tally {
    bool printed = false;
    bool lines = false;    // a line holds the name
    bool no_entry = false; // a line was malformed, out of date or unreadable
};

void site_index::print_lines_of(std::string_view key, lookup_options options, tally &seen,
                                line_target target)
{
    fetcher_.start_spelling();
    std::string_view index = index_.text();
    // Lines whose key is less are passed over: in byte order at most scan_span
    // bytes and a line of them; in disorder a greater key or the end stops it.
    for (std::size_t at = search_start(index, key); at < index.size();) {
        index_line line = read_line(index, at);
        at = line.next;
        int order = line.key.compare(key);
        if (order > 0) {
            break;
        }
        if (order < 0) {
            continue;
        }
        seen.lines = true;
        fetched outcome =
            target == line_target::statement
                ? fetcher_.print_link_at(line.location, key, options.where)
                : fetcher_.print_entry_at(line.location, key, options.raw, options.where);
        seen.printed |= outcome == fetched::printed;
        seen.no_entry |= outcome == fetched::no_entry;
        if (seen.printed && !options.every) {
            break;
        }
    }
}

void site_index::print_spellings(const char *name, lookup_options options, tally &seen,
                                 line_target target)
{
    fetcher_.start_name();
    if (!options.fold_case) {
        print_lines_of(name, options, seen, target);
        return;
    }
    // An entry is printed once whatever its spelling; a statement gives a line
    // for each spelling it names.
    for (const std::string &spelling : spellings(index_.text(), name, true)) {
        if (target == line_target::statement) {
            fetcher_.start_statement_spelling();
        }
        print_lines_of(spelling, options, seen, target);
        if (seen.printed && !options.every) {
            break;
        }
    }
}

void site_index::print_site(const char *site, lookup_options options)
{
    tally seen;
    print_spellings(site, options, seen, line_target::entry);
    if (!seen.printed && (seen.no_entry || !seen.lines)) {
        report("no site entry for %s", site);
    }
}

void site_index::print_links(const char *name, lookup_options options)
{
    tally seen;
    options.every = true;
    print_spellings(name, options, seen, line_target::statement);
    if (!seen.printed && (seen.no_entry || !seen.lines)) {
        warnx("no site links to %s", name);
    }
}

void site_index::list_names(const char *prefix, bool fold_case)
{
    std::string_view index = index_.text();
    std::vector<std::string> starts;
    if (fold_case) {
        starts = spellings(index, prefix, false);
    } else {
        starts.emplace_back(prefix);
    }
    bool any = false;
    // Copied out: the C library is handed no bytes of the mapping, which a
    // SIGBUS may take away (see read_mapped).
    std::string name;
    // The names of each spelling stand together, and the spellings, all of one
    // length, come in index order.
    for (const std::string &start : starts) {
        std::string_view last;
        for (std::size_t at = first_line_from(index, start); at < index.size();) {
            index_line line = read_line(index, at);
            at = line.next;
            if (!line.key.starts_with(start)) {
                break;
            }
            if (!line.key.empty() && line.key != last) {
                name.assign(line.key);
                name += '\n';
                write_output(name);
                any = true;
                last = line.key;
            }
        }
    }
    if (!any) {
        report("no site name begins with %s", prefix);
    }
}
