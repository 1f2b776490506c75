#include "rebuild/file_replacement.h"

#include "diagnostics.h"
#include "location.h"
#include "path.h"
#include "rebuild/cleanup.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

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

// Beside `path`: its name and `suffix`, or the suffix alone where the
// directory's limit on names leaves no room.
std::string name_beside(const std::string &path, std::string_view suffix)
{
    std::size_t slash = path.rfind('/');
    std::size_t base = slash == std::string::npos ? path.size() : path.size() - slash - 1;
    std::string name = path;
    if (static_cast<long>(base + suffix.size()) > name_max_beside(path)) {
        name.resize(path.size() - base);
    }
    return name += suffix;
}

// A name for mkstemp to fill in, kept where the registry may read it.
std::unique_ptr<char[]> template_copy(const std::string &name)
{
    std::unique_ptr<char[]> copy(new char[name.size() + 1]);
    std::memcpy(copy.get(), name.c_str(), name.size() + 1);
    return copy;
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
    examine();
}

void file_replacement::examine()
{
    const char *path = path_.c_str();
    exists_ = stat(path, &old_) == 0;
    if (!exists_ && errno != ENOENT) {
        err("%s", path);
    }
    if (exists_ && S_ISDIR(old_.st_mode)) {
        errc(EISDIR, "%s", path);
    }
    if (exists_ && !S_ISREG(old_.st_mode)) {
        errx("%s: not a regular file", path);
    }
    target_ = follow_links(path);
    // A link the system resolves by other means (/proc/self/fd/N) does not
    // lead to a name the new file could take.
    if (exists_ && !is_same_file(target_.c_str(), old_)) {
        errx("%s: cannot be replaced through this name", path);
    }
}

void file_replacement::make_temporary()
{
    examine();
    temp_ = template_copy(name_beside(temp_suffix));
    // Registered before mkstemp fills it in: a signal in between removes at
    // worst a name that no other run of this index uses, which its lock sees to.
    cleanup_add_file(temp_.get());
    // No child is started while it is open without FD_CLOEXEC: mkstemp is as
    // good as mkostemp here, and is everywhere.
    fd_ = mkstemp(temp_.get());
    if (fd_ < 0) {
        int error = errno;
        cleanup_forget_file(temp_.get());
        temp_.reset();
        errc(error, "%s", path_.c_str());
    }
    // Writable by its owner whatever the umask, until installed with its bits.
    if (fcntl(fd_, F_SETFD, FD_CLOEXEC) != 0 || fchmod(fd_, 0600) != 0) {
        err("%s", path_.c_str());
    }
}

