#include "rebuild/map_scanner.h"

#include "ascii.h"
#include "connections.h"
#include "diagnostics.h"
#include "index_line.h"
#include "line_checkpoints.h"
#include "line_reader.h"
#include "location.h"
#include "map_line.h"
#include "path.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Large enough that reading costs few system calls per megabyte.
constexpr std::size_t scan_buffer_size = 1024 * 1024;

// Which map file the lines being read are in, and whether they give lines.
struct current_file {
    std::string_view name;      // recorded for its lines
    std::string directive_name; // what `name` views, once a directive named it
    off_t base = 0;             // the input's position of the file's offset 0
    // Under a refused directive nothing gives lines until one is accepted. The
    // refusal is reported at the first name it drops: real maps end with
    // "file {}" and nothing after it, not worth a message every night.
    bool indexing = true;
    std::string refusal;
};

// The link lines of the statement being read, at the offset of its first line;
// or of an entry's news lines, at the offset of its name line. A line per
// naming: lookups use a place once, so repeats cost only their lines.
class link_lines final : public link_sink {
  public:
    // `line_start`: the input's position of the line being read, in `file`.
    link_lines(scan_output &output, current_file &file, const off_t &line_start)
        : output_(output), file_(file), line_start_(line_start)
    {
    }

    // At the line being read. Under a refused directive, whose refusal the
    // first name reports, nothing gives lines.
    void start()
    {
        offset_ = line_start_ - file_.base;
        file_name_ = file_.name;
        dropped_ = !file_.indexing;
        location_ = {};
    }
    void statement_begins() override { start(); }

    void named(std::string_view name, std::string_view) override
    {
        if (dropped_) {
            if (!file_.refusal.empty()) {
                output_.message(file_.refusal);
                file_.refusal.clear();
            }
            return;
        }
        // A name the links index would read back cut short at the ':'.
        if (name.find(':') != std::string_view::npos) {
            output_.message(
                warning_line("%.*s: a name holding ':' cannot stand in the index: %.*s",
                             static_cast<int>(file_name_.size()), file_name_.data(),
                             static_cast<int>(name.size()), name.data()));
            return;
        }
        if (location_.empty()) {
            location_ = text_.at(offset_, file_name_);
        }
        output_.link_line(name, location_);
    }

  private:
    scan_output &output_;
    current_file &file_;
    const off_t &line_start_;
    off_t offset_ = 0;
    std::string_view file_name_;
    bool dropped_ = false;
    location_text text_;
    std::string_view location_; // formatted at the first name
};

bool names_a_directory(std::string_view location)
{
    return location == "." || location.ends_with('/') || location.ends_with("/.");
}

// Whether a recorded location name leads lookups to the very file being read.
bool names_same_file(const std::string &location, const struct stat &input)
{
    std::string storage;
    return is_same_file(map_file_path(location.c_str(), storage), input);
}

// Whether a directive's name, taken in the directory of the operand being read
// (or as it stands when absolute), is that operand: a copy of the maps outside
// the maps directory carries directives naming its files by their own names.
bool names_operand(std::string_view named, const char *operand, const struct stat &input)
{
    if (operand == nullptr) {
        return false;
    }
    std::string path = named.substr(0, 1) == "/" ? std::string(named)
                                                 : join_path(directory_of(operand), named);
    return is_same_file(path.c_str(), input);
}

// What a directive naming `named`, on the line that ends at `position`, makes
// of `file`. `input_stat` is the input's status when it is a regular file.
void follow_directive(std::string_view named, off_t position, const map_input &input,
                      const struct stat *input_stat, current_file &file)
{
    std::string_view location = strip_maps_prefix(named);
    // The file already current: the directive is one of its lines.
    if (location == file.name) {
        return;
    }
    // Tested first: stat() cuts a name at a NUL, so the same-file checks could
    // pass a name the index cannot hold. ".", or a name ending in '/' or "/.",
    // names a directory.
    const bool holdable = index_can_hold(location) && !names_a_directory(location);
    file.refusal.clear();
    file.indexing = true;
    if (holdable && input_stat != nullptr && names_operand(named, input.path, *input_stat)) {
        file.name = input.location;
        file.base = 0;
        return;
    }
    file.directive_name.assign(location);
    file.name = file.directive_name;
    if (holdable && input_stat != nullptr &&
        names_same_file(file.directive_name, *input_stat)) {
        file.base = 0;
        return;
    }
    file.base = position;
    const int length = static_cast<int>(named.size());
    if (!holdable) {
        file.refusal = warning_line("file directive name cannot stand in the index: %.*s",
                                    length, named.data());
        file.indexing = false;
    } else if (leaves_maps_dir(location)) {
        file.refusal = warning_line("file directive outside the maps directory: %.*s", length,
                                    named.data());
        file.indexing = false;
    }
}

