#include "index_builder.h"

#include "common.h"
#include "location.h"
#include "operand_scan.h"
#include "sort_command.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>

namespace {

// The new index, until it has been renamed into place. Removed when the process
// ends before that, so that a failed run leaves the old index as it was.
malloc_ptr temp_index;

void discard_temp_index()
{
    if (temp_index) {
        unlink(temp_index.get());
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
malloc_ptr follow_links(const char *path)
{
    malloc_ptr current = copy_text(path);
    malloc_ptr link = allocate(PATH_MAX);
    for (int hops = 0;; hops++) {
        ssize_t length = readlink(current.get(), link.get(), PATH_MAX);
        if (length < 0) {
            return current;
        }
        if (hops == 40 || length == PATH_MAX) {
            errno = ELOOP;
            fatal_error(path);
        }
        std::string_view target(link.get(), static_cast<std::size_t>(length));
        const char *slash = std::strrchr(current.get(), '/');
        if (target.substr(0, 1) == "/" || slash == nullptr) {
            current = copy_text(target);
        } else {
            current = join_path(
                {current.get(), static_cast<std::size_t>(slash - current.get())}, target);
        }
    }
}

// Temporary files beside the index end in this and six random characters, a
// name nobody gives a file of their own, so that a purge may remove them.
constexpr char temp_suffix[] = ".sitecard-new-XXXXXX";

// A new file beside `path`, named after it, open for reading and writing and
// writable by its owner whatever the umask. Nothing is left behind when that fails.
int create_beside(const char *path, malloc_ptr &created)
{
    std::size_t length = std::strlen(path);
    created = allocate(length + sizeof temp_suffix);
    std::memcpy(created.get(), path, length);
    std::memcpy(created.get() + length, temp_suffix, sizeof temp_suffix);
    // No child is started while it is open without FD_CLOEXEC: mkstemp is as
    // good as mkostemp here, and is everywhere.
    int fd = mkstemp(created.get());
    if (fd < 0) {
        created.reset();
        fatal_error(path);
    }
    if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || fchmod(fd, 0600) != 0) {
        int error = errno;
        unlink(created.get());
        errno = error;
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
    malloc_ptr dir = slash == nullptr ? copy_text(".")
                     : slash == path
                         ? copy_text("/")
                         : copy_text({path, static_cast<std::size_t>(slash - path)});
    int fd = open(dir.get(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0 || fsync(fd) != 0) {
        fatal_error(dir.get());
    }
    close(fd);
}

// While sort writes the new index, what it has written is sent on to the disk,
// so that the fsync that makes the index durable has less left to wait for
// (8 % of a rebuild of 1M sites, bench/README.md). Linux alone can be asked to;
// elsewhere the fsync does it all.
#ifdef SYNC_FILE_RANGE_WRITE
class early_writeback {
  public:
    explicit early_writeback(int fd) : fd_(fd)
    {
        // Without a thread to be had, the fsync does it all.
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error &) {
        }
    }
    ~early_writeback()
    {
        done_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    early_writeback(const early_writeback &) = delete;
    early_writeback &operator=(const early_writeback &) = delete;

  private:
    void run()
    {
        off_t started = 0;
        while (!done_) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            struct stat st;
            if (fstat(fd_, &st) == 0 && st.st_size - started >= (1 << 20)) {
                sync_file_range(fd_, started, st.st_size - started, SYNC_FILE_RANGE_WRITE);
                started = st.st_size;
            }
        }
    }

    int fd_;
    std::atomic<bool> done_ = false;
    std::thread thread_;
};
#else
struct early_writeback {
    explicit early_writeback(int) {}
};
#endif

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
        fatal_error(temp_index.get());
    }
    if (rename(temp_index.get(), target) != 0) {
        fatal_error(target);
    }
    close(out);
    temp_index.reset();
    sync_directory_of(target);
}

} // namespace

void build_index(const char *index_path, std::span<char *const> operands)
{
    open_standard_descriptors();
    malloc_ptr target = follow_links(index_path);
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
        std::atexit(discard_temp_index);
        out = create_beside(target.get(), temp_index);
    }
    // The lines file loses its name at once, so that no failure can leave it
    // behind. Beside a device such as /dev/null there may be no room for it.
    file_ptr index_lines;
    if (replace) {
        malloc_ptr lines_path;
        int fd = create_beside(target.get(), lines_path);
        unlink(lines_path.get());
        index_lines.reset(fdopen(fd, "w+"));
    } else {
        index_lines.reset(std::tmpfile());
    }
    if (!index_lines) {
        fatal_error();
    }
    int lines = fileno(index_lines.get());
    // Lines arrive in large blocks; the C library's own buffer may be a page.
    // The buffer outlives the stream: exit() closes the stream, and unwinding
    // (in the tests) closes it first.
    static char lines_buffer[1 << 16];
    std::setvbuf(index_lines.get(), lines_buffer, _IOFBF, sizeof lines_buffer);

    scan_totals totals = scan_operands(operands, index_lines.get());
    if (std::fflush(index_lines.get()) != 0 || std::ferror(index_lines.get())) {
        fatal_error(index_path);
    }
    // Not one map could be read: each has been reported already.
    if (!totals.any_input) {
        fatal("no map file could be read; index not replaced");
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
    {
        early_writeback writeback(out);
        run_sort(lines, out);
    }
    install_index(out, lines, target.get(), exists ? &old : nullptr);
    exit_program(0);
}
