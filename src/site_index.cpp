#include "site_index.h"

#include "common.h"
#include "map_line.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

namespace {

// The byte at `at`, or EOF past the end.
int byte_at(std::string_view index, std::size_t at)
{
    return at < index.size() ? static_cast<unsigned char>(index[at]) : EOF;
}

struct key_read {
    bool line; // false at end of file: no line starts here
    int order; // the key against the site: negative before, 0 equal, positive after
    int end;   // the character that ended the key, EOF at the end
};

// Reads the key at `*at`, through the character that ends it, and compares it
// with `site` as strcmp would compare the key text; *at is left after it. Like a
// C string, the key's text stops at a NUL byte.
key_read read_key(std::string_view index, std::size_t *at, const char *site)
{
    const auto *s = reinterpret_cast<const unsigned char *>(site);
    int order = 0;
    bool text_ended = false;
    std::size_t start = *at;
    int c;
    // Invariant: while order is 0 and the text has not ended, the key read so far
    // equals the site's prefix before s.
    while ((c = byte_at(index, *at)) != EOF && !ends_index_key(static_cast<char>(c))) {
        ++*at;
        if (order != 0 || text_ended) {
            continue;
        }
        if (c == '\0') {
            text_ended = true;
        } else if (*s == '\0') {
            order = 1;
        } else if (c != *s) {
            order = c < *s ? -1 : 1;
        } else {
            s++;
        }
    }
    if (order == 0 && *s != '\0') {
        order = -1;
    }
    bool line = *at > start || c != EOF;
    if (c != EOF) {
        ++*at;
    }
    return {line, order, c};
}

// The start of the first line that begins at or after `at` (at least 1), or the
// end of the index when none does.
std::size_t line_start_from(std::string_view index, std::size_t at)
{
    std::size_t newline = index.find('\n', at - 1);
    return newline == std::string_view::npos ? index.size() : newline + 1;
}

// Once the range is this small, reading its lines forward costs less than the
// probes that would narrow it further.
constexpr std::size_t scan_span = 1024;

// The start of a line at or before the first line whose key does not sort before
// `site`, at most scan_span bytes and a line before it in an index in byte order.
//
// Invariant: lo is 0 or the start of a line whose key sorts before the site, and
// the first line that starts at or after hi has a key that does not (or no line
// starts there). At the start lo = 0 and hi = the size, past every line. Each step
// probes the first line starting at or after mid, strictly between lo and hi: a key
// before the site moves lo to that line, at least to mid; any other result moves
// hi to mid. Either bound moves at least halfway, so the loop ends after about
// log2(size / scan_span) probes, whatever the file holds; it ends with hi at most
// lo + scan_span, so that in order the first line with a later key starts within
// scan_span bytes of lo or is the line after those.
std::size_t search_start(std::string_view index, const char *site)
{
    std::size_t lo = 0;
    std::size_t hi = index.size();
    while (hi - lo > scan_span) {
        std::size_t mid = lo + (hi - lo) / 2;
        std::size_t line = line_start_from(index, mid);
        std::size_t at = line;
        key_read key = read_key(index, &at, site);
        if (key.line && key.order < 0) {
            lo = line;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// The key of the line that starts at `at`, as lookups read it: up to the
// character that ends a key, and like a C string no further than a NUL byte.
std::string_view key_at(std::string_view index, std::size_t at)
{
    std::size_t end = at;
    while (end < index.size() && !ends_index_key(index[end]) && index[end] != '\0') {
        end++;
    }
    return index.substr(at, end - at);
}

// The start of the line after the one at `at`, or the end of the index.
std::size_t next_line(std::string_view index, std::size_t at)
{
    std::size_t newline = index.find('\n', at);
    return newline == std::string_view::npos ? index.size() : newline + 1;
}

// The start of the first line whose key does not sort before `text`, in an
// index in byte order; the end of the index when there is none.
std::size_t first_line_from(std::string_view index, const std::string &text)
{
    std::size_t at = search_start(index, text.c_str());
    while (at < index.size() && key_at(index, at) < text) {
        at = next_line(index, at);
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

// The byte of the key of the line at `at` in place `k`, as lookups read keys
// (up to the character that ends a key or a NUL byte); -1 when the key ends
// before it. The key must reach place k - 1.
int key_byte(std::string_view index, std::size_t at, std::size_t k)
{
    if (at + k >= index.size() || ends_index_key(index[at + k]) || index[at + k] == '\0') {
        return -1;
    }
    return static_cast<unsigned char>(index[at + k]);
}

// The start of the line before the one at `at`, which is not the first; at the
// end of the index, the start of its last line.
std::size_t previous_line(std::string_view index, std::size_t at)
{
    std::size_t newline = at < 2 ? std::string_view::npos : index.rfind('\n', at - 2);
    return newline == std::string_view::npos ? 0 : newline + 1;
}

// The lines whose keys begin with one spelling, in an index in byte order: from
// the line that starts at `first` through the one that starts at `last`.
struct key_group {
    std::size_t first;
    std::size_t last;
};

// The first of the lines from `first` through `last` for which `after` holds,
// where it fails for `first` and holds for `last`, and holds from some line on.
// Bisected like search_start, on byte offsets, whatever the lines' lengths.
template <class predicate>
std::size_t first_line_where(std::string_view index, std::size_t first, std::size_t last,
                             predicate after)
{
    // Invariant: `after` fails for the line at lo, and holds for the first line
    // that starts at or after hi.
    std::size_t lo = first;
    std::size_t hi = last;
    while (hi - lo > scan_span) {
        std::size_t mid = lo + (hi - lo) / 2;
        std::size_t line = line_start_from(index, mid);
        if (!after(line)) {
            lo = line;
        } else {
            hi = mid;
        }
    }
    std::size_t at = next_line(index, lo);
    while (!after(at)) {
        at = next_line(index, at);
    }
    return at;
}

// Adds to `groups` the lines of `group`, whose keys share their first k bytes,
// with `next` in place k, if there are any.
void split_group(std::string_view index, key_group group, std::size_t k, int next,
                 std::vector<key_group> &groups)
{
    int lowest = key_byte(index, group.first, k);
    int highest = key_byte(index, group.last, k);
    if (next < lowest || next > highest) {
        return;
    }
    if (lowest < next) {
        group.first = first_line_where(index, group.first, group.last, [&](std::size_t at) {
            return key_byte(index, at, k) >= next;
        });
        if (key_byte(index, group.first, k) != next) {
            return;
        }
    }
    if (highest > next) {
        group.last = previous_line(
            index, first_line_where(index, group.first, group.last, [&](std::size_t at) {
                return key_byte(index, at, k) > next;
            }));
    }
    groups.push_back(group);
}

// The spellings of `text`, ASCII case aside, with which some key of the index
// begins (or, when `whole`, that are a whole key), in byte order. They are found
// a character at a time, each spelling as the group of lines whose keys begin
// with it: the next character splits a group only where its keys differ in it,
// which takes a few probes, and otherwise costs a look at the group's first and
// last keys. So the search costs no more per character the longer the text.
std::vector<std::string> spellings(std::string_view index, std::string_view text, bool whole)
{
    std::vector<key_group> found;
    if (!index.empty()) {
        found.push_back({0, previous_line(index, index.size())});
    }
    for (std::size_t k = 0; k < text.size() && !found.empty(); k++) {
        if (ends_index_key(text[k]) || text[k] == '\0') {
            return {};
        }
        // Upper case sorts before lower case, so the spellings stay in byte order.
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
        if (!whole || key_byte(index, group.first, text.size()) < 0) {
            texts.emplace_back(index.substr(group.first, text.size()));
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

void site_index::fetch_lines(const char *key_text, lookup_options options, tally &seen)
{
    fetcher_.start_spelling();
    std::string_view index = index_.text();
    std::size_t at = search_start(index, key_text);
    // Lines before the first with the key are passed over: in order they start
    // within scan_span bytes, in disorder the end of the index ends the loop.
    // Then the lines with the key follow one another; without -a the first that
    // yields an entry ends the lookup.
    for (;;) {
        key_read key = read_key(index, &at, key_text);
        if (!key.line || key.order > 0) {
            break;
        }
        if (key.order == 0) {
            seen.lines = true;
            fetched outcome = fetched::no_entry;
            // A key that ends its line has no location to read.
            if (key.end == '\n' || key.end == EOF) {
                warn_bad_format();
            } else {
                std::size_t end = std::min(index.find('\n', at), index.size());
                outcome = fetcher_.fetch(index.substr(at, end - at), key_text, options.raw,
                                         options.where);
                at = end + 1;
            }
            seen.printed |= outcome == fetched::printed;
            seen.no_entry |= outcome == fetched::no_entry;
            if ((seen.printed && !options.every) || at >= index.size()) {
                break;
            }
            continue;
        }
        if (key.end == EOF) {
            break;
        }
        if (key.end != '\n') {
            std::size_t newline = index.find('\n', at);
            if (newline == std::string_view::npos) {
                break;
            }
            at = newline + 1;
        }
    }
}

void site_index::find_site(const char *site, lookup_options options)
{
    fetcher_.start_name();
    tally seen;
    if (!options.fold_case) {
        fetch_lines(site, options, seen);
    } else {
        // Every spelling in index order, one entry used once whatever its spelling.
        for (const std::string &spelling : spellings(index_.text(), site, true)) {
            fetch_lines(spelling.c_str(), options, seen);
            if (seen.printed && !options.every) {
                break;
            }
        }
    }
    if (!seen.printed && (seen.no_entry || !seen.lines)) {
        report("no site entry for %s", site);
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
    // Copied out first: the C library is handed no bytes of the mapping, which
    // a SIGBUS may take away (see read_mapped).
    std::string name;
    // The names of one spelling of the prefix stand together, and the spellings,
    // all of one length, come in index order.
    for (const std::string &start : starts) {
        std::string_view last;
        for (std::size_t at = first_line_from(index, start); at < index.size();
             at = next_line(index, at)) {
            std::string_view key = key_at(index, at);
            if (key.substr(0, start.size()) != start) {
                break;
            }
            if (!key.empty() && key != last) {
                name.assign(key);
                name += '\n';
                write_output(name);
                any = true;
                last = key;
            }
        }
    }
    if (!any) {
        report("no site name begins with %s", prefix);
    }
}
