// The positioned reader of map files: seeks inside and outside its buffer read
// what a plain read at that offset would.
#include "file_reader.h"
#include "newline_counts.h"

#include "test_util.h"

#include <algorithm>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

namespace {

std::string read_n(file_reader &reader, std::size_t n)
{
    std::string text;
    int c;
    while (text.size() < n && (c = reader.get()) != EOF) {
        text.push_back(static_cast<char>(c));
    }
    return text;
}

TEST(file_reader, seeks_and_reads_as_plain_reads_would)
{
    scratch_dir dir;
    std::string text;
    for (int i = 0; i < 200; i++) {
        text += "line " + std::to_string(i) + "\n";
    }
    write_file(dir / "f", text);
    char buffer[16];
    file_reader reader(open((dir / "f").c_str(), O_RDONLY), buffer);
    EXPECT_EQ(read_n(reader, 10), text.substr(0, 10));
    EXPECT_EQ(reader.tell(), 10);
    for (off_t at : {off_t{12}, off_t{5}, off_t{0}, off_t{16}, off_t{15}, off_t{700}, off_t{33},
                     off_t{1000}, static_cast<off_t>(text.size()) - 3}) {
        reader.seek(at);
        EXPECT_EQ(reader.tell(), at);
        EXPECT_EQ(read_n(reader, 20), text.substr(static_cast<std::size_t>(at), 20)) << at;
    }
    reader.seek(static_cast<off_t>(text.size()) + 50);
    EXPECT_EQ(reader.get(), EOF);
    EXPECT_EQ(reader.error(), 0);

    // Pieces as fgets gives them: through a newline, or as much as fits.
    reader.seek(0);
    char line[5];
    EXPECT_EQ(reader.read_piece(line, sizeof line), 4U);
    EXPECT_STREQ(line, "line");
    EXPECT_EQ(reader.read_piece(line, sizeof line), 3U);
    EXPECT_STREQ(line, " 0\n");

    // What lies past the size it was given is not read, in the buffer or apart.
    file_reader capped(open((dir / "f").c_str(), O_RDONLY), buffer, 25);
    EXPECT_EQ(read_n(capped, 100), text.substr(0, 25));
    char block[64];
    EXPECT_EQ(capped.read_at(20, block), 5);
    EXPECT_EQ(capped.read_at(25, block), 0);
}

// -w numbers an entry's line by the newlines before it, counted eight bytes at a
// time and then byte by byte, forward from the furthest position counted and
// back from checkpoints: every position, asked for in any order, gives what a
// plain count gives, and past the end the newlines of the whole file.
TEST(file_reader, newlines_before_positions_in_any_order)
{
    scratch_dir dir;
    std::string text;
    for (int i = 0; text.size() < 200000; i++) {
        text += std::string(static_cast<std::size_t>(i % 13), 'x') + "\n";
        text += i % 7 == 0 ? "\n\n\n\n\n\n\n\n\n" : "";
        text += i % 11 == 0 ? std::string(1, '\x8a') + "\x0b\x1a" : "";
    }
    write_file(dir / "f", text);
    const std::vector<std::size_t> ascending = {0,
                                                1,
                                                7,
                                                8,
                                                9,
                                                4095,
                                                4096,
                                                4097,
                                                8191,
                                                8192,
                                                65535,
                                                65536,
                                                65543,
                                                131077,
                                                131078,
                                                text.size(),
                                                text.size() + 100};
    std::vector<std::size_t> descending(ascending.rbegin(), ascending.rend());
    std::vector<std::size_t> shuffled = {65543, 8,    131078, 4096, 0,
                                         65543, 4095, 200,    9,    text.size() + 100,
                                         1,     8192, 131077, 4097};
    std::vector<char> block(64 * 1024);
    for (const std::vector<std::size_t> &order : {ascending, descending, shuffled}) {
        char buffer[16];
        file_reader reader(open((dir / "f").c_str(), O_RDONLY), buffer);
        newline_counts newlines;
        for (std::size_t at : order) {
            std::size_t end = std::min(at, text.size());
            EXPECT_EQ(
                newlines.before(reader, static_cast<off_t>(at), block),
                std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(end), '\n'))
                << at << " after " << order[0];
        }
    }
}

TEST(file_reader, a_failed_read_is_an_error_not_an_end)
{
    scratch_dir dir;
    char buffer[16];
    file_reader reader(open(dir.path().c_str(), O_RDONLY), buffer);
    EXPECT_EQ(reader.get(), EOF);
    EXPECT_EQ(reader.error(), EISDIR);
    std::vector<char> block(newline_counts::checkpoint_span);
    file_reader counted(open(dir.path().c_str(), O_RDONLY), buffer);
    EXPECT_EQ(newline_counts().before(counted, 10, block), -1);
    EXPECT_EQ(counted.error(), EISDIR);
}

} // namespace
