// Read-only streams over a file descriptor whose reads are positioned reads and
// whose seeks cost no system call. A lookup seeks the index once per probe and
// the map file twice; on a plain stream each seek is a system call of its own.
#ifndef SITECARD_POSITIONED_STREAM_H
#define SITECARD_POSITIONED_STREAM_H

#include <cstddef>
#include <cstdio>
#include <sys/types.h>

// What a positioned stream keeps of its own: the descriptor and the position.
struct positioned_file {
    int fd;
    off_t position;
};

// A buffered stream reading `fd` from offset 0, keeping its state in `file` and
// reading through `buffer`, `buffer_size` bytes; both must outlast the stream,
// and the program keeps them in static storage, which no exit path leaks.
// Closing the stream closes `fd`. On a descriptor that cannot seek, such as a
// pipe, every read fails with "Illegal seek". Null when no memory is left for
// the stream; `fd` is then still open.
std::FILE *positioned_stream(int fd, positioned_file *file, char *buffer,
                             std::size_t buffer_size);

#endif
