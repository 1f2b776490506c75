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

// Opens the regular file at `path` for reading and fills `st`; -1 with errno on
// failure. Anything else is not even opened (EISDIR for a directory, ESPIPE
// otherwise): a device or FIFO named as a file must not hang the run or be acted on.
int open_regular_file(const char *path, struct stat *st);

// Short of descriptors or memory: nothing wrong with the file, and skipping it
// would give a result short of it.
bool is_shortage(int error);

#endif
