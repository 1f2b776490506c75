#include "site_index.h"

#include "entry_printer.h"

#include <cctype>
#include <cstdlib>

namespace {

// A read error on the index is fatal; end of file is not an error.
int next_char(std::FILE *index)
{
    int c = getc(index);
    if (c == EOF && std::ferror(index)) {
        std::perror(progname);
        exit_program(1);
    }
    return c;
}

// A stream that cannot seek (a pipe given as the index) has no size and cannot be
// searched; that is reported like a read error. A directory does report a size
// but fails its first read, which says more than a failed seek would.
long index_size(std::FILE *index)
{
    std::fseek(index, 0, SEEK_END);
    long size = std::ftell(index);
    if (size < 0) {
        std::perror(progname);
        exit_program(1);
    }
    return size;
}

bool ends_key(int c)
{
    return c == EOF || c == ':' || std::isspace(c);
}

// Reads the key at the current position, through the character that ends it, and
// compares it with `site` as strcmp would compare the key text: negative when the
// key sorts before the site, zero when equal, positive after. The comparison is
// made while reading, so a key of any length is compared whole and never stored;
// like a C string, the key's text stops at a NUL byte. `*end` gets the character
// that ended the key.
int compare_key(std::FILE *index, const char *site, int *end)
{
    const auto *s = reinterpret_cast<const unsigned char *>(site);
    int order = 0;
    bool text_ended = false;
    int c;
    // Invariant: while order is 0 and the text has not ended, the key read so far
    // equals the site's prefix before s.
    while (!ends_key(c = next_char(index))) {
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
    *end = c;
    return order;
}

// Reads the rest of a matched line: blanks, the offset text, blanks, and the file
// name up to the newline, inner blanks kept. Both fields share `buffer`, the
// offset text first. Returns false for a malformed line: no offset text, no blank
// ending it before the line does, or a field longer than the buffer holds (the
// builder never writes one; cutting a file name would open another file).
bool read_location(std::FILE *index, long *offset, char *buffer)
{
    enum { before_offset, in_offset, after_offset, in_name } phase = before_offset;
    std::size_t length = 0;
    bool overflow = false;
    int c;
    while ((c = next_char(index)) != EOF && c != '\n') {
        if (phase != in_name && std::isspace(c)) {
            if (phase == in_offset) {
                buffer[length] = '\0';
                *offset = std::strtol(buffer, nullptr, 10);
                length = 0;
                phase = after_offset;
            }
            continue;
        }
        if (phase == before_offset) {
            phase = in_offset;
        } else if (phase == after_offset) {
            phase = in_name;
        }
        if (length + 1 < key_buffer_size) {
            buffer[length++] = static_cast<char>(c);
        } else {
            overflow = true;
        }
    }
    buffer[length] = '\0';
    return phase >= after_offset && !overflow;
}

void print_location(std::FILE *index, const char *site)
{
    static char buffer[key_buffer_size];
    long offset = 0;
    if (!read_location(index, &offset, buffer)) {
        std::fprintf(stderr, "%s: warning: bad format in sitecard database\n", progname);
        std::fprintf(stderr, "no site entry for %s\n", site);
        return;
    }
    malloc_ptr storage;
    const char *path = map_file_path(buffer, storage);
    file_ptr map(std::fopen(path, "r"));
    if (!map) {
        std::fprintf(stderr, "%s: Can't open data file %s\n", progname, path);
        return;
    }
    // Unchecked on purpose: a negative offset leaves the file at its start, and
    // one past the end prints an empty entry.
    std::fseek(map.get(), offset, SEEK_SET);
    print_entry(map.get());
}

} // namespace

void find_site(std::FILE *index, const char *site)
{
    long lo = 0;
    long hi = index_size(index);
    // A probe at position p reads the first line that starts after p, or the first
    // line of the file when p is 0. Invariant: if the index holds the site, a probe
    // at some position in [lo, hi] reads a line of it.
    for (;;) {
        // (lo + hi + 1) / 2, without overflow for a size near LONG_MAX (what a
        // directory reports).
        long mid = lo + (hi - lo) / 2 + (hi - lo) % 2;
        std::fseek(index, mid, SEEK_SET);
        if (mid != 0) {
            int c;
            while ((c = next_char(index)) != EOF && c != '\n') {
            }
        }
        int end;
        int order = compare_key(index, site, &end);
        if (order == 0) {
            print_location(index, site);
            return;
        }
        if (lo >= mid) {
            std::fprintf(stderr, "no site entry for %s\n", site);
            return;
        }
        if (end == EOF || order > 0) {
            hi = mid - 1;
        } else {
            lo = mid;
        }
    }
}

std::string_view strip_maps_prefix(std::string_view name)
{
    if (name.size() <= maps_dir.size() || name.substr(0, maps_dir.size()) != maps_dir) {
        return name;
    }
    name.remove_prefix(maps_dir.size());
    while (!name.empty() && name.front() == '/') {
        name.remove_prefix(1);
    }
    return name;
}

const char *map_file_path(const char *recorded, malloc_ptr &storage)
{
    if (recorded[0] == '/') {
        return recorded;
    }
    storage.reset(join_path(maps_dir, recorded));
    return storage.get();
}
