#include "entry_fetch.h"

#include "common.h"
#include "entry_printer.h"
#include "file_reader.h"
#include "location.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <fcntl.h>
#include <new>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The longest offset text or file name an index line may hold; the builder never
// writes one near it, and cutting a file name would open another file.
constexpr std::size_t field_max = 8191;

bool is_blank(char c)
{
    return c != '\n' && ends_index_key(c) && c != ':';
}

// Reads the offset and the file name of an index line: blanks, the offset text,
// blanks, and the file name up to the end, inner blanks kept. False for a
// malformed line: no offset text, no blank ending it before the line does, or a
// field too long.
bool read_location(std::string_view rest, off_t *offset, std::string &name)
{
    std::size_t at = 0;
    while (at < rest.size() && is_blank(rest[at])) {
        at++;
    }
    std::size_t start = at;
    while (at < rest.size() && !is_blank(rest[at])) {
        at++;
    }
    if (at == start || at == rest.size() || at - start > field_max) {
        return false;
    }
    // strtoimax reads as far as it can, and no further than a NUL byte; off_t
    // is 64 bits wide wherever the program is built.
    std::string text(rest.substr(start, at - start));
    *offset = static_cast<off_t>(std::strtoimax(text.c_str(), nullptr, 10));
    while (at < rest.size() && is_blank(rest[at])) {
        at++;
    }
    if (rest.size() - at > field_max) {
        return false;
    }
    name.assign(rest.substr(at));
    return true;
}

// Map files are opened only if they are regular files, without blocking on a FIFO
// on the way: a device or a FIFO named in the index must not hang or flood a lookup.
int open_map_file(const char *path, struct stat *st)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0 && (fstat(fd, st) != 0 || !S_ISREG(st->st_mode))) {
        close(fd);
        fd = -1;
    }
    return fd;
}

} // namespace

entry_fetcher::entry_fetcher() : buffers_(new (std::nothrow) buffers)
{
    if (!buffers_) {
        errno = ENOMEM;
        fatal_errno();
    }
}

void entry_fetcher::start_name()
{
    used_.clear();
    checked_.clear();
    unopened_.clear();
    map_.reset();
}

void entry_fetcher::start_spelling()
{
    checked_.clear();
}

void warn_bad_format()
{
    warn("warning: bad format in sitecard database");
}

fetched entry_fetcher::fetch(std::string_view location, std::string_view site, bool raw,
                             bool where)
{
    off_t offset = 0;
    if (!read_location(location, &offset, name_)) {
        warn_bad_format();
        return fetched::no_entry;
    }
    std::string storage;
    const char *path = map_file_path(name_.c_str(), storage);
    if (!map_ || map_path_ != path) {
        struct stat st;
        int fd = open_map_file(path, &st);
        if (fd < 0) {
            if (unopened_.insert(std::to_string(offset) + " " + path).second) {
                warn("Can't open data file %s", path);
            }
            return fetched::unopenable;
        }
        map_.reset();
        map_.emplace(fd, buffers_->map);
        map_path_ = path;
        map_status_ = st;
    }
    file_reader &map = *map_;
    const struct stat &st = map_status_;
    place here{st.st_dev, st.st_ino, offset};
    if (used_.contains(here) || !checked_.insert(here).second) {
        return fetched::repeated;
    }
    // A negative offset reads from the start, where the check applies as
    // anywhere else. An offset past the end is out of date without a read,
    // however large it is.
    if (offset <= st.st_size) {
        map.seek(std::max<off_t>(offset, 0));
    }
    off_t start = map.tell();
    bool listed = false;
    if (offset <= st.st_size) {
        std::size_t length = map.read_piece(buffers_->line.data(), buffers_->line.size());
        listed = name_line_lists({buffers_->line.data(), length}, site);
    }
    if (!listed) {
        if (map.error() != 0) {
            warn("%s: read error", path);
            // The next line opens the file afresh.
            map_.reset();
        } else {
            warn("warning: sitecard database out of date: %.*s is not at offset %jd of %s",
                 static_cast<int>(site.size()), site.data(), static_cast<std::intmax_t>(offset),
                 path);
        }
        return fetched::no_entry;
    }
    if (where) {
        counted_file &file = counted_[{st.st_dev, st.st_ino}];
        if (file.size != st.st_size || file.modified != st.st_mtime) {
            file = {st.st_size, st.st_mtime, {}};
        }
        off_t newlines = file.newlines.before(map, start, buffers_->count);
        if (newlines < 0) {
            warn("%s: read error", path);
            map_.reset();
            return fetched::no_entry;
        }
        // On a line of its own, after an entry that ended its file without a newline.
        if (mid_line_) {
            write_output('\n');
        }
        if (std::printf("%s:%lld\n", path, static_cast<long long>(newlines) + 1) < 0) {
            output_failed();
        }
        mid_line_ = false;
    }
    map.seek(start);
    mid_line_ = print_entry(map, raw, mid_line_, buffers_->piece);
    if (map.error() != 0) {
        map_.reset();
    }
    used_.insert(here);
    return fetched::printed;
}