file_replacement::~file_replacement()
{
    if (fd_ >= 0) {
        close(fd_);
    }
    if (temp_) {
        cleanup_remove_file(temp_.get());
    }
    if (kept_) {
        cleanup_remove_file(kept_.get());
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

std::string file_replacement::name_beside(std::string_view suffix) const
{
    return ::name_beside(target_, suffix);
}

void file_replacement::make_durable()
{
    if (directory_.get() >= 0) {
        return;
    }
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

void file_replacement::start_writeback() const
{
#ifdef SYNC_FILE_RANGE_WRITE
    [[maybe_unused]] int ignored = sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

// A second name for the old file, to rename it back by: mkstemp's name freed
// for link(), which makes no file over another. Without hard links the rebuild
// still goes on, with no way back.
void file_replacement::keep_old()
{
    if (!exists_) {
        return;
    }
    kept_ = template_copy(name_beside(temp_suffix));
    cleanup_add_file(kept_.get());
    int fd = mkstemp(kept_.get());
    if (fd < 0 || close(fd) != 0 || unlink(kept_.get()) != 0 ||
        link(target_.c_str(), kept_.get()) != 0) {
        keep_error_ = errno;
        cleanup_remove_file(kept_.get());
        kept_.reset();
    }
}

bool file_replacement::rename_into_place()
{
    if (rename(temp_.get(), target_.c_str()) != 0) {
        return false;
    }
    cleanup_forget_file(temp_.get());
    temp_.reset();
    close(fd_);
    fd_ = -1;
    return true;
}

// False, with errno set, when the temporary file is still there.
bool file_replacement::remove_temporary()
{
    if (temp_) {
        if (unlink(temp_.get()) != 0 && errno != ENOENT) {
            return false;
        }
        cleanup_forget_file(temp_.get());
        temp_.reset();
    }
    return true;
}

// The old file in its place again, or no file where there was none.
bool file_replacement::put_old_back()
{
    if (keep_error_ != 0) {
        errno = keep_error_;
        return false;
    }
    if (kept_ ? rename(kept_.get(), target_.c_str()) != 0 : unlink(target_.c_str()) != 0) {
        return false;
    }
    if (kept_) {
        cleanup_forget_file(kept_.get());
        kept_.reset();
    }
    fsync(directory_.get());
    return true;
}

// A rename is durable only once the directory holding it is on disk.
void file_replacement::sync_directory()
{
    if (fsync(directory_.get()) != 0) {
        errx("%s: %s; the new file is in place but may not survive a crash",
             directory_path_.c_str(), error_text(errno));
    }
}

void file_replacement::install_together(std::initializer_list<file_replacement *> files)
{
    for (file_replacement *file : files) {
        file->make_durable();
    }
    // Only a file renamed before another may need its old version back.
    for (auto file = files.begin(); file + 1 < files.end(); file++) {
        (*file)->keep_old();
    }
    // No signal between the renames, or while old versions are put back: its
    // handler would stop the run halfway, the new file beside the other old one.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &before);
    for (auto file = files.begin(); file != files.end(); file++) {
        if ((*file)->rename_into_place()) {
            continue;
        }
        int error = errno;
        // Removed now rather than at exit, so that one that cannot be (its
        // directory made immutable, say) is named.
        std::string left;
        for (auto rest = file; rest != files.end(); rest++) {
            std::string temp = (*rest)->temp_ ? (*rest)->temp_.get() : "";
            if (!(*rest)->remove_temporary()) {
                left.append("; ").append(temp).append(" could not be removed: ");
                left.append(error_text(errno));
            }
        }
        if (file == files.begin()) {
            sigprocmask(SIG_SETMASK, &before, nullptr);
            errx("%s: %s%s", (*file)->target_.c_str(), error_text(error), left.c_str());
        }
        int put_back_error = 0;
        std::string still_new; // the files renamed whose old versions stay lost
        for (auto back = file; back != files.begin();) {
            back--;
            if (!(*back)->put_old_back()) {
                put_back_error = put_back_error != 0 ? put_back_error : errno;
                still_new.insert(0, still_new.empty() ? "" : ", ").insert(0, (*back)->target_);
            }
        }
        sigprocmask(SIG_SETMASK, &before, nullptr);
        // The old files back, as after any failure before the renames.
        if (put_back_error == 0) {
            errx("%s: %s; the index and links index are as they were%s",
                 (*file)->target_.c_str(), error_text(error), left.c_str());
        }
        // Not so: the message says where the files stand.
        cleanup_say_at_exit(nullptr);
        std::string failed = error_text(error);
        if (still_new == (*files.begin())->target_) {
            errx("%s: %s; the new index is in place beside the old links index, the old "
                 "index could not be put back: %s%s",
                 (*file)->target_.c_str(), failed.c_str(), error_text(put_back_error),
                 left.c_str());
        }
        errx("%s: %s; the old versions of %s could not be put back, the new ones are in "
             "place: %s%s",
             (*file)->target_.c_str(), failed.c_str(), still_new.c_str(),
             error_text(put_back_error), left.c_str());
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    // What happens from here is said by its own message, if anything fails.
    cleanup_say_at_exit(nullptr);
    for (file_replacement *file : files) {
        if (file->kept_) {
            cleanup_remove_file(file->kept_.get());
            file->kept_.reset();
        }
    }
    for (file_replacement *file : files) {
        file->sync_directory();
    }
}
