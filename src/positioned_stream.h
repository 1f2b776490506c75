// Read-only streams over a file descriptor whose reads are positioned reads and
// whose seeks cost no system call. A lookup seeks the index once per probe and
// the map file twice; on a plain stream each seek is a system call of its own.
#ifndef SITECARD_POSITIONED_STREAM_H
#define SITECARD_POSITIONED_STREAM_H

#include <cstddef>
#include <cstdio>

// A buffered stream reading `fd` from offset 0 through `buffer`, `buffer_size`
// bytes that must outlast the stream; closing it closes `fd`. On a descriptor that cannot seek,
// such as a pipe, every read fails with "Illegal seek". Null when no memory is left; `fd` is
// then still open.
std::FILE *positioned_stream(int fd, char *buffer, std::size_t buffer_size);

#endif
