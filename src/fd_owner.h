// A file descriptor closed when its owner goes out of scope.
#ifndef SITECARD_FD_OWNER_H
#define SITECARD_FD_OWNER_H

#include <unistd.h>

class fd_owner {
  public:
    explicit fd_owner(int fd = -1) : fd_(fd) {}
    ~fd_owner() { reset(); }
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
