#include "map_scanner.h"

#include "common.h"
#include "location.h"
#include "map_line.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <sys/stat.h>

namespace {

// Map input in pieces, as a line read with a limit of map_piece_max characters
// gives them: up to and including a newline, or map_piece_max bytes of a longer
// line. Every byte is counted, NUL bytes included, so that offsets stay byte
// positions. The buffer is on the heap: a small stack must not end a rebuild.
class piece_reader {
  public:
    explicit piece_reader(std::FILE *input) : input_(input), buffer_(allocate(buffer_size)) {}

    // An empty piece means the input has ended, or failed: see read_error().
    std::string_view next()
    {
        if (end_ - start_ < map_piece_max && !at_end_) {
            refill();
        }
        const char *piece = buffer_.get() + start_;
        std::size_t limit = std::min(end_ - start_, map_piece_max);
        const void *newline = std::memchr(piece, '\n', limit);
        std::size_t length =
            newline != nullptr ? static_cast<const char *>(newline) - piece + 1 : limit;
        start_ += length;
        return {piece, length};
    }

    // The errno of a read that failed, or 0.
    int read_error() const { return read_error_; }

  private:
    // Large enough that reading costs few system calls per megabyte.
    static constexpr std::size_t buffer_size = 1024 * 1024;

    void refill()
    {
        char *buffer = buffer_.get();
        std::memmove(buffer, buffer + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
        std::size_t wanted = buffer_size - end_;
        std::size_t got = std::fread(buffer + end_, 1, wanted, input_);
        end_ += got;
        if (got < wanted) {
            if (std::ferror(input_)) {
                read_error_ = errno;
            }
            at_end_ = true;
        }
    }

    std::FILE *input_;
    malloc_ptr buffer_;
    std::size_t start_ = 0;
    std::size_t end_ = 0;
    bool at_end_ = false;
    int read_error_ = 0;
};

bool is_directive_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\n';
}

// A file directive is "file", optional blanks, '{', optional blanks, a name,
// optional blanks, and "}\n" ending the line. Sets *name when the line is one.
bool parse_directive(std::string_view line, std::string_view *name)
{
    if (line.substr(0, 4) != "file") {
        return false;
    }
    std::size_t at = 4;
    auto skip_blanks = [&] {
        while (at < line.size() && is_directive_blank(line[at])) {
            at++;
        }
    };
    skip_blanks();
    if (at == line.size() || line[at] != '{') {
        return false;
    }
    at++;
    skip_blanks();
    if (at == line.size()) {
        return false;
    }
    std::size_t name_start = at;
    while (at < line.size() && !is_directive_blank(line[at]) && line[at] != '}') {
        at++;
    }
    if (at == line.size()) {
        return false;
    }
    *name = line.substr(name_start, at - name_start);
    skip_blanks();
    return line.substr(at) == "}\n";
}

// "name\toffset file\n", assembled and written at once: formatting with fprintf
// took a third of the scan. A file name too long for the buffer is written on
// its own.
void write_index_line(std::FILE *out, std::string_view name, long offset,
                      std::string_view file_name)
{
    char line[name_limit + 1024];
    char *end = std::copy(name.begin(), name.end(), line);
    *end++ = '\t';
    end = std::to_chars(end, end + 24, offset).ptr;
    *end++ = ' ';
    if (file_name.size() < static_cast<std::size_t>(line + sizeof line - end)) {
        end = std::copy(file_name.begin(), file_name.end(), end);
        *end++ = '\n';
        std::fwrite(line, 1, static_cast<std::size_t>(end - line), out);
        return;
    }
    std::fwrite(line, 1, static_cast<std::size_t>(end - line), out);
    std::fwrite(file_name.data(), 1, file_name.size(), out);
    std::putc('\n', out);
}

// Whether a name holds a byte that sorts before the tab after it in its index line.
bool holds_control_byte(std::string_view name)
{
    return std::any_of(name.begin(), name.end(),
                       [](char c) { return static_cast<unsigned char>(c) < '\t'; });
}

// Whether a recorded location name leads lookups to the very file being read.
bool names_same_file(const char *location, const struct stat &input)
{
    malloc_ptr storage;
    struct stat named;
    return stat(map_file_path(location, storage), &named) == 0 &&
           named.st_dev == input.st_dev && named.st_ino == input.st_ino;
}

} // namespace

scan_result scan_map_stream(const map_input &input, std::FILE *index_lines, std::FILE *messages)
{
    piece_reader reader(input.stream);
    // A directive may name the very file being read; its offsets must then stay
    // byte positions of that file, which is what lookups will open.
    struct stat input_stat;
    bool regular = fstat(fileno(input.stream), &input_stat) == 0 && S_ISREG(input_stat.st_mode);
    long position = regular ? std::max(std::ftell(input.stream), 0L) : 0;
    long base = position;
    std::string_view file_name = input.location;
    malloc_ptr directive_name;
    // Name lines under a directive that leads outside the maps directory give no
    // index lines, until a directive that is accepted.
    bool indexing = true;
    scan_result result;
    // Invariant: position is the byte position within the input of the end of
    // `line`, and a line's offset in the file named file_name is its own
    // position less base.
    for (std::string_view line; !(line = reader.next()).empty();) {
        long start = position;
        position += static_cast<long>(line.size());
        std::string_view named;
        if (parse_directive(line, &named)) {
            // A file name ends at a NUL byte, as it does for open().
            named = named.substr(0, named.find('\0'));
            std::string_view location = strip_maps_prefix(named);
            // A file that names itself: the directive is one of its own lines.
            if (location == file_name) {
                continue;
            }
            directive_name.reset(copy_text(location));
            file_name = {directive_name.get(), location.size()};
            if (regular && names_same_file(directive_name.get(), input_stat)) {
                base = 0;
                indexing = true;
            } else {
                base = position;
                indexing = !leaves_maps_dir(location);
                if (!indexing) {
                    std::fprintf(messages,
                                 "%s: file directive outside the maps directory: %.*s\n",
                                 progname, static_cast<int>(named.size()), named.data());
                }
            }
            continue;
        }
        if (indexing && is_name_line(line)) {
            name_reader names(line);
            for (std::string_view name; !(name = names.next()).empty(); result.lines++) {
                write_index_line(index_lines, name, start - base, file_name);
                result.control_bytes |= holds_control_byte(name);
            }
        }
        if (line.size() > map_line_limit) {
            std::fprintf(messages, "%s: %.*s has a line >= %d chars\n", progname,
                         static_cast<int>(file_name.size()), file_name.data(),
                         static_cast<int>(map_line_limit) + 1);
            result.failed = true;
            return result;
        }
    }
    if (reader.read_error() != 0) {
        std::fprintf(messages, "%s: %s: %s\n", progname, input.name,
                     std::strerror(reader.read_error()));
        result.failed = true;
    }
    return result;
}
