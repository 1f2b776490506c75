/*
 * Stores lines end to end in heap blocks whose bytes stay put while more are added, so a pointer
 * from add() keeps naming its line. blocks_ holds them in the order added, and by_address_ lists
 * the same blocks by address, so that a pointer can be traced to its block by binary search.
 * shrink() is the exception: it moves the last block's bytes.
 */
#include "lookup/line_blocks.h"

#include <algorithm>
#include <cstring>

const char *line_blocks::add(std::string_view line)
{
    if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < line.size()) {
        // Each block as large as what is held, within bounds: a small entry
        // takes little, and a large one few blocks.
        constexpr std::size_t least = 256, most = std::size_t{1} << 20;
        block &b = blocks_.emplace_back();
        // With 1000 bytes held, a 40-byte line that does not fit opens a 1000-byte block; the
        // first gets 256.
        b.capacity = std::max(line.size(), std::clamp(size_, least, most));
        b.data.reset(new char[b.capacity]);
        b.before = size_;
        const auto at =
            std::upper_bound(by_address_.begin(), by_address_.end(), b.data.get(),
                             [&](const char *p, std::size_t i) { return lies_before(p, i); });
        by_address_.insert(at, blocks_.size() - 1);
    }
    block &b = blocks_.back();
    std::memcpy(b.data.get() + b.used, line.data(), line.size());
    b.used += line.size();
    size_ += line.size();
    return b.data.get() + b.used - line.size();
}

void line_blocks::shrink()
{
    if (blocks_.empty() || blocks_.back().used == blocks_.back().capacity) {
        return;
    }
    block &b = blocks_.back();
    std::unique_ptr<char[]> data(new char[b.used]);
    std::memcpy(data.get(), b.data.get(), b.used);
    b.data = std::move(data);
    b.capacity = b.used;
    // The last block has a new address, so its place may change.
    std::sort(by_address_.begin(), by_address_.end(), [&](std::size_t i, std::size_t j) {
        return lies_before(blocks_[i].data.get(), j);
    });
}

// Capacity is not compared, so shrink() does not change the result.
bool line_blocks::operator==(const line_blocks &other) const
{
    // The same lines make the same blocks.
    return size_ == other.size_ && blocks_.size() == other.blocks_.size() &&
           std::equal(blocks_.begin(), blocks_.end(), other.blocks_.begin(),
                      [](const block &a, const block &b) {
                          return a.used == b.used &&
                                 std::memcmp(a.data.get(), b.data.get(), a.used) == 0;
                      });
}
