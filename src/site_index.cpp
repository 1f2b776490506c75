#include "site_index.h"

#include "common.h"
#include "entry_printer.h"
#include "location.h"
#include "map_line.h"
#include "positioned_stream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// One offset text or file name read from the index, terminator included.
constexpr std::size_t field_buffer_size = 8192;

// A read error on the index is fatal; end of file is not an error. The program
// has one thread, so the stream needs no lock for each character.
int next_char(std::FILE *index)
{
    int c = getc_unlocked(index);
    if (c == EOF && std::ferror(index)) {
        fatal_error();
    }
    return c;
}

// A pipe or a directory given as the index reports a size, but its first read
// fails ("Illegal seek", "Is a directory"), and that is reported as a read error.
long index_size(std::FILE *index)
{
    std::fseek(index, 0, SEEK_END);
    long size = std::ftell(index);
    if (size < 0) {
        fatal_error();
    }
    return size;
}

// Whitespace as isspace() has it in the C locale, which the program never leaves.
bool is_space(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool ends_key(int c)
{
    return c == EOF || c == ':' || is_space(c);
}

struct key_read {
    bool line; // false at end of file: no line starts here
    int order; // the key against the site: negative before, 0 equal, positive after
    int end;   // the character that ended the key
};

// Reads the key at the current position, through the character that ends it, and
// compares it with `site` as strcmp would compare the key text. The comparison is
// made while reading, so a key of any length is compared whole and never stored;
// like a C string, the key's text stops at a NUL byte.
key_read read_key(std::FILE *index, const char *site)
{
    const auto *s = reinterpret_cast<const unsigned char *>(site);
    int order = 0;
    bool text_ended = false;
    bool any = false;
    int c;
    // Invariant: while order is 0 and the text has not ended, the key read so far
    // equals the site's prefix before s.
    while (!ends_key(c = next_char(index))) {
        any = true;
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
    return {any || c != EOF, order, c};
}

// Reads through the next newline. False when the index ends first.
bool skip_line(std::FILE *index)
{
    int c;
    while ((c = next_char(index)) != EOF) {
        if (c == '\n') {
            return true;
        }
    }
    return false;
}

// The start of the first line that begins at or after `at` (at least 1); -1 when
// none does.
long line_start_from(std::FILE *index, long at)
{
    std::fseek(index, at - 1, SEEK_SET);
    long position = at - 1;
    int c;
    while ((c = next_char(index)) != EOF) {
        position++;
        if (c == '\n') {
            return position;
        }
    }
    return -1;
}

// Once the range is this small, reading its lines forward costs less than the
// seeks and reads of the probes that would narrow it further.
constexpr long scan_span = 1024;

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
long search_start(std::FILE *index, const char *site)
{
    long lo = 0;
    long hi = index_size(index);
    while (hi - lo > scan_span) {
        long mid = lo + (hi - lo) / 2;
        long line = line_start_from(index, mid);
        key_read key;
        if (line >= 0 && (key = read_key(index, site)).line && key.order < 0) {
            lo = line;
        } else {
            hi = mid;
        }
    }
    return lo;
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
        if (phase != in_name && is_space(c)) {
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
        if (length + 1 < field_buffer_size) {
            buffer[length++] = static_cast<char>(c);
        } else {
            overflow = true;
        }
    }
    buffer[length] = '\0';
    return phase >= after_offset && !overflow;
}

// Map files are opened only if they are regular files, without blocking on a FIFO
// on the way: a device or a FIFO named in the index must not hang or flood a lookup.
file_ptr open_map_file(const char *path, struct stat *st)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE *map = nullptr;
    if (fstat(fd, st) == 0 && S_ISREG(st->st_mode)) {
        // Most entries fit in one read of the buffer.
        static positioned_file file;
        static char buffer[8192];
        map = positioned_stream(fd, &file, buffer, sizeof buffer);
    }
    if (map == nullptr) {
        close(fd);
    }
    return file_ptr(map);
}

// The line at the map file's position, or as much of it as the builder reads as
// one piece.
std::string_view read_map_line(std::FILE *map)
{
    static char line[map_piece_max];
    std::size_t length = 0;
    int c;
    while (length < sizeof line && (c = getc_unlocked(map)) != EOF) {
        line[length++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    return {line, length};
}

void report_miss(const char *site)
{
    std::fprintf(stderr, "no site entry for %s\n", site);
}

void report_bad_format()
{
    std::fprintf(stderr, "%s: warning: bad format in sitecard database\n", progname);
}

// What became of one index line holding the name. Each is reported as it
// happens; whether the name had no entry at all is said once, after its lines.
enum class fetched {
    printed,
    repeated,   // an entry used already, under this spelling or another
    unopenable, // reported; not a sign that the name has no entry
    no_entry,   // malformed, out of date or unreadable: reported
};

// The entries a lookup has used for its name: where each lies, so that lines
// spelling one place differently ("u.x", "./u.x", "MAPS//u.x") give it once.
struct used_entries {
    struct place {
        dev_t device;
        ino_t inode;
        long offset;
    };
    std::vector<place> places;
    // Files that could not be opened have no device and inode: their text.
    std::vector<std::string> unopened;

    bool add(const struct stat &st, long offset)
    {
        for (const place &p : places) {
            if (p.device == st.st_dev && p.inode == st.st_ino && p.offset == offset) {
                return false;
            }
        }
        places.push_back({st.st_dev, st.st_ino, offset});
        return true;
    }
    bool add_unopened(const char *path, long offset)
    {
        std::string key = std::to_string(offset) + " " + path;
        if (std::find(unopened.begin(), unopened.end(), key) != unopened.end()) {
            return false;
        }
        unopened.push_back(std::move(key));
        return true;
    }
};

// Where an index line points: the map file's recorded name and the offset.
struct location {
    long offset = 0;
    char name[field_buffer_size];
};

// Prints the entry that the rest of a matched index line points at, once it is
// sure to be the site's: a name line listing the site must stand at the offset.
fetched fetch_located_entry(std::FILE *index, const char *site, bool raw, used_entries &used)
{
    static location here;
    if (!read_location(index, &here.offset, here.name)) {
        report_bad_format();
        return fetched::no_entry;
    }
    malloc_ptr storage;
    const char *path = map_file_path(here.name, storage);
    struct stat st;
    file_ptr map = open_map_file(path, &st);
    if (!map) {
        if (used.add_unopened(path, here.offset)) {
            std::fprintf(stderr, "%s: Can't open data file %s\n", progname, path);
        }
        return fetched::unopenable;
    }
    if (!used.add(st, here.offset)) {
        return fetched::repeated;
    }
    // Unchecked on purpose: a negative offset leaves the file at its start, where
    // the check below applies as anywhere else. An offset past the end is out of
    // date without a read, however large it is.
    if (here.offset <= st.st_size) {
        std::fseek(map.get(), here.offset, SEEK_SET);
    }
    long start = std::ftell(map.get());
    if (here.offset > st.st_size || !name_line_lists(read_map_line(map.get()), site)) {
        if (std::ferror(map.get())) {
            std::fprintf(stderr, "%s: %s: read error\n", progname, path);
        } else {
            std::fprintf(stderr,
                         "%s: warning: sitecard database out of date: %s is not at offset "
                         "%ld of %s\n",
                         progname, site, here.offset, path);
        }
        return fetched::no_entry;
    }
    std::fseek(map.get(), start, SEEK_SET);
    print_entry(map.get(), raw);
    return fetched::printed;
}

} // namespace

std::FILE *open_index(const char *path)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    // A probe reads a partial line and a key: far less than a disk block.
    static positioned_file file;
    static char buffer[512];
    std::FILE *index = positioned_stream(fd, &file, buffer, sizeof buffer);
    if (index == nullptr) {
        close(fd);
    }
    return index;
}

void find_site(std::FILE *index, const char *site, lookup_options options)
{
    std::fseek(index, search_start(index, site), SEEK_SET);
    used_entries used;
    bool printed = false;
    bool lines = false;
    bool no_entry = false;
    // Lines before the first with the site's key are passed over: in order they
    // start within scan_span bytes, in disorder the end of the index ends the
    // loop. Then the lines with the key follow one another; without -a the first
    // that yields an entry ends the lookup.
    for (;;) {
        key_read key = read_key(index, site);
        if (!key.line || key.order > 0) {
            break;
        }
        if (key.order == 0) {
            lines = true;
            fetched outcome = fetched::no_entry;
            // A key that ends its line has no location to read.
            if (key.end == '\n' || key.end == EOF) {
                report_bad_format();
            } else {
                outcome = fetch_located_entry(index, site, options.raw, used);
            }
            printed |= outcome == fetched::printed;
            no_entry |= outcome == fetched::no_entry;
            if (printed && !options.every) {
                return;
            }
            if (key.end == EOF) {
                break;
            }
            continue;
        }
        if (key.end == EOF || (key.end != '\n' && !skip_line(index))) {
            break;
        }
    }
    if (!printed && (no_entry || !lines)) {
        report_miss(site);
    }
}
