/*
 * Builds a stdio stream on callbacks that keep the position in the caller's positioned_file, so
 * that pread() leaves the descriptor's own offset alone.
 */
#include "positioned_stream.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

ssize_t read_at_position(void *cookie, char *buffer, std::size_t size)
{
    auto *file = static_cast<positioned_file *>(cookie);
    ssize_t got = pread(file->fd, buffer, size, file->position);
    if (got > 0) {
        // End of file and errors leave the position where it was.
        file->position += got;
    }
    return got;
}

int seek(void *cookie, off64_t *offset, int whence)
{
    auto *file = static_cast<positioned_file *>(cookie);
    off_t base = file->position;
    if (whence == SEEK_SET) {
        base = 0;
    } else if (whence == SEEK_END) {
        struct stat st;
        if (fstat(file->fd, &st) != 0) {
            return -1;
        }
        base = st.st_size;
    }
    // As lseek would have it: a position before the start is refused.
    if (*offset < -base) {
        // From base 100, an offset of -100 reaches 0 and -101 fails here, the position unchanged.
        errno = EINVAL;
        return -1;
    }
    // stdio expects the resulting position back through `offset`.
    file->position = base + *offset;
    *offset = file->position;
    return 0;
}

int close_file(void *cookie)
{
    return close(static_cast<positioned_file *>(cookie)->fd);
}

} // namespace

std::FILE *positioned_stream(int fd, positioned_file *file, char *buffer,
                             std::size_t buffer_size)
{
    *file = {fd, 0};
    std::FILE *stream = fopencookie(file, "r", {read_at_position, nullptr, seek, close_file});
    if (stream != nullptr) {
        // The buffer has to be set before the stream's first read.
        std::setvbuf(stream, buffer, _IOFBF, buffer_size);
    }
    return stream;
}
