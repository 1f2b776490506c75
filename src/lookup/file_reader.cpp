/*
 * Hands out bytes from the caller's buffer and refills it with pread at offsets kept here, leaving
 * the descriptor's own position unused.
 */
#include "file_reader.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

bool file_reader::fill()
{
    // A read error is final: once the buffer is used up, get() returns EOF even after a seek.
    if (error_ != 0) {
        return false;
    }
    base_ += static_cast<off_t>(next_);
    next_ = end_ = 0;
    ssize_t got = read_at(base_, buffer_);
    if (got < 0) {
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
    line[length] = '\0';
    return length;
}

void file_reader::seek(off_t position)
{
    // Within what the buffer holds, the bytes are still good.
    if (position >= base_ && position <= base_ + static_cast<off_t>(end_)) {
        // Just past the held bytes, next_ equals end_ and the next get() refills from there.
        next_ = static_cast<std::size_t>(position - base_);
        return;
    }
    base_ = position;
    next_ = end_ = 0;
}

ssize_t file_reader::read_at(off_t position, std::span<char> block)
{
    if (position >= size_) {
        return 0;
    }
    // With size_ 100, a 64-byte block at 90 is cut to 10; the test above keeps the difference
    // positive.
    block = block.first(static_cast<std::size_t>(
        std::min<off_t>(static_cast<off_t>(block.size()), size_ - position)));
    ssize_t got;
    do {
        got = pread(fd_.get(), block.data(), block.size(), position);
    } while (got < 0 && errno == EINTR);
    if (got < 0) {
        error_ = errno;
    }
    return got;
}
