// What every part of sitecard shares: owners for what the C library hands
// out, and the opening of files that must be regular.
#ifndef SITECARD_COMMON_H
#define SITECARD_COMMON_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <unistd.h>

#include "diagnostics.h"

#include <sys/stat.h>

// Owners for what the C library hands out.
struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};
using malloc_ptr = std::unique_ptr<char, free_deleter>;

// Closes a descriptor when it goes out of scope.
class fd_owner {
  public:
    explicit fd_owner(int fd) : fd_(fd) {}
    ~fd_owner()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    fd_owner(const fd_owner &) = delete;
    fd_owner &operator=(const fd_owner &) = delete;
    int get() const { return fd_; }
    // Closes what it holds and takes `fd` instead.
    void reset(int fd = -1)
    {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = fd;
    }

  private:
    int fd_;
};

// Opens the regular file at `path` for reading, without blocking and without
// opening it at all when it is anything else (errno EISDIR for a directory,
// ESPIPE otherwise): a device or FIFO named where a file is expected must not
// hang the run or act on the device. Fills `st`; -1 on failure, errno set.
int open_regular_file(const char *path, struct stat *st);

// Errors that say nothing about the file being opened: the system is short of
// descriptors or memory, and skipping the file would give a result short of it.
bool is_shortage(int error);

#endif
