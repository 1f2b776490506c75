/*
 * Reads a file through one buffer with pread at a position kept here, so the descriptor's own
 * offset is neither used nor moved. Line pieces, seeks and newline counts share that buffer and
 * cursor, and a failed read is remembered and stops later refills.
 */
#include "file_reader.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

file_reader::~file_reader()
{
    close(fd_);
}

bool file_reader::fill()
{
    if (error_ != 0) {
        return false;
    }
    // The consumed bytes go into base_ before the buffer is emptied, so the position holds even
    // when the read fails or finds the end of the file.
    base_ += static_cast<off_t>(next_);
    next_ = end_ = 0;
    ssize_t got;
    do {
        got = pread(fd_, buffer_.data(), buffer_.size(), base_);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        error_ = errno;
        return false;
    }
    end_ = static_cast<std::size_t>(got);
    return got > 0;
}

std::size_t file_reader::read_piece(char *line, std::size_t size)
{
    std::size_t length = 0;
    int c;
    while (length + 1 < size && (c = get()) != EOF) {
        line[length++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    // Room for this terminator is why size must be at least 1: with 8, at most 7 bytes are taken.
    line[length] = '\0';
    return length;
}

void file_reader::seek(off_t position)
{
    // Within what the buffer holds, the bytes are still good.
    if (position >= base_ && position <= base_ + static_cast<off_t>(end_)) {
        next_ = static_cast<std::size_t>(position - base_);
        return;
    }
    base_ = position;
    next_ = end_ = 0;
}

off_t file_reader::newlines_before(off_t position)
{
    off_t newlines = 0;
    seek(0);
    // Invariant: newlines counts those before tell(), which stays at most position.
    while (tell() < position && (next_ < end_ || fill())) {
        std::size_t take = std::min(end_ - next_, static_cast<std::size_t>(position - tell()));
        newlines += std::count(buffer_.data() + next_, buffer_.data() + next_ + take, '\n');
        next_ += take;
    }
    return newlines;
}
