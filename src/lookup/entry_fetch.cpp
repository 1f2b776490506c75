#include "entry_fetch.h"

#include "diagnostics.h"
#include "entry_printer.h"
#include "file_reader.h"
#include "location.h"
#include "output.h"
#include "regular_file.h"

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

// Offsets past 2 GiB are read and written wherever the program is built.
static_assert(sizeof(off_t) >= 8, "off_t must hold 64-bit offsets (_FILE_OFFSET_BITS=64)");

// Blanks, the offset, blanks, and the file name to the end, inner blanks kept.
// False with no offset, no blank after it, or a field too long.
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
    // strtoimax reads as far as it can, and no further than a NUL byte.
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

// How the reports name the two indexes; "sitecard database" is kept as it is
// because callers may rely on it.
constexpr const char *site_index_text = "sitecard database";
constexpr const char *links_index_text = "sitecard links index";

// A same-size rewrite within one second is told apart only by the nanoseconds.
struct timespec modification_time(const struct stat &st)
{
#if defined(__APPLE__) || defined(__NetBSD__)
    return st.st_mtimespec;
#else
    return st.st_mtim;
#endif
}

} // namespace

entry_fetcher::entry_fetcher() : buffers_(new (std::nothrow) buffers)
{
    if (!buffers_) {
        errc(ENOMEM, nullptr);
    }
}

void entry_fetcher::start_name()
{
    used_.clear();
    checked_.clear();
    unopened_.clear();
    map_.reset();
}

void entry_fetcher::start_statement_spelling()
{
    used_.clear();
    checked_.clear();
}

void entry_fetcher::start_spelling()
{
    checked_.clear();
}

bool entry_fetcher::open_map(const char *path)
{
    if (map_ && map_path_ == path) {
        return true;
    }
    // Closed first: a run short of descriptors still has this one.
    map_.reset();
    struct stat st;
    int fd = open_regular_file(path, &st);
    if (fd < 0) {
        // Not the file's fault: going on would print a name's entries short.
        if (is_shortage(errno)) {
            err("%s", path);
        }
        return false;
    }
    map_.emplace(fd, buffers_->map, st.st_size);
    map_path_ = path;
    map_status_ = st;
    return true;
}

void entry_fetcher::read_failed(const char *path)
{
    warnx("%s: read error", path);
    map_.reset();
}

void entry_fetcher::report_failed_check(const located &at, std::string_view name,
                                        const char *index, const char *not_there)
{
    if (map_->error() != 0) {
        read_failed(at.path);
        return;
    }
    warnx("warning: %s out of date: %.*s is %s offset %jd of %s", index,
          static_cast<int>(name.size()), name.data(), not_there,
          static_cast<std::intmax_t>(at.offset), at.path);
}

std::optional<off_t> entry_fetcher::verify_entry(const located &at, std::string_view site)
{
    file_reader &map = *map_;
    // A negative offset is checked at the start; one past the end is out of
    // date without a read, however large.
    if (at.offset <= map_status_.st_size) {
        map.seek(at.here.offset);
        std::size_t length = map.read_piece(buffers_->line.data(), buffers_->line.size());
        if (name_line_lists({buffers_->line.data(), length}, site)) {
            return at.here.offset;
        }
    }
    report_failed_check(at, site, site_index_text, "not at");
    return std::nullopt;
}

std::optional<off_t> entry_fetcher::line_number(off_t start, const char *path)
{
    const struct stat &st = map_status_;
    counted_file &file = counted_[{st.st_dev, st.st_ino}];
    const struct timespec modified = modification_time(st);
    if (file.size != st.st_size || file.modified != modified.tv_sec ||
        file.modified_ns != modified.tv_nsec) {
        file = {st.st_size, modified.tv_sec, modified.tv_nsec, {}};
    }
    off_t newlines = file.newlines.before(*map_, start, buffers_->count);
    if (newlines < 0) {
        read_failed(path);
        return std::nullopt;
    }
    return newlines + 1;
}

bool entry_fetcher::print_where(off_t start, const char *path)
{
    std::optional<off_t> line = line_number(start, path);
    if (!line) {
        return false;
    }
    // On a line of its own, after an entry that ended its file without a newline.
    if (mid_line_) {
        write_output('\n');
    }
    if (std::printf("%s:%lld\n", path, static_cast<long long>(*line)) < 0) {
        output_failed();
    }
    mid_line_ = false;
    return true;
}

void entry_fetcher::print_from(off_t start, bool raw, const char *path)
{
    map_->seek(start);
    mid_line_ = print_entry(*map_, raw, mid_line_, buffers_->piece);
    // A read error ends the entry as the end of the file would; what was not
    // printed is not passed over in silence.
    if (map_->error() != 0) {
        read_failed(path);
    }
}

