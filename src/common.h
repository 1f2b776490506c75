// What every part of sitecard shares: its standard output, checked, and owners
// for what the C library hands out.
#ifndef SITECARD_COMMON_H
#define SITECARD_COMMON_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <unistd.h>

#include "diagnostics.h"

// Standard output. What a run prints goes through these, which keep the errno
// of the first write that fails, taken as it fails: by the time the run checks
// its output, a map file that could not be opened has set errno to its own
// reason.
void write_output(std::string_view text);
void write_output(char c);
// Records errno as standard output's failure unless one is recorded already,
// for a write made otherwise (printf) that failed.
void output_failed();
// When a write to standard output has failed, reports the first failure's
// reason and ends the run with status 1.
void check_output();
// Flushes standard output, then checks it.
void flush_output();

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

#endif
