#include "file_replacement.h"

#include "diagnostics.h"
#include "location.h"
#include "path.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Temporary files not yet installed, for a run ended by exit() or a signal,
// neither of which unwinds. A fixed table, so that a signal handler may read it.
constexpr int max_pending = 4;
const char *volatile pending[max_pending];

void remove_pending_temporaries()
{
    for (const char *temp : pending) {
        if (temp != nullptr) {
            unlink(temp);
        }
    }
}

void add_pending(const char *temp)
{
    static const bool registered = std::atexit(remove_pending_temporaries) == 0;
    (void)registered;
    for (const char *volatile &slot : pending) {
        if (slot == nullptr) {
            slot = temp;
            return;
        }
    }
    errx("more than %d files replaced at once", max_pending);
}

void forget_pending(const char *temp)
{
    for (const char *volatile &slot : pending) {
        if (slot == temp) {
            slot = nullptr;
        }
    }
}

// The file that a shell's redirection to `path` would write: symbolic links
// followed to the end, a relative link taken from the link's own directory.
std::string follow_links(const char *path)
{
    std::string current = path;
    std::string link(256, '\0');
    for (int hops = 0;; hops++) {
        ssize_t length;
        // A target as long as the buffer may have been cut short.
        while ((length = readlink(current.c_str(), link.data(), link.size())) >= 0 &&
               static_cast<std::size_t>(length) == link.size()) {
            link.resize(link.size() * 2);
        }
        if (length < 0) {
            return current;
        }
        if (hops == 40) {
            errc(ELOOP, "%s", path);
        }
        std::string_view target(link.data(), static_cast<std::size_t>(length));
        current = target.substr(0, 1) == "/" || current.find('/') == std::string::npos
                      ? std::string(target)
                      : join_path(directory_of(current), target);
    }
}

// Temporary names end so (mkstemp fills in the X's), as no file of anyone's own
// does, so that a purge may remove them.
constexpr std::string_view temp_suffix = ".sitecard-new-XXXXXX";

long name_max_beside(const std::string &path)
{
    long max = pathconf(directory_of(path).c_str(), _PC_NAME_MAX);
#ifdef NAME_MAX
    return max > 0 ? max : NAME_MAX;
#else
    return max > 0 ? max : 255;
#endif
}

// Beside `path`: its name and the suffix, or the suffix alone where the
// directory's limit on names leaves no room.
std::string temporary_name(const std::string &path)
{
    std::size_t slash = path.rfind('/');
    std::size_t base = slash == std::string::npos ? path.size() : path.size() - slash - 1;
    std::string name = path;
    if (static_cast<long>(base + temp_suffix.size()) > name_max_beside(path)) {
        name.resize(path.size() - base);
    }
    return name += temp_suffix;
}

// The permission bits the new file gets: the old file's, or those of a new file
// under the umask, as a shell's redirection would have left them.
mode_t new_permissions(const struct stat *old)
{
    if (old != nullptr) {
        return old->st_mode & 07777;
    }
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// As much of the old owner and group as the system allows.
void keep_owner(int fd, const struct stat &old)
{
    if (fchown(fd, old.st_uid, old.st_gid) != 0) {
        [[maybe_unused]] int ignored = fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
}

} // namespace

file_replacement::file_replacement(const char *path) : path_(path)
{
    exists_ = stat(path, &old_) == 0;
    if (!exists_ && errno != ENOENT) {
        err("%s", path);
    }
    if (exists_ && S_ISDIR(old_.st_mode)) {
        errc(EISDIR, "%s", path);
    }
    if (exists_ && !S_ISREG(old_.st_mode)) {
        errx("%s: not a regular file; index not replaced", path);
    }
    target_ = follow_links(path);
    // A link the system resolves by other means (/proc/self/fd/N) does not
    // lead to a name the new file could take.
    if (exists_ && !is_same_file(target_.c_str(), old_)) {
        errx("%s: cannot be replaced through this name; index not replaced", path);
    }

    std::string name = temporary_name(target_);
    temp_.reset(new char[name.size() + 1]);
    std::memcpy(temp_.get(), name.c_str(), name.size() + 1);
    add_pending(temp_.get());
    // No child is started while it is open without FD_CLOEXEC: mkstemp is as
    // good as mkostemp here, and is everywhere.
    fd_ = mkstemp(temp_.get());
    if (fd_ < 0) {
        int error = errno;
        forget_pending(temp_.get());
        temp_.reset();
        errc(error, "%s", path);
    }
    // Writable by its owner whatever the umask, until install() sets its bits.
    if (fcntl(fd_, F_SETFD, FD_CLOEXEC) != 0 || fchmod(fd_, 0600) != 0) {
        err("%s", path);
    }
}

file_replacement::~file_replacement()
{
    if (fd_ >= 0) {
        close(fd_);
    }
    if (temp_) {
        forget_pending(temp_.get());
        unlink(temp_.get());
    }
}

bool file_replacement::replaces_same_file(const file_replacement &other) const
{
    if (exists_ || other.exists_) {
        return exists_ && other.exists_ && is_same_file(old_, other.old_);
    }
    // Neither is there yet: one name in one directory.
    std::string_view mine = target_;
    std::string_view theirs = other.target_;
    struct stat directory;
    return mine.substr(mine.rfind('/') + 1) == theirs.substr(theirs.rfind('/') + 1) &&
           stat(directory_of(theirs).c_str(), &directory) == 0 &&
           is_same_file(directory_of(mine).c_str(), directory);
}

void file_replacement::prepare()
{
    if (exists_) {
        keep_owner(fd_, old_);
    }
    if (fchmod(fd_, new_permissions(exists_ ? &old_ : nullptr)) != 0 || fsync(fd_) != 0) {
        err("%s", temp_.get());
    }
    // Opened first: once the new file is in place, a failure can no longer
    // leave the old one.
    directory_path_ = directory_of(target_);
    directory_.reset(open(directory_path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (directory_.get() < 0) {
        err("%s", directory_path_.c_str());
    }
}

void file_replacement::rename_into_place()
{
    if (rename(temp_.get(), target_.c_str()) != 0) {
        err("%s", target_.c_str());
    }
    forget_pending(temp_.get());
    temp_.reset();
    close(fd_);
    fd_ = -1;
}

// A rename is durable only once the directory holding it is on disk.
void file_replacement::sync_directory()
{
    if (fsync(directory_.get()) != 0) {
        errx("%s: %s; the new file is in place but may not survive a crash",
             directory_path_.c_str(), error_text(errno));
    }
}

void file_replacement::install()
{
    install_together({this});
}

void file_replacement::install_together(std::initializer_list<file_replacement *> files)
{
    for (file_replacement *file : files) {
        file->prepare();
    }
    for (file_replacement *file : files) {
        file->rename_into_place();
    }
    for (file_replacement *file : files) {
        file->sync_directory();
    }
}

void abandon_replacements()
{
    remove_pending_temporaries();
}
