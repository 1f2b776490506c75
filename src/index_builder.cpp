#include "index_builder.h"

#include "common.h"
#include "entry_printer.h"
#include "site_index.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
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

// "name\toffset file\n", assembled and written at once: formatting with fprintf
// took a third of the scan. Names are at most name_limit bytes; a file name
// too long for the buffer is written on its own.
void write_index_line(std::string_view name, long offset, std::string_view file_name)
{
    char line[name_limit + 1024];
    char *end = std::copy(name.begin(), name.end(), line);
    *end++ = '\t';
    end = std::to_chars(end, end + 24, offset).ptr;
    *end++ = ' ';
    if (file_name.size() < static_cast<std::size_t>(line + sizeof line - end)) {
        end = std::copy(file_name.begin(), file_name.end(), end);
        *end++ = '\n';
        std::fwrite(line, 1, static_cast<std::size_t>(end - line), index_lines);
        return;
    }
    std::fwrite(line, 1, static_cast<std::size_t>(end - line), index_lines);
    std::fwrite(file_name.data(), 1, file_name.size(), index_lines);
    std::putc('\n', index_lines);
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
        write_index_line(line.substr(start, std::min<std::size_t>(at - start, name_limit)),
                         offset, file_name);
    }
}

// A copy, terminated, of a name that must outlive the line it was read from.
char *copy_name(std::string_view name)
{
    char *copy = allocate(name.size() + 1);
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
    long base = position;
    malloc_ptr directive_name;
    // Invariant: position is the byte position within the input of the end of
    // `line`, and a line's offset in the file named file_name is its own
    // position less base.
    for (std::string_view line; !(line = reader.next()).empty();) {
        long start = position;
        position += static_cast<long>(line.size());
        std::string_view named;
        if (parse_directive(line, &named)) {
            // A file name ends at a NUL byte, as it does for open().
            std::string_view location = strip_maps_prefix(named.substr(0, named.find('\0')));
            directive_name.reset(copy_name(location));
            file_name = {directive_name.get(), location.size()};
            base = regular && names_same_file(directive_name.get(), input_stat) ? 0 : position;
            continue;
        }
        if (is_name_line(line)) {
            write_names(line, start - base, file_name);
        }
        if (line.size() > scan_line_limit) {
            std::fprintf(stderr, "%s: %.*s has a line >= %d chars\n", progname,
                         static_cast<int>(file_name.size()), file_name.data(),
                         static_cast<int>(scan_line_limit) + 1);
            exit_program(1);
        }
    }
}

namespace {

// The new index, until it has been renamed into place. Removed when the process
// ends before that, so that a failed run leaves the old index as it was.
char *temp_index = nullptr;

void discard_temp_index()
{
    if (temp_index != nullptr) {
        unlink(temp_index);
    }
}

[[noreturn]] void fail_on_path(const char *path)
{
    std::fprintf(stderr, "%s: %s: %s\n", progname, path, std::strerror(errno));
    exit_program(1);
}

// A new file beside the index, named after it, open for reading and writing.
int create_beside(const char *index_path, char **path)
{
    std::size_t length = std::strlen(index_path);
    *path = allocate(length + sizeof ".XXXXXX");
    std::memcpy(*path, index_path, length);
    std::memcpy(*path + length, ".XXXXXX", sizeof ".XXXXXX");
    int fd = mkostemp(*path, O_CLOEXEC);
    if (fd < 0) {
        fail_on_path(index_path);
    }
    return fd;
}

// "sort +0 -1 > \"path\"", with a backslash before each character that the
// shell still treats specially inside double quotes.
char *sort_command(const char *path)
{
    static const char head[] = "sort +0 -1 > \"";
    char *command = allocate(2 * std::strlen(path) + 16);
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

// Runs the sort command through the shell with the index lines as its standard
// input, and waits for it; anything but a clean exit ends the run. The lines
// come from a file rather than a pipe because sort sizes its buffer from its
// input: fed through a pipe, it spills a large index into temporary files.
void run_sort(const char *command, int lines)
{
    if (lseek(lines, 0, SEEK_SET) != 0) {
        std::perror(progname);
        exit_program(1);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, lines, 0);
    char shell_name[] = "sh";
    char option[] = "-c";
    char *argv[] = {shell_name, option, const_cast<char *>(command), nullptr};
    pid_t pid;
    int error = posix_spawn(&pid, "/bin/sh", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        errno = error;
        std::perror(progname);
        exit_program(1);
    }
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            std::perror(progname);
            exit_program(1);
        }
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
}

} // namespace

void build_index(const char *index_path, char **operands, int count)
{
    int fd = create_beside(index_path, &temp_index);
    std::atexit(discard_temp_index);
    // The lines file loses its name at once, so that no failure can leave it behind.
    char *lines_path;
    int lines = create_beside(index_path, &lines_path);
    unlink(lines_path);
    std::free(lines_path);
    index_lines = fdopen(lines, "w+");
    if (index_lines == nullptr) {
        std::perror(progname);
        exit_program(1);
    }
    std::setvbuf(index_lines, nullptr, _IOFBF, 1 << 20);

    bool standard_input_taken = false;
    bool any_input = false;
    for (int i = 0; i < count && !std::ferror(index_lines); i++) {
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
    if (std::fflush(index_lines) != 0 || std::ferror(index_lines)) {
        std::perror(progname);
        exit_program(1);
    }
    // Not one map could be read: an empty index would lose every site.
    if (!any_input) {
        exit_program(1);
    }

    // Byte order, whatever the caller's locale: lookups compare with strcmp.
    setenv("LC_ALL", "C", 1);
    malloc_ptr command(sort_command(temp_index));
    run_sort(command.get(), lines);
    std::fclose(index_lines);
    index_lines = nullptr;

    if (fchmod(fd, index_mode(index_path)) != 0 || fsync(fd) != 0) {
        fail_on_path(temp_index);
    }
    if (rename(temp_index, index_path) != 0) {
        fail_on_path(index_path);
    }
    close(fd);
    std::free(temp_index);
    temp_index = nullptr;
    exit_program(0);
}
