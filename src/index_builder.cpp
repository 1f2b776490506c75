#include "index_builder.h"

#include "common.h"
#include "location.h"
#include "map_scanner.h"
#include "sort_command.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Descriptors 0 to 2 that the caller closed would otherwise be taken by the
// index's own files, and messages would land in them.
void open_standard_descriptors()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd) {
            fatal_error("/dev/null");
        }
    }
}

// The file that a shell's redirection to `path` would write: symbolic links
// followed to the end, a relative link taken from the link's own directory.
char *follow_links(const char *path)
{
    malloc_ptr current(copy_text(path));
    malloc_ptr link(allocate(PATH_MAX));
    for (int hops = 0;; hops++) {
        ssize_t length = readlink(current.get(), link.get(), PATH_MAX);
        if (length < 0) {
            return current.release();
        }
        if (hops == 40 || length == PATH_MAX) {
            errno = ELOOP;
            fatal_error(path);
        }
        std::string_view target(link.get(), static_cast<std::size_t>(length));
        const char *slash = std::strrchr(current.get(), '/');
        if (target.substr(0, 1) == "/" || slash == nullptr) {
            current.reset(copy_text(target));
        } else {
            current.reset(join_path(
                {current.get(), static_cast<std::size_t>(slash - current.get())}, target));
        }
    }
}

// A new file beside `path`, named after it, open for reading and writing and
// writable by its owner whatever the umask.
int create_beside(const char *path, char **created)
{
    std::size_t length = std::strlen(path);
    *created = allocate(length + sizeof ".XXXXXX");
    std::memcpy(*created, path, length);
    std::memcpy(*created + length, ".XXXXXX", sizeof ".XXXXXX");
    int fd = mkostemp(*created, O_CLOEXEC);
    if (fd < 0 || fchmod(fd, 0600) != 0) {
        fatal_error(path);
    }
    return fd;
}

