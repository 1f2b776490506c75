#include "map_scanner.h"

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
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Large enough that reading costs few system calls per megabyte.
constexpr std::size_t scan_buffer_size = 1024 * 1024;

// The link lines of the statement being read, at the offset of its first line;
// or of an entry's news lines, at the offset of its name line. A line per
// naming: lookups use a place once, so repeats cost only their lines.
class link_lines final : public link_sink {
  public:
    link_lines(scan_output &output, std::string &refusal) : output_(output), refusal_(refusal)
    {
    }

    // `dropped`: under a refused directive, whose refusal the first name reports.
    void start(off_t offset, std::string_view file_name, bool dropped)
    {
        offset_ = offset;
        file_name_ = file_name;
        dropped_ = dropped;
    }

    void named(std::string_view name, std::string_view) override
    {
        if (dropped_) {
            if (!refusal_.empty()) {
                output_.message(refusal_);
                refusal_.clear();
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
        format_index_line(line_, name, offset_, file_name_);
        output_.link_line(line_);
    }

  private:
    scan_output &output_;
    std::string &refusal_;
    off_t offset_ = 0;
    std::string_view file_name_;
    bool dropped_ = false;
    std::string line_;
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
    news_links(scan_output &output, std::string &refusal) : names_(output, refusal) {}

    // Every line but directives, at `start` in `file`.
    void line(std::string_view line, off_t start, const current_file &file)
    {
        if (is_name_line(line)) {
            names_.start(start - file.base, file.name, !file.indexing);
            in_entry_ = true;
        } else if (in_entry_ && is_news_line(line)) {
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

} // namespace

scan_result scan_map_stream(const map_input &input, scan_output &output)
{
    line_reader reader(input.fd, scan_buffer_size, false);
    // A directive may name the very file being read, whose offsets must then
    // be its byte positions: lookups will open it.
    struct stat input_stat;
    bool regular = fstat(input.fd, &input_stat) == 0 && S_ISREG(input_stat.st_mode);
    off_t position = regular ? std::max<off_t>(lseek(input.fd, 0, SEEK_CUR), 0) : 0;
    current_file file;
    file.name = input.location;
    file.base = position;
    scan_result result;
    std::string index_line;
    statement_reader statement(false);
    link_lines links(output, file.refusal);
    news_links news(output, file.refusal);
    bool in_statement = false;
    // Invariant: `start` and `position` are the input's byte positions of the
    // start and end of `line`, and a line's offset in file.name is start - file.base.
    for (std::string_view line; !(line = reader.next()).empty();) {
        off_t start = position;
        position += static_cast<off_t>(line.size());
        if (input.checkpoints != nullptr && line.back() == '\n') {
            input.checkpoints->line_ended(position);
        }
        // A statement is finished before the line after it is looked at, which
        // may be a directive naming another file.
        if (in_statement && continues_statement(line)) {
            statement.next_line(line, links);
        } else if (in_statement) {
            statement.finish(links);
            in_statement = false;
        }
        std::string_view named;
        if (parse_file_directive(line, &named)) {
            if (input.directive_lines == directives::followed) {
                follow_directive(named, position, input, regular ? &input_stat : nullptr, file);
            }
            news.directive();
            continue;
        }
        // Directives never get here: as statements they would name nobody.
        if (!in_statement && starts_statement(line)) {
            links.start(start - file.base, file.name, !file.indexing);
            statement.first_line(line, links);
            in_statement = true;
        }
        if (!file.indexing && !file.refusal.empty() && is_name_line(line)) {
            output.message(file.refusal);
            file.refusal.clear();
        }
        if (file.indexing && is_name_line(line)) {
            name_reader names(line);
            for (std::string_view name; !(name = names.next()).empty(); result.lines++) {
                format_index_line(index_line, name, start - file.base, file.name);
                output.index_line(index_line);
            }
        }
        news.line(line, start, file);
        if (line.size() > map_line_limit) {
            output.message(file.refusal);
            output.message(warning_line("%.*s has a line >= %d chars",
                                        static_cast<int>(file.name.size()), file.name.data(),
                                        static_cast<int>(map_line_limit) + 1));
            result.failed = true;
            return result;
        }
    }
    if (in_statement) {
        statement.finish(links);
    }
    if (reader.error() != 0) {
        output.message(warning_line("%s: %s", input.name, error_text(reader.error())));
        result.failed = true;
    }
    return result;
}
