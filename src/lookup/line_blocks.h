// An entry's lines held in blocks that never move, for -H to compare and
// print them by where they start.
#ifndef SITECARD_LINE_BLOCKS_H
#define SITECARD_LINE_BLOCKS_H

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

// Lines added one at a time into blocks that stay where they are: a line's
// start holds while more is added, and growing copies nothing already held.
class line_blocks {
  public:
    // Adds `line` whole in one block, and where it starts there. Lines that
    // each() is to hand out end with their only newline.
    const char *add(std::string_view line);
    // Gives back what the last block has room for beyond its lines.
    void shrink();
    // The lines one at a time, in order.
    class cursor {
      public:
        explicit cursor(const line_blocks &text) : text_(text) {}
        // The next line, ending with its newline; empty after the last.
        std::string_view next()
        {
            for (; block_ < text_.blocks_.size(); ++block_, at_ = 0) {
                const block &b = text_.blocks_[block_];
                if (at_ < b.used) {
                    const std::string_view rest(b.data.get() + at_, b.used - at_);
                    const std::string_view line = rest.substr(0, rest.find('\n') + 1);
                    at_ += line.size();
                    return line;
                }
            }
            return {};
        }

      private:
        const line_blocks &text_;
        std::size_t block_ = 0, at_ = 0;
    };
    // Each line, in order, ending with its newline.
    template <class taker> void each(taker take) const
    {
        cursor lines(*this);
        for (std::string_view line; !(line = lines.next()).empty();) {
            take(line);
        }
    }
    // The bytes added before `at`, a byte of a line held.
    std::size_t position(const char *at) const;
    // Where the byte at `position` is held, one of those added.
    const char *at(std::size_t position) const;
    std::size_t size() const { return size_; }
    bool operator==(const line_blocks &other) const;

  private:
    struct block {
        std::unique_ptr<char[]> data;
        std::size_t used = 0;
        std::size_t capacity = 0;
        std::size_t before = 0; // the bytes of the blocks before it
    };
    std::vector<block> blocks_;
    std::vector<std::size_t> by_address_; // blocks_' indices, by where their bytes lie
    // The order of by_address_; std::less, as the blocks are separate arrays.
    bool lies_before(const char *p, std::size_t block) const
    {
        return std::less<const char *>()(p, blocks_[block].data.get());
    }
    std::size_t size_ = 0;
};

// Inline: -H asks them for every line as it sorts and compares an entry's.
inline std::size_t line_blocks::position(const char *at) const
{
    auto after =
        std::upper_bound(by_address_.begin(), by_address_.end(), at,
                         [&](const char *p, std::size_t i) { return lies_before(p, i); });
    const block &b = blocks_[*(after - 1)];
    return b.before + static_cast<std::size_t>(at - b.data.get());
}

inline const char *line_blocks::at(std::size_t position) const
{
    const auto after =
        std::upper_bound(blocks_.begin(), blocks_.end(), position,
                         [](std::size_t p, const block &b) { return p < b.before; });
    const block &b = *(after - 1);
    return b.data.get() + (position - b.before);
}

#endif
