#include "newline_counts.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

// Eight bytes at a time: a byte-wise count costs seven instructions a byte, and
// -w counts all that comes before an entry. Each byte of `lanes` counts the
// newlines in its place; a multiplication sums the lanes into the top byte,
// exact while below 256, so at most 31 words a round. No population count,
// which not every processor has.
off_t count_newlines(const char *bytes, std::size_t size)
{
    constexpr std::uint64_t low7 = 0x7f7f7f7f7f7f7f7fULL;
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    off_t count = 0;
    std::size_t at = 0;
    while (size - at >= 8) {
        std::uint64_t lanes = 0;
        for (int words = 0; words < 31 && size - at >= 8; words++, at += 8) {
            std::uint64_t word;
            std::memcpy(&word, bytes + at, 8);
            std::uint64_t x = word ^ (ones * '\n'); // a zero byte where a newline was
            // The high bit of each byte set exactly where x has a zero byte.
            std::uint64_t zero = ~(((x & low7) + low7) | x | low7);
            lanes += zero >> 7;
        }
        count += static_cast<off_t>((lanes * ones) >> 56);
    }
    return count + std::count(bytes + at, bytes + size, '\n');
}

} // namespace

off_t newline_counts::before(file_reader &file, off_t position, std::span<char> block)
{
    if (position < counted_) {
        off_t from = position / checkpoint_span * checkpoint_span;
        off_t newlines = checkpoints_[static_cast<std::size_t>(from / checkpoint_span)];
        std::span<char> part = block.first(static_cast<std::size_t>(position - from));
        // Invariant: newlines counts those before `from`.
        while (!part.empty()) {
            ssize_t got = file.read_at(from, part);
            if (got < 0) {
                return -1;
            }
            if (got == 0) {
                break;
            }
            newlines += count_newlines(part.data(), static_cast<std::size_t>(got));
            from += got;
            part = part.subspan(static_cast<std::size_t>(got));
        }
        return newlines;
    }
    // Invariant: newlines_ counts those before counted_, and checkpoints_ holds
    // every checkpoint up to it.
    while (counted_ < position) {
        std::size_t want = static_cast<std::size_t>(
            std::min<off_t>(position - counted_, static_cast<off_t>(block.size())));
        ssize_t got = file.read_at(counted_, block.first(want));
        if (got < 0) {
            return -1;
        }
        if (got == 0) {
            break;
        }
        const char *bytes = block.data();
        off_t end = counted_ + got;
        while (counted_ < end) {
            off_t next = static_cast<off_t>(checkpoints_.size()) * checkpoint_span;
            off_t upto = std::min(next, end);
            newlines_ += count_newlines(bytes, static_cast<std::size_t>(upto - counted_));
            bytes += upto - counted_;
            counted_ = upto;
            if (counted_ == next) {
                checkpoints_.push_back(newlines_);
            }
        }
    }
    return newlines_;
}