// The permission bits the index gets: the old index's, or those of a new file
// under the umask, as a shell's redirection would have left them.
mode_t index_permissions(const struct stat *old)
{
    if (old != nullptr) {
        return old->st_mode & 07777;
    }
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Owner and group of the old index, or as much of them as the system allows.
void keep_owner(int fd, const struct stat &old)
{
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
        [[maybe_unused]] int ignored = fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
}

// A rename is durable only once the directory holding it is on disk.
void sync_directory_of(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    malloc_ptr dir(slash == nullptr ? copy_text(".")
                   : slash == path  ? copy_text("/")
                                   : copy_text({path, static_cast<std::size_t>(slash - path)}));
    int fd = open(dir.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
        fatal_error(dir.get());
    }
    close(fd);
}

// The location recorded for a map file operand. A relative operand is recorded
// as given only where lookups would find the same file below the maps
// directory; otherwise it is made absolute first.
const char *operand_location(const char *operand, malloc_ptr &storage)
{
    if (operand[0] != '/') {
        malloc_ptr in_maps(join_path(maps_dir, operand));
        struct stat given;
        struct stat found;
        if (stat(operand, &given) == 0 && stat(in_maps.get(), &found) == 0 &&
            given.st_dev == found.st_dev && given.st_ino == found.st_ino) {
            return operand;
        }
        malloc_ptr cwd(getcwd(nullptr, 0));
        if (!cwd) {
            fatal_error("current directory");
        }
        storage.reset(join_path(cwd.get(), operand));
        operand = storage.get();
    }
    // What is stripped is a prefix: the rest of the text is still terminated.
    return strip_maps_prefix(operand).data();
}

// Index lines end at a newline, and lookups skip blanks before a file name.
bool index_can_hold(const char *location)
{
    return std::strchr(location, '\n') == nullptr &&
           !std::isspace(static_cast<unsigned char>(location[0]));
}

struct scan_totals {
    bool any_input = false;
    std::size_t lines = 0;
};

// Every operand in order, its index lines written to `index_lines`.
scan_totals scan_operands(char **operands, int count, std::FILE *index_lines)
{
    scan_totals totals;
    bool standard_input_taken = false;
    for (int i = 0; i < count && !std::ferror(index_lines); i++) {
        const char *operand = operands[i];
        map_input input{nullptr, operand, operand};
        malloc_ptr storage;
        file_ptr opened;
        if (std::strcmp(operand, "-") == 0) {
            if (standard_input_taken) {
                std::fprintf(stderr, "%s: already processed standard input\n", progname);
                continue;
            }
            standard_input_taken = true;
            input = {stdin, "[stdin]", "[stdin]"};
        } else {
            const char *location = operand_location(operand, storage);
            if (!index_can_hold(location)) {
                std::fprintf(stderr, "%s: Can't index %s: its name cannot stand in the index\n",
                             progname, operand);
                continue;
            }
            opened.reset(std::fopen(operand, "r"));
            if (!opened) {
                std::fprintf(stderr, "%s: Can't open %s\n", progname, operand);
                continue;
            }
            input = {opened.get(), operand, location};
        }
        totals.any_input = true;
        totals.lines += scan_map_stream(input, index_lines);
        if (input.stream == stdin) {
            std::fclose(stdin);
        }
    }
    return totals;
}

// Puts the sorted lines in `out`, the temporary file, in place of the index at
// `target`, once they are complete and on disk, with the old index's owner,
// group and permissions.
void install_index(int out, int lines, const char *target, const struct stat *old)
{
    struct stat sorted;
    struct stat unsorted;
    if (fstat(out, &sorted) != 0 || fstat(lines, &unsorted) != 0) {
        fatal_error(target);
    }
    if (sorted.st_size != unsorted.st_size) {
        fatal("sort: wrote %lld of %lld bytes; index not replaced",
              static_cast<long long>(sorted.st_size), static_cast<long long>(unsorted.st_size));
    }
    if (old != nullptr) {
        keep_owner(out, *old);
    }
    if (fchmod(out, index_permissions(old)) != 0 || fsync(out) != 0) {
        fatal_error(temp_index);
    }
    if (rename(temp_index, target) != 0) {
        fatal_error(target);
    }
    close(out);
    std::free(temp_index);
    temp_index = nullptr;
    sync_directory_of(target);
}

} // namespace

void build_index(const char *index_path, char **operands, int count)
{
    open_standard_descriptors();
    malloc_ptr target(follow_links(index_path));
    struct stat old;
    bool exists = stat(target.get(), &old) == 0;
    if (exists && S_ISDIR(old.st_mode)) {
        errno = EISDIR;
        fatal_error(index_path);
    }
    // A device or FIFO as the index gets the sorted lines written into it, as a
    // redirection would; only a regular file is replaced.
    bool replace = !exists || S_ISREG(old.st_mode);

    int out = -1;
    if (replace) {
        out = create_beside(target.get(), &temp_index);
        std::atexit(discard_temp_index);
    }
    // The lines file loses its name at once, so that no failure can leave it behind.
    char *lines_path;
    int lines = create_beside(target.get(), &lines_path);
    unlink(lines_path);
    std::free(lines_path);
    file_ptr index_lines(fdopen(lines, "w+"));
    if (!index_lines) {
        fatal_error();
    }
    std::setvbuf(index_lines.get(), nullptr, _IOFBF, 1 << 20);

    scan_totals totals = scan_operands(operands, count, index_lines.get());
    if (std::fflush(index_lines.get()) != 0 || std::ferror(index_lines.get())) {
        fatal_error(index_path);
    }
    // Not one map could be read: each has been reported already.
    if (!totals.any_input) {
        exit_program(1);
    }
    if (totals.lines == 0) {
        fatal("no site names found; index not replaced");
    }

    if (!replace) {
        out = open(target.get(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (out < 0) {
            fatal_error(index_path);
        }
        run_sort(lines, out);
        exit_program(0);
    }
    run_sort(lines, out);
    install_index(out, lines, target.get(), exists ? &old : nullptr);
    exit_program(0);
}
