/*
 * Fills a line_blocks with lines of chosen lengths, keeping the pointer add() returns for each and
 * the sum of the lengths before it. Those two records are then the truth that at(), position(),
 * each(), a cursor and == are held against. The pointers are compared while the last block is as
 * add() left it. After shrink() they are dropped, and the lines are looked up again by position,
 * which stays the same.
 */
#include "lookup/line_blocks.h"

#include <cstddef>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Lines of these lengths (their newline included), each a different letter.
std::vector<std::string> lines_of(const std::vector<std::size_t> &lengths)
{
    std::vector<std::string> lines;
    for (std::size_t n : lengths) {
        std::string line(n - 1, static_cast<char>('a' + lines.size() % 26));
        lines.push_back(line + '\n');
    }
    return lines;
}

struct held_lines {
    const char *name;
    std::vector<std::size_t> lengths;
};

// Every line stays where add() put it, whole, and is found again by its
// position, as more are added, the last block shrunk, and blocks follow one
// another.
TEST(line_blocks, lines_stay_put_and_are_found_by_position)
{
    const held_lines cases[] = {
        {"one short line", {1}},
        {"the first block filled to its last byte", {200, 56, 10}},
        {"a line that does not fit what is left", {200, 100, 3}},
        {"a line longer than a block", {10, 5000, 10, 300}},
        {"many short lines over many blocks", std::vector<std::size_t>(4000, 37)},
        {"lines longer than the largest block", {(std::size_t{1} << 20) + 5, 2, 3 << 20, 7}},
    };
    for (const held_lines &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> lines = lines_of(c.lengths);
        line_blocks text;
        std::vector<const char *> starts;
        std::vector<std::size_t> positions;
        std::size_t size = 0;
        for (const std::string &line : lines) {
            starts.push_back(text.add(line));
            positions.push_back(size);
            size += line.size();
        }
        // Runs only after the last add(), so a line moved by a later one shows up here.
        for (std::size_t i = 0; i < lines.size(); ++i) {
            ASSERT_EQ(std::string_view(starts[i], lines[i].size()), lines[i]) << i;
            EXPECT_EQ(text.at(positions[i]), starts[i]) << i;
        }
        text.shrink();
        ASSERT_EQ(text.size(), size);
        std::vector<std::string> each;
        text.each([&](std::string_view line) { each.emplace_back(line); });
        EXPECT_EQ(each, lines);
        line_blocks::cursor in(text);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string_view line = in.next();
            ASSERT_EQ(line, lines[i]) << i;
            // shrink() moves the last block: its lines are found anew.
            const char *at = text.at(positions[i]);
            EXPECT_EQ(std::string_view(at, lines[i].size()), lines[i]) << i;
            EXPECT_EQ(text.position(at), positions[i]) << i;
            // A line's last byte, its newline, must map back too: for {200, 56, 10} the second
            // line starts at 200 and this asks for 255.
            EXPECT_EQ(text.position(at + lines[i].size() - 1),
                      positions[i] + lines[i].size() - 1)
                << i;
        }
        // An empty view marks the end without doubt, as a stored line has at least its newline.
        EXPECT_TRUE(in.next().empty());

        line_blocks same, other;
        for (const std::string &line : lines) {
            same.add(line);
            other.add(line);
        }
        same.shrink();
        EXPECT_TRUE(same == text);
        // All lines of text and one more: a comparison that stopped at the end of the shorter
        // would call them equal.
        other.add("x\n");
        EXPECT_FALSE(other == text);
    }
}

} // namespace
