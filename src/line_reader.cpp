#include "line_reader.h"

#include "diagnostics.h"
#include "eintr.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <unistd.h>

line_reader::line_reader(int fd, std::size_t buffer_size, bool positioned, off_t limit,
                         const char *path)
    : fd_(fd), size_(std::max(buffer_size, line_max)), block_(buffer_size),
      read_size_(buffer_size), positioned_(positioned), limit_(limit), buffer_(new char[size_]),
      path_(path != nullptr ? path : "")
{
}

std::string_view line_reader::peek()
{
    const char *line;
    std::size_t most;
    const void *newline;
    // A line the buffer holds needs no read.
    for (;;) {
        line = buffer_.get() + start_;
        most = std::min(end_ - start_, line_max);
        newline = std::memchr(line, '\n', most);
        if (newline != nullptr || most == line_max || at_end_) {
            break;
        }
        refill();
    }
    std::size_t length =
        newline != nullptr
            ? static_cast<std::size_t>(static_cast<const char *>(newline) - line) + 1
            : most;
    return {line, length};
}

std::string_view line_reader::next()
{
    std::string_view piece = peek();
    start_ += piece.size();
    return piece;
}

void line_reader::skip(std::size_t bytes)
{
    start_ += std::min(bytes, end_ - start_);
}

off_t line_reader::line_start_from(off_t at, off_t limit, std::size_t expected)
{
    if (at == 0) {
        seek(0, expected);
        return 0;
    }
    seek(at - 1, expected);
    pass_line(limit);
    return std::min(position(), limit);
}

input_line line_reader::next_line(std::size_t most)
{
    std::string_view line = next();
    if (line.size() < line_max || line.back() == '\n') {
        return {line, true, line.ends_with('\n')};
    }
    // Copied out: reading on reuses the buffer, in whole blocks whatever was
    // expected.
    long_.assign(line);
    read_size_ = block_;
    bool ended = false;
    bool last = false; // the piece read last was the line's last
    while (!last && long_.size() < most) {
        std::string_view piece = next();
        ended = piece.ends_with('\n');
        last = ended || piece.size() < line_max;
        long_.append(piece.substr(0, std::min(piece.size(), most - long_.size())));
    }
    if (!last) {
        ended = pass_line(std::numeric_limits<off_t>::max());
    }
    return {long_, false, ended};
}

bool line_reader::pass_line(off_t limit)
{
    for (bool first = true;; first = false) {
        // What a seek expected is the first read's; a line that goes on past
        // it is read on in whole blocks.
        if (!first) {
            read_size_ = block_;
        }
        const char *from = buffer_.get() + start_;
        std::size_t held = end_ - start_;
        if (limit - position() < static_cast<off_t>(held)) {
            held = static_cast<std::size_t>(std::max<off_t>(limit - position(), 0));
        }
        if (const void *newline = std::memchr(from, '\n', held)) {
            start_ += static_cast<std::size_t>(static_cast<const char *>(newline) - from) + 1;
            return true;
        }
        start_ += held;
        if (at_end_ || position() >= limit) {
            return false;
        }
        refill();
    }
}

std::string_view line_reader::next_lines()
{
    if (end_ - start_ < line_max && !at_end_) {
        refill();
    }
    const char *lines = buffer_.get() + start_;
    std::size_t length = end_ - start_;
    // Bytes already searched back through in vain are not searched again: a
    // line of megabytes comes out in pieces, each from the same buffer.
    const off_t end = base_ + static_cast<off_t>(end_);
    if (end == unbroken_end_ && position() >= unbroken_from_) {
        return next();
    }
    while (length > 0 && lines[length - 1] != '\n') {
        length--;
    }
    if (length == 0) {
        unbroken_from_ = position();
        unbroken_end_ = end;
        return next();
    }
    start_ += length;
    return {lines, length};
}

void line_reader::seek(off_t position, std::size_t expected)
{
    if (position >= base_ && position <= base_ + static_cast<off_t>(end_)) {
        start_ = static_cast<std::size_t>(position - base_);
    } else {
        base_ = position;
        start_ = end_ = 0;
        read_size_ = expected > 0 ? expected : block_;
    }
    // What was past the buffer's end may be there to read again.
    at_end_ = error_ != 0;
}

void line_reader::reread(off_t position)
{
    base_ = position;
    start_ = end_ = 0;
    read_size_ = block_;
    at_end_ = error_ != 0;
    if (!at_end_) {
        refill();
    }
}

// Keeps what is left of the buffer and reads after it until the buffer is full
// or the input ends: a pipe may hand over less than was asked for.
void line_reader::refill()
{
    char *buffer = buffer_.get();
    std::memmove(buffer, buffer + start_, end_ - start_);
    base_ += static_cast<off_t>(start_);
    end_ -= start_;
    start_ = 0;
    while (end_ < size_) {
        std::size_t want = size_ - end_;
        ssize_t got;
        if (positioned_) {
            off_t at = base_ + static_cast<off_t>(end_);
            want = std::min(want, read_size_);
            want = static_cast<std::size_t>(
                std::min<off_t>(static_cast<off_t>(want), std::max<off_t>(limit_ - at, 0)));
            got = want == 0
                      ? 0
                      : retry_on_eintr([&] { return pread(fd_, buffer + end_, want, at); });
        } else {
            got = retry_on_eintr([&] { return read(fd_, buffer + end_, want); });
        }
        if (got <= 0) {
            at_end_ = true;
            if (got < 0 ||
                (positioned_ && want != 0 && limit_ != std::numeric_limits<off_t>::max())) {
                fail(got < 0 ? errno : 0);
            }
            return;
        }
        end_ += static_cast<std::size_t>(got);
        // A file, unlike a pipe, hands over all it has at once.
        if (positioned_) {
            return;
        }
    }
}

void line_reader::fail(int error)
{
    error_ = error;
    cut_short_ |= error == 0;
    if (!path_.empty()) {
        end_run_on_failed_read(*this, path_.c_str());
    }
}

void end_run_on_failed_read(const line_reader &reader, const char *path)
{
    if (reader.error() != 0) {
        errc(reader.error(), "%s", path);
    }
    errx("%s: the file shrank while it was read", path);
}