// The news links of the entry being read: each name of its news lines, at the
// offset of its name line. A news line before a file's first name line, or
// after a directive, is in no entry, as lookups read entries.
class news_links {
  public:
    news_links(scan_output &output, current_file &file, const off_t &line_start)
        : names_(output, file, line_start)
    {
    }

    // At a name line.
    void entry()
    {
        names_.start();
        in_entry_ = true;
    }
    void news_line(std::string_view line)
    {
        if (in_entry_) {
            name_reader names(line);
            for (std::string_view name; !(name = names.next()).empty();) {
                names_.named(name, {});
            }
        }
    }
    void directive() { in_entry_ = false; }

  private:
    link_lines names_;
    bool in_entry_ = false;
};

// One input's scan, a line at a time.
class stream_scan {
  public:
    stream_scan(const map_input &input, scan_output &output)
        : input_(input), output_(output), links_(output, file_, start_),
          news_(output, file_, start_)
    {
        // A directive may name the very file being read, whose offsets must
        // then be its byte positions: lookups will open it.
        regular_ = fstat(input.fd, &input_stat_) == 0 && S_ISREG(input_stat_.st_mode);
        position_ = regular_ ? std::max<off_t>(lseek(input.fd, 0, SEEK_CUR), 0) : 0;
        file_.name = input.location;
        file_.base = position_;
    }

    // False when the line ends the scan: `result` says why.
    bool line(std::string_view line);
    void finish() { statement_.finish(links_); }

    scan_result result;

  private:
    // Reports a line over map_line_limit, which ends the scan: false.
    bool stop_at_long_line();

    const map_input &input_;
    file_checkpoints *checkpoints_ = input_.checkpoints;
    scan_output &output_;
    struct stat input_stat_;
    bool regular_ = false;
    // The input's byte positions of the start and the end of the line being
    // read; a line's offset in file_.name is its start - file_.base.
    off_t start_ = 0;
    off_t position_ = 0;
    current_file file_;
    location_text location_;
    statement_reader statement_{false};
    link_lines links_;
    news_links news_;
};

bool stream_scan::line(std::string_view line)
{
    start_ = position_;
    position_ += static_cast<off_t>(line.size());
    if (checkpoints_ != nullptr && line.back() == '\n') {
        checkpoints_->line_ended(position_);
    }
    // The statement before the line is finished before the line is looked
    // at, which may be a directive naming another file.
    std::string_view named;
    switch (statement_.line(line, links_)) {
    case statement_line::continued: break;
    case statement_line::first:
        // As a statement a directive names nobody.
        if (parse_file_directive(line, &named)) {
            if (input_.directive_lines == directives::followed) {
                follow_directive(named, position_, input_, regular_ ? &input_stat_ : nullptr,
                                 file_);
            }
            news_.directive();
            return true;
        }
        break;
    case statement_line::outside:
        if (line[0] != '#') {
            break;
        }
        if (is_name_line(line)) {
            if (!file_.indexing && !file_.refusal.empty()) {
                output_.message(file_.refusal);
                file_.refusal.clear();
            }
            if (file_.indexing) {
                std::string_view located = location_.at(start_ - file_.base, file_.name);
                name_reader names(line);
                for (std::string_view name; !(name = names.next()).empty(); result.lines++) {
                    output_.index_line(name, located);
                }
            }
            news_.entry();
        } else if (is_news_line(line)) {
            news_.news_line(line);
        }
        break;
    }
    return line.size() <= map_line_limit || stop_at_long_line();
}

bool stream_scan::stop_at_long_line()
{
    output_.message(file_.refusal);
    output_.message(warning_line("%.*s has a line >= %d chars",
                                 static_cast<int>(file_.name.size()), file_.name.data(),
                                 static_cast<int>(map_line_limit) + 1));
    result.failed = true;
    return false;
}

} // namespace

scan_result scan_map_stream(const map_input &input, scan_output &output)
{
    line_reader reader(input.fd, scan_buffer_size, false);
    stream_scan scan(input, output);
    // The reader's whole lines a buffer at a time, each as next() would hand
    // it out: a longer line's first line_max bytes, which end the scan.
    for (std::string_view lines; !(lines = reader.next_lines()).empty();) {
        const char *end = lines.data() + lines.size();
        for (const char *at = lines.data(); at < end;) {
            const void *newline = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
            const char *next =
                newline != nullptr ? static_cast<const char *>(newline) + 1 : end;
            std::string_view line(at, std::min(static_cast<std::size_t>(next - at), line_max));
            at = next;
            if (!scan.line(line)) {
                return scan.result;
            }
        }
    }
    scan.finish();
    if (reader.error() != 0) {
        output.message(warning_line("%s: %s", input.name, error_text(reader.error())));
        scan.result.failed = true;
    }
    return scan.result;
}
