#include "site_index.h"

#include "common.h"
#include "map_line.h"

#include <algorithm>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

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

} // namespace

bool site_index::open(const char *path)
{
    int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    if (!index_.map(fd, path)) {
        fatal_error();
    }
    return true;
}

void site_index::find_site(const char *site, lookup_options options)
{
    std::string_view index = index_.text();
    std::size_t at = search_start(index, site);
    fetcher_.start_name();
    bool printed = false;
    bool lines = false;
    bool no_entry = false;
    // Lines before the first with the site's key are passed over: in order they
    // start within scan_span bytes, in disorder the end of the index ends the
    // loop. Then the lines with the key follow one another; without -a the first
    // that yields an entry ends the lookup.
    for (;;) {
        key_read key = read_key(index, &at, site);
        if (!key.line || key.order > 0) {
            break;
        }
        if (key.order == 0) {
            lines = true;
            fetched outcome = fetched::no_entry;
            // A key that ends its line has no location to read.
            if (key.end == '\n' || key.end == EOF) {
                std::fprintf(stderr, "%s: warning: bad format in sitecard database\n",
                             progname);
            } else {
                std::size_t end = std::min(index.find('\n', at), index.size());
                outcome = fetcher_.fetch(index.substr(at, end - at), site, options.raw);
                at = end + 1;
            }
            printed |= outcome == fetched::printed;
            no_entry |= outcome == fetched::no_entry;
            if ((printed && !options.every) || at >= index.size()) {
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
    if (!printed && (no_entry || !lines)) {
        std::fprintf(stderr, "no site entry for %s\n", site);
    }
}