std::optional<entry_fetcher::located> entry_fetcher::open_location(std::string_view location,
                                                                   std::string &storage,
                                                                   const char *index,
                                                                   fetched *failure)
{
    off_t offset = 0;
    if (!read_location(location, &offset, name_)) {
        warnx("warning: bad format in %s", index);
        *failure = fetched::no_entry;
        return std::nullopt;
    }
    const char *path = map_file_path(name_.c_str(), storage);
    if (!open_map(path)) {
        if (unopened_.insert(std::to_string(offset) + " " + path).second) {
            warnx("Can't open data file %s", path);
        }
        *failure = fetched::unopenable;
        return std::nullopt;
    }
    return located{
        path, offset, {map_status_.st_dev, map_status_.st_ino, std::max<off_t>(offset, 0)}};
}

std::optional<entry_fetcher::located> entry_fetcher::new_place(std::string_view location,
                                                               std::string &storage,
                                                               const char *index,
                                                               fetched *outcome)
{
    std::optional<located> at = open_location(location, storage, index, outcome);
    // Used only once printed: under -f a place that fails for one spelling
    // ("BETA") may pass for the next ("beta"). Within a spelling, a place
    // checked already would only repeat its report.
    if (at && (used_.contains(at->here) || !checked_.insert(at->here).second)) {
        *outcome = fetched::repeated;
        return std::nullopt;
    }
    return at;
}

fetched entry_fetcher::print_entry_at(std::string_view location, std::string_view site,
                                      bool raw, bool where)
{
    std::string storage;
    fetched outcome;
    std::optional<located> at = new_place(location, storage, site_index_text, &outcome);
    if (!at) {
        return outcome;
    }
    std::optional<off_t> start = verify_entry(*at, site);
    if (!start || (where && !print_where(*start, at->path))) {
        return fetched::no_entry;
    }
    print_from(*start, raw, at->path);
    used_.insert(at->here);
    return fetched::printed;
}

namespace {

// Whether a statement names one name, and the cost it first gives it.
struct name_finder final : link_sink {
    explicit name_finder(std::string_view name, std::string &cost) : wanted(name), cost(cost) {}
    void named(std::string_view name, std::string_view given) override
    {
        if (!found && name == wanted) {
            found = true;
            cost.assign(given);
        }
    }
    std::string_view wanted;
    std::string &cost;
    bool found = false;
};

} // namespace

std::optional<off_t> entry_fetcher::verify_statement(const located &at, std::string_view name)
{
    file_reader &map = *map_;
    name_finder finder(name, link_cost_);
    off_t start = at.here.offset;
    // Only the start of a line starts a statement: a stale offset inside a
    // line must not pass for one.
    if (at.offset <= map_status_.st_size) {
        map.seek(start > 0 ? start - 1 : 0);
        bool line_start = start == 0 || map.get() == '\n';
        char *line = buffers_->line.data();
        const std::size_t size = buffers_->line.size();
        std::size_t length = line_start ? map.read_piece(line, size) : 0;
        // A piece short of a whole line is no line the builder read.
        auto whole = [&] { return line[length - 1] == '\n' || length < size - 1; };
        if (length > 0 && whole() && starts_statement({line, length})) {
            statement_.first_line({line, length}, finder);
            while (!finder.found && (length = map.read_piece(line, size)) > 0 && whole() &&
                   continues_statement({line, length})) {
                statement_.next_line({line, length}, finder);
            }
            if (!finder.found && (length == 0 || whole())) {
                statement_.finish(finder);
            }
        }
    }
    // A failed read may have cut the statement short within a name: what was
    // found is not taken for what the statement names.
    if (finder.found && map.error() == 0) {
        return start;
    }
    report_failed_check(at, name, links_index_text, "not named at");
    return std::nullopt;
}

fetched entry_fetcher::print_link_at(std::string_view location, std::string_view name,
                                     bool where)
{
    std::string storage;
    fetched outcome;
    std::optional<located> at = new_place(location, storage, links_index_text, &outcome);
    if (!at) {
        return outcome;
    }
    std::optional<off_t> start = verify_statement(*at, name);
    if (!start) {
        return fetched::no_entry;
    }
    std::string line;
    line.append(name).append("\t").append(statement_.site()).append("\t").append(link_cost_);
    if (where) {
        std::optional<off_t> number = line_number(*start, at->path);
        if (!number) {
            return fetched::no_entry;
        }
        line.append("\t").append(at->path).append(":").append(std::to_string(*number));
    }
    line += '\n';
    write_output(line);
    used_.insert(at->here);
    return fetched::printed;
}
