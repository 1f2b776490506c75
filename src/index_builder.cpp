#include "index_builder.h"

#include "common.h"
#include "entry_printer.h"
#include "site_index.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Map input in pieces, as a line read with a limit of scan_piece_max characters
// gives them: up to and including a newline, or scan_piece_max bytes of a longer
// line. Every byte is counted, NUL bytes included, so that offsets stay byte
// positions.
struct piece_reader {
    std::FILE *input;
    std::size_t start = 0;
    std::size_t end = 0;
    bool at_end = false;
    char buffer[64 * 1024];

    explicit piece_reader(std::FILE *in) : input(in) {}

    // An empty piece means the input has ended (a read error ends it too).
    std::string_view next()
    {
        if (end - start < scan_piece_max && !at_end) {
            std::memmove(buffer, buffer + start, end - start);
            end -= start;
            start = 0;
            std::size_t wanted = sizeof buffer - end;
            std::size_t got = std::fread(buffer + end, 1, wanted, input);
            end += got;
            at_end = got < wanted;
        }
        const char *piece = buffer + start;
        std::size_t limit = std::min(end - start, scan_piece_max);
        const void *newline = std::memchr(piece, '\n', limit);
        std::size_t length =
            newline != nullptr ? static_cast<const char *>(newline) - piece + 1 : limit;
        start += length;
        return {piece, length};
    }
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

bool ends_names(char c)
{
    return c == '\n' || c == '\0';
}
bool separates_names(char c)
{
    return c == ' ' || c == '\t' || c == ',';
}

// One index line per name on a name line. The names end at the newline, or at a
// NUL byte as they would in a C string.
void write_names(std::string_view line, long offset, std::string_view file_name)
{
    std::size_t at = 2;
    for (;;) {
        while (at < line.size() && separates_names(line[at])) {
            at++;
        }
        if (at == line.size() || ends_names(line[at])) {
            return;
        }
        std::size_t start = at;
        while (at < line.size() && !separates_names(line[at]) && !ends_names(line[at])) {
            at++;
        }
        int length = static_cast<int>(std::min<std::size_t>(at - start, name_limit));
        std::fprintf(sort_pipe, "%.*s\t%ld %.*s\n", length, line.data() + start, offset,
                     static_cast<int>(file_name.size()), file_name.data());
    }
}

// A copy, terminated, of a name that must outlive the line it was read from.
char *copy_name(std::string_view name)
{
    char *copy = static_cast<char *>(std::malloc(name.size() + 1));
    if (copy == nullptr) {
        std::perror(progname);
        exit_program(1);
    }
    std::memcpy(copy, name.data(), name.size());
    copy[name.size()] = '\0';
    return copy;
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

void scan_map_stream(std::FILE *input, std::string_view file_name)
{
    piece_reader reader(input);
    // A directive may name the very file being read; its offsets must then stay
    // byte positions of that file, which is what lookups will open.
    struct stat input_stat;
    bool regular = fstat(fileno(input), &input_stat) == 0 && S_ISREG(input_stat.st_mode);
    long position = regular ? std::max(std::ftell(input), 0L) : 0;
    malloc_ptr directive_name;
    long offset = 0;
    // Invariant: offset is the byte position of `line` within the file named
    // file_name, and position that of the end of `line` within the input.
    for (std::string_view line; !(line = reader.next()).empty();) {
        position += static_cast<long>(line.size());
        std::string_view named;
        if (parse_directive(line, &named)) {
            std::string_view location = strip_maps_prefix(named);
            directive_name.reset(copy_name(location));
            file_name = {directive_name.get(), location.size()};
            offset =
                regular && names_same_file(directive_name.get(), input_stat) ? position : 0;
            continue;
        }
        if (is_name_line(line)) {
            write_names(line, offset, file_name);
        }
        if (line.size() > scan_line_limit) {
            std::fprintf(stderr, "%s: %.*s has a line >= %d chars\n", progname,
                         static_cast<int>(file_name.size()), file_name.data(),
                         static_cast<int>(scan_line_limit) + 1);
            exit_program(1);
        }
        offset += static_cast<long>(line.size());
    }
}

namespace {

// The new index, until it has been renamed into place. Removed when the process
// ends before that, so that a failed run leaves the old index as it was.
char *temp_index = nullptr;

void discard_temp_index()
{
    // The sort command is let finish first, so that its redirection cannot
    // create the file again once it has been removed.
    if (sort_pipe != nullptr) {
        pclose(sort_pipe);
        sort_pipe = nullptr;
    }
    if (temp_index != nullptr) {
        unlink(temp_index);
    }
}

[[noreturn]] void fail_on_path(const char *path)
{
    std::fprintf(stderr, "%s: %s: %s\n", progname, path, std::strerror(errno));
    exit_program(1);
}

// "sort +0 -1 > \"path\"", with a backslash before each character that the
// shell still treats specially inside double quotes.
char *sort_command(const char *path)
{
    static const char head[] = "sort +0 -1 > \"";
    char *command = static_cast<char *>(std::malloc(2 * std::strlen(path) + 16));
    if (command == nullptr) {
        std::perror(progname);
        exit_program(1);
    }
    char *out = stpcpy(command, head);
    for (const char *p = path; *p != '\0'; p++) {
        if (std::strchr("\"$\\`", *p) != nullptr) {
            *out++ = '\\';
        }
        *out++ = *p;
    }
    *out++ = '"';
    *out = '\0';
    return command;
}

// What the shell's redirection would have given the index: its old permission
// bits, or those of a new file under the umask.
mode_t index_mode(const char *index_path)
{
    struct stat old;
    if (stat(index_path, &old) == 0) {
        return old.st_mode & 07777;
    }
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Waits for the sort command; anything but a clean exit ends the run.
void finish_sort(const char *command)
{
    bool write_failed = std::fflush(sort_pipe) != 0 || std::ferror(sort_pipe);
    int write_error = errno;
    int status = pclose(sort_pipe);
    sort_pipe = nullptr;
    if (status == -1) {
        std::perror(progname);
        exit_program(1);
    }
    if (WIFSIGNALED(status)) {
        std::fprintf(stderr, "%s: %s: killed by signal %d\n", progname, command,
                     WTERMSIG(status));
        exit_program(1);
    }
    if (WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s: %s: exit status %d\n", progname, command,
                     WEXITSTATUS(status));
        exit_program(1);
    }
    if (write_failed) {
        errno = write_error;
        std::perror(progname);
        exit_program(1);
    }
}

} // namespace

void build_index(const char *index_path, char **operands, int count)
{
    std::size_t length = std::strlen(index_path);
    temp_index = static_cast<char *>(std::malloc(length + sizeof ".XXXXXX"));
    if (temp_index == nullptr) {
        std::perror(progname);
        exit_program(1);
    }
    std::memcpy(temp_index, index_path, length);
    std::memcpy(temp_index + length, ".XXXXXX", sizeof ".XXXXXX");
    int fd = mkstemp(temp_index);
    if (fd < 0) {
        fail_on_path(index_path);
    }
    std::atexit(discard_temp_index);

    // Byte order, whatever the caller's locale: lookups compare with strcmp.
    setenv("LC_ALL", "C", 1);
    malloc_ptr command(sort_command(temp_index));
    sort_pipe = popen(command.get(), "w");
    if (sort_pipe == nullptr) {
        std::perror(progname);
        exit_program(1);
    }
    // Set after the sort command has started, so that it keeps the default. A
    // sort command that has gone away then shows in its exit status instead of
    // ending this process silently.
    std::signal(SIGPIPE, SIG_IGN);

    bool standard_input_taken = false;
    bool any_input = false;
    for (int i = 0; i < count && !std::ferror(sort_pipe); i++) {
        const char *operand = operands[i];
        std::FILE *input = nullptr;
        if (std::strcmp(operand, "-") == 0) {
            if (standard_input_taken) {
                std::fprintf(stderr, "%s: already processed standard input\n", progname);
                continue;
            }
            standard_input_taken = true;
            input = stdin;
            operand = "[stdin]";
        } else if ((input = std::fopen(operand, "r")) == nullptr) {
            std::fprintf(stderr, "%s: Can't open %s\n", progname, operand);
            continue;
        }
        any_input = true;
        scan_map_stream(input, strip_maps_prefix(operand));
        std::fclose(input);
    }
    finish_sort(command.get());
    // Not one map could be read: an empty index would lose every site.
    if (!any_input) {
        exit_program(1);
    }
    if (fchmod(fd, index_mode(index_path)) != 0 || fsync(fd) != 0) {
        fail_on_path(temp_index);
    }
    if (rename(temp_index, index_path) != 0) {
        fail_on_path(index_path);
    }
    close(fd);
    temp_index = nullptr;
    exit_program(0);
}
