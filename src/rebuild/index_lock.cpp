#include "rebuild/index_lock.h"

#include "diagnostics.h"
#include "missing_directory.h"
#include "rebuild/file_replacement.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// As no file of anyone's own is named, so that a purge may remove it.
constexpr std::string_view lock_suffix = ".sitecard-lock";

// The lock's name beside the index, the same however the index's path is
// spelled. An index whose name leaves no room for the suffix gets one made of
// a hash of its name instead (64-bit FNV-1a), so that two such indexes in one
// directory do not take turns by the same lock.
std::string lock_path(const file_replacement &index)
{
    std::string path = index.name_beside(lock_suffix);
    if (!path.ends_with("/" + std::string(lock_suffix)) && path != lock_suffix) {
        return path;
    }
    const std::string target = index.name_beside("");
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (char c : std::string_view(target).substr(target.rfind('/') + 1)) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    char name[40];
    std::snprintf(name, sizeof name, ".%016llx%s", static_cast<unsigned long long>(hash),
                  lock_suffix.data());
    return index.name_beside(name);
}

// Whether a file could not be made for where it was to be, rather than for
// what the run had left (descriptors, memory, space).
bool refuses_files(int error)
{
    return error == ENOENT || error == EACCES || error == EPERM || error == EROFS;
}

} // namespace

index_lock::index_lock(const file_replacement &index, const char *index_operand) : fd_(-1)
{
    std::string path = lock_path(index);
    fd_.reset(open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd_.get() >= 0) {
        // Writable by its owner whatever the umask, or the next run could not
        // take the lock.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd_.get(), (0666 & ~mask) | 0600);
    } else if (errno != EEXIST) {
        // Where no lock can be made, no temporary file could be: named as the
        // index, as that failure is. Where the place itself refuses, a name
        // taken in the configuration directory may have meant the file here.
        int error = errno;
        warnx("%s: %s", index.path(), error_text(error));
        if (refuses_files(error) && !advise_index_here(index_operand) && error == ENOENT) {
            advise_missing_directory(path.c_str());
        }
        exit_program(1);
    } else {
        fd_.reset(open(path.c_str(), O_RDWR | O_CLOEXEC));
        if (fd_.get() < 0) {
            err("%s", path.c_str());
        }
    }
    struct flock whole = {};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (fcntl(fd_.get(), F_SETLK, &whole) != 0) {
        if (errno == EACCES || errno == EAGAIN) {
            errx("%s: another rebuild of this index is running", index.path());
        }
        err("%s", path.c_str());
    }
}
