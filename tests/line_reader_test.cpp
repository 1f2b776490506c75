// The one reader of lines: what it hands out is what a plain read at its
// position would give, a line or line_max bytes of one at a time.
#include "line_reader.h"

#include "test_util.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

// The rest of the input as the reader hands it out, each piece after a '|'.
std::string pieces(line_reader &reader)
{
    std::string all;
    for (std::string_view piece; !(piece = reader.next()).empty();) {
        all.append("|").append(piece);
    }
    return all;
}

TEST(line_reader, seeks_and_reads_as_plain_reads_would)
{
    scratch_dir dir;
    std::string text;
    for (int i = 0; i < 4000; i++) {
        text += "line " + std::to_string(i) + "\n";
    }
    write_file(dir / "f", text);
    int fd = open((dir / "f").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    line_reader reader(fd, line_max, true);
    EXPECT_EQ(reader.next(), "line 0\n");
    EXPECT_EQ(reader.position(), 7);
    // Inside what the buffer holds, behind it, far past it, and back again.
    for (off_t at : {off_t{14}, off_t{3}, off_t{0}, off_t{8191}, off_t{8192}, off_t{20000},
                     off_t{5}, static_cast<off_t>(text.size()) - 3}) {
        reader.seek(at);
        EXPECT_EQ(reader.position(), at);
        std::string_view line = reader.next();
        std::size_t newline = text.find('\n', static_cast<std::size_t>(at));
        EXPECT_EQ(line, text.substr(static_cast<std::size_t>(at), newline + 1 - at)) << at;
    }
    reader.seek(static_cast<off_t>(text.size()) + 50);
    EXPECT_TRUE(reader.next().empty());
    EXPECT_EQ(reader.error(), 0);

    // What lies past the limit it was given is not read.
    line_reader capped(fd, line_max, true, 25);
    EXPECT_EQ(pieces(capped), "|line 0\n|line 1\n|line 2\n|line");
    close(fd);
}

TEST(line_reader, long_lines_in_pieces_nuls_counted)
{
    scratch_dir dir;
    const std::string longest(line_max * 2 + 10, 'x');
    const std::string text = std::string("a\0b\n", 4) + longest + "\nend";
    write_file(dir / "f", text);
    int fd = open((dir / "f").c_str(), O_RDONLY);
    line_reader reader(fd, line_max, true);
    EXPECT_EQ(reader.next(), std::string_view("a\0b\n", 4));
    EXPECT_EQ(reader.next().size(), line_max);
    EXPECT_EQ(reader.next().size(), line_max);
    EXPECT_EQ(reader.next(), std::string(10, 'x') + "\n");
    EXPECT_EQ(reader.next(), "end");
    EXPECT_EQ(reader.position(), static_cast<off_t>(text.size()));
    close(fd);
}

// next_line() hands out whole lines; of a longer one as much of its start as
// asked, kept while the rest is passed over through a buffer no larger than a line.
TEST(line_reader, whole_lines_or_the_start_of_a_longer_one)
{
    struct {
        std::string line;
        bool whole;
        bool ended;
    } cases[] = {
        {std::string("a\0b\n", 4), true, true},
        {std::string(line_max - 1, 'y') + "\n", true, true},
        {std::string(line_max * 3 + 10, 'x') + "\n", false, true},
        {std::string(line_max, 'z') + "\n", false, true},
        {"\n", true, true},
        {std::string(line_max + 5, 'w'), false, false},
    };
    scratch_dir dir;
    std::string text;
    for (const auto &c : cases) {
        text += c.line;
    }
    write_file(dir / "f", text);
    int fd = open((dir / "f").c_str(), O_RDONLY);
    line_reader reader(fd, line_max, true);
    for (std::size_t most : {line_max, line_max * 2 + 3, line_max * 5}) {
        reader.seek(0);
        off_t at = 0;
        for (const auto &c : cases) {
            input_line line = reader.next_line(most);
            EXPECT_EQ(line.text, std::string_view(c.line).substr(0, most)) << at;
            EXPECT_EQ(line.whole, c.whole) << at;
            EXPECT_EQ(line.ended, c.ended) << at;
            at += static_cast<off_t>(c.line.size());
            EXPECT_EQ(reader.position(), at);
        }
        EXPECT_TRUE(reader.next_line().text.empty());
    }
    EXPECT_FALSE(reader.failed());
    close(fd);
}

// line_start_from() goes through the newline, however far, or stops at its
// limit, and leaves the reader where it says.
TEST(line_reader, line_start_from_through_the_newline_or_to_the_limit)
{
    scratch_dir dir;
    const off_t x = 6;                      // where the long line starts
    const off_t end = x + line_max * 3 + 1; // and the line after it
    const std::string text = "ab\ncd\n" + std::string(line_max * 3, 'x') + "\nend";
    write_file(dir / "f", text);
    int fd = open((dir / "f").c_str(), O_RDONLY);
    line_reader reader(fd, 512, true);
    const off_t piece = line_max;
    const off_t none = std::numeric_limits<off_t>::max();
    const struct {
        off_t at, limit, start;
    } cases[] = {
        {0, none, 0},
        {1, 2, 2},
        {1, none, 3},
        {3, none, 3},
        {x + 1, x + piece, x + piece},
        {x + piece + 1, x + 2 * piece, x + 2 * piece},
        {x + 1, none, end},
        {end + 1, none, static_cast<off_t>(text.size())},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(reader.line_start_from(c.at, c.limit), c.start) << c.at << " " << c.limit;
        EXPECT_EQ(reader.position(), c.start) << c.at << " " << c.limit;
    }
    close(fd);
}

// seek() within what the buffer holds reads nothing; reread() reads the file
// again, as it is now.
TEST(line_reader, reread_reads_what_the_file_holds_now)
{
    scratch_dir dir;
    write_file(dir / "f", "one\ntwo\n");
    int fd = open((dir / "f").c_str(), O_RDONLY);
    line_reader reader(fd, line_max, true);
    EXPECT_EQ(reader.next_line().text, "one\n");
    write_file(dir / "f", "ONE\nTWO\n");
    reader.seek(4);
    EXPECT_EQ(reader.next_line().text, "two\n");
    reader.reread(4);
    EXPECT_EQ(reader.next_line().text, "TWO\n");
    close(fd);
}

// A pipe hands over what has been written so far; the reader waits for whole
// lines and counts every byte in order.
TEST(line_reader, a_pipe_read_in_order)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::thread writer([&] {
        for (const char *part : {"first li", "ne\nsec", "ond\n", "last"}) {
            ASSERT_GT(write(ends[1], part, std::char_traits<char>::length(part)), 0);
            usleep(2000);
        }
        close(ends[1]);
    });
    line_reader reader(ends[0], line_max, false);
    EXPECT_EQ(pieces(reader), "|first line\n|second\n|last");
    EXPECT_EQ(reader.error(), 0);
    writer.join();
    close(ends[0]);
}

