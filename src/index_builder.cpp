#include "index_builder.h"

#include "common.h"
#include "location.h"
#include "map_scanner.h"
#include "operand_scan.h"
#include "sort_command.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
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
constexpr std::string_view temp_suffix = ".sitecard-new-XXXXXX";

// The longest file name the directory of `path` takes.
long name_max_beside(const char *path)
{
    const char *slash = std::strrchr(path, '/');
    std::string dir = slash == nullptr ? "." : slash == path ? "/" : std::string(path, slash);
    long max = pathconf(dir.c_str(), _PC_NAME_MAX);
#ifdef NAME_MAX
    return max > 0 ? max : NAME_MAX;
#else
    return max > 0 ? max : 255;
#endif
}

// A new file beside `path`, named after it, open for reading and writing and
// writable by its owner whatever the umask. Nothing is left behind when that
// fails. An index whose own name leaves no room for the suffix gets the suffix
// alone, after a dot.
int create_beside(const char *path, malloc_ptr &created)
{
    const char *slash = std::strrchr(path, '/');
    std::string_view base = slash == nullptr ? path : slash + 1;
    std::string name(path);
    if (static_cast<long>(base.size() + temp_suffix.size()) > name_max_beside(path)) {
        name.resize(name.size() - base.size());
        name += '.';
    }
    name += temp_suffix;
    created = copy_text(name);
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

// Puts the sorted lines in `out`, the temporary file, in place of the index at
// `target`, once they are complete and on disk, with the old index's owner,
// group and permissions.
void install_index(int out, std::size_t written, const char *target, const struct stat *old)
{
    struct stat sorted;
    if (fstat(out, &sorted) != 0) {
        fatal_error(target);
    }
    if (static_cast<std::size_t>(sorted.st_size) != written) {
        fatal("sort: wrote %jd of %zu bytes; index not replaced",
              static_cast<std::intmax_t>(sorted.st_size), written);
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

// The index lines on their way to the sort command, gathered into large writes;
// messages go straight to standard error.
class sort_input final : public scan_output {
  public:
    explicit sort_input(sort_command &sort) : sort_(sort), buffer_(new char[size]) {}
    ~sort_input() override = default;
    sort_input(const sort_input &) = delete;
    sort_input &operator=(const sort_input &) = delete;

    void index_line(std::string_view line) override
    {
        if (line.size() > size - used_) {
            flush();
            if (line.size() > size) {
                write_all(line.data(), line.size());
                return;
            }
        }
        std::memcpy(buffer_.get() + used_, line.data(), line.size());
        used_ += line.size();
    }
    void message(std::string_view line) override
    {
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    void flush()
    {
        write_all(buffer_.get(), used_);
        used_ = 0;
    }
    std::size_t written() const { return written_; }

  private:
    static constexpr std::size_t size = 1 << 20;

    void write_all(const char *bytes, std::size_t length)
    {
        while (length > 0) {
            ssize_t done = write(sort_.input(), bytes, length);
            if (done < 0 && errno == EINTR) {
                continue;
            }
            if (done < 0) {
                sort_.input_failed(errno);
            }
            bytes += done;
            length -= static_cast<std::size_t>(done);
            written_ += static_cast<std::size_t>(done);
        }
    }

    sort_command &sort_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    std::size_t written_ = 0;
};

// The file the index at `path` is: the one a path that exists leads to, which
// must be a regular file, or, for a name to create, the file that a shell's
// redirection would create. Anything else is refused before a map is read.
malloc_ptr index_target(const char *path, struct stat &old, bool &exists)
{
    exists = stat(path, &old) == 0;
    if (!exists && errno != ENOENT) {
        fatal_error(path);
    }
    if (exists && S_ISDIR(old.st_mode)) {
        errno = EISDIR;
        fatal_error(path);
    }
    if (exists && !S_ISREG(old.st_mode)) {
        fatal("%s: not a regular file; index not replaced", path);
    }
    malloc_ptr target = follow_links(path);
    // A link the system resolves by other means (/proc/self/fd/N) names no
    // file that could be replaced in its place.
    if (exists && !is_same_file(target.get(), old)) {
        fatal("%s: not a regular file; index not replaced", path);
    }
    return target;
}

} // namespace

void build_index(const char *index_path, std::span<char *const> operands)
{
    open_standard_descriptors();
    struct stat old;
    bool exists;
    malloc_ptr target = index_target(index_path, old, exists);
    // Writes that fail are reported where they happen, not ended by a signal:
    // a sort command gone away, or a file size limit reached.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

    std::atexit(discard_temp_index);
    int out = create_beside(target.get(), temp_index);
    sort_command sort(out, index_path);
    sort_input lines(sort);
    scan_totals totals = scan_operands(operands, lines);
    // Not one map could be read: each has been reported already.
    if (!totals.any_input) {
        fatal("no map file could be read; index not replaced");
    }
    if (totals.lines == 0) {
        fatal("no site names found; index not replaced");
    }
    lines.flush();
    sort.finish();
    install_index(out, lines.written(), target.get(), exists ? &old : nullptr);
    exit_program(0);
}
