// A read-only file read through a caller's buffer by positioned reads, so that
// a seek costs no system call.
#ifndef SITECARD_FILE_READER_H
#define SITECARD_FILE_READER_H

#include "fd_owner.h"

#include <cstddef>
#include <cstdio>
#include <limits>
#include <span>
#include <sys/types.h>

class file_reader {
  public:
    // Owns `fd`, read from offset 0 through `buffer` (which must outlive it) and
    // never past `size`: what the file grows by meanwhile, such as the lookup's
    // own output appended to it, is not read.
    file_reader(int fd, std::span<char> buffer, off_t size = std::numeric_limits<off_t>::max())
        : fd_(fd), buffer_(buffer), size_(size)
    {
    }
    file_reader(const file_reader &) = delete;
    file_reader &operator=(const file_reader &) = delete;

    // The next byte, or EOF at the end of the file or after a failed read.
    int get()
    {
        if (next_ == end_ && !fill()) {
            return EOF;
        }
        return static_cast<unsigned char>(buffer_[next_++]);
    }

    // Like fgets: up to `size` - 1 bytes, through a newline, terminated. The
    // number of bytes read; 0 at the end of the file or after a failed read.
    std::size_t read_piece(char *line, std::size_t size);

    // Reads at `position` into `block`, bypassing the buffer: the bytes read, 0
    // at the end of the file, -1 when the read fails (see error()).
    ssize_t read_at(off_t position, std::span<char> block);

    void seek(off_t position);
    off_t tell() const { return base_ + static_cast<off_t>(next_); }
    // The errno of a read that failed, or 0.
    int error() const { return error_; }

  private:
    bool fill();

    fd_owner fd_;
    std::span<char> buffer_;
    off_t size_;
    off_t base_ = 0;       // the file offset of buffer_[0]
    std::size_t next_ = 0; // the next byte of the buffer to hand out
    std::size_t end_ = 0;  // the end of what the buffer holds
    int error_ = 0;
};

#endif