// A failed read is an error, not an end: the reader says which.
TEST(line_reader, a_failed_read_is_an_error_not_an_end)
{
    scratch_dir dir;
    write_file(dir / "f", "text\n");
    int fd = open((dir / "f").c_str(), O_WRONLY);
    line_reader reader(fd, line_max, true);
    EXPECT_TRUE(reader.next().empty());
    EXPECT_EQ(reader.error(), EBADF);
    EXPECT_TRUE(reader.failed());
    close(fd);
}

// A file that ends before the limit it was read to has shrunk; one that ends
// at it, or a reader given no limit, has not.
TEST(line_reader, a_file_shorter_than_its_limit_has_shrunk)
{
    scratch_dir dir;
    write_file(dir / "f", "one\ntwo");
    int fd = open((dir / "f").c_str(), O_RDONLY);
    for (auto [limit, shrunk] : {std::pair<off_t, bool>{7, false}, {20, true}, {4, false}}) {
        line_reader reader(fd, line_max, true, limit);
        while (!reader.next_line().text.empty()) {
        }
        EXPECT_EQ(reader.failed(), shrunk) << limit;
        EXPECT_EQ(reader.error(), 0);
    }
    line_reader unlimited(fd, line_max, true);
    while (!unlimited.next_line().text.empty()) {
    }
    EXPECT_FALSE(unlimited.failed());
    close(fd);
}

// Given a path, a read that fails or meets the end before the limit ends the
// run there, naming the path: the caller never sees an end that is none.
TEST(line_reader, given_a_path_a_failed_read_ends_the_run_naming_it)
{
    scratch_dir dir;
    const std::string path = dir / "f";
    std::string text;
    for (int i = 0; i < 4000; i++) {
        text += "line " + std::to_string(i) + "\n";
    }
    write_file(path, text);
    const struct {
        const char *what;
        int flags;
        off_t limit;
        std::string message;
    } cases[] = {
        {"read fails", O_WRONLY, std::numeric_limits<off_t>::max(),
         path + ": " + std::strerror(EBADF)},
        {"cut short", O_RDONLY, static_cast<off_t>(text.size()) + 100,
         path + ": the file shrank while it was read"},
    };
    for (const auto &c : cases) {
        int fd = open(path.c_str(), c.flags);
        ASSERT_GE(fd, 0);
        for (bool whole : {false, true}) {
            line_reader reader(fd, line_max, true, c.limit, path.c_str());
            bool ended = false;
            captured out = capture([&] {
                if (whole) {
                    while (!reader.next_line().text.empty()) {
                    }
                } else {
                    while (!reader.next_lines().empty()) {
                    }
                }
                ended = true;
            });
            EXPECT_FALSE(ended) << c.what;
            EXPECT_EQ(out.exit_status, 1) << c.what;
            EXPECT_EQ(out.err, "sitecard: " + c.message + "\n") << c.what;
        }
        close(fd);
    }
}

} // namespace
