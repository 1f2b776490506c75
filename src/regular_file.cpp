/*
 * Opens a path for reading only when stat() on the name and then fstat() on the open descriptor
 * both report a regular file, and reduces a stat result to the fields that tell file versions
 * apart.
 */
#include "regular_file.h"

#include "eintr.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

int open_regular_file(const char *path, struct stat *st)
{
    struct stat named;
    if (stat(path, &named) != 0) {
        return -1;
    }
    if (!S_ISREG(named.st_mode)) {
        errno = S_ISDIR(named.st_mode) ? EISDIR : ESPIPE;
        return -1;
    }
    // O_NONBLOCK keeps the open from waiting for a writer if a FIFO has taken the name since
    // stat().
    int fd = retry_on_eintr([&] { return open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) {
        return -1;
    }
    // The name may have been replaced between stat() and open().
    int error = 0;
    if (fstat(fd, st) != 0) {
        error = errno;
    } else if (!S_ISREG(st->st_mode)) {
        error = S_ISDIR(st->st_mode) ? EISDIR : ESPIPE;
    }
    if (error != 0) {
        close(fd);
        // Set after close(), which may change errno itself.
        errno = error;
        return -1;
    }
    return fd;
}

bool is_shortage(int error)
{
    return error == EMFILE || error == ENFILE || error == ENOMEM;
}

file_version version_of(const struct stat &st)
{
#if defined(__APPLE__) || defined(__NetBSD__)
    const struct timespec &modified = st.st_mtimespec;
    const struct timespec &changed = st.st_ctimespec;
#else
    const struct timespec &modified = st.st_mtim;
    const struct timespec &changed = st.st_ctim;
#endif
    // The values are matched to the fields of file_version by position, so both orders must change
    // together.
    return {st.st_dev,        st.st_ino,      st.st_size,     modified.tv_sec,
            modified.tv_nsec, changed.tv_sec, changed.tv_nsec};
}
