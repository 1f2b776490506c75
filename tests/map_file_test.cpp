// The open map file and -w's line numbers: counted forward from the furthest
// position counted and back from checkpoints, every position, asked for in any
// order, gives what a plain count gives, and past the end the lines of the
// whole file.
#include "lookup/map_file.h"

#include "test_util.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

namespace {

TEST(map_file, line_numbers_of_positions_in_any_order)
{
    scratch_dir dir;
    std::string text;
    for (int i = 0; text.size() < 200000; i++) {
        text += std::string(static_cast<std::size_t>(i % 13), 'x') + "\n";
        text += i % 7 == 0 ? "\n\n\n\n\n\n\n\n\n" : "";
        text += i % 11 == 0 ? std::string(1, '\x8a') + "\x0b\x1a" : "";
        // Lines longer than a reader hands out at once, which come in pieces.
        text += i % 97 == 0 ? std::string(20000, 'y') + "\n" : "";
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
    for (const std::vector<std::size_t> &order : {ascending, descending, shuffled}) {
        map_file map;
        ASSERT_TRUE(map.open((dir / "f").c_str()));
        for (std::size_t at : order) {
            std::size_t end = std::min(at, text.size());
            EXPECT_EQ(map.line_number(static_cast<off_t>(at)),
                      1 + std::count(text.begin(),
                                     text.begin() + static_cast<std::ptrdiff_t>(end), '\n'))
                << at << " after " << order[0];
        }
    }
}

// A file kept open is not opened again, and one that cannot be opened is
// none: the next open starts afresh.
TEST(map_file, opens_regular_files_only)
{
    scratch_dir dir;
    write_file(dir / "f", "#N\ta\n");
    map_file map;
    EXPECT_FALSE(map.open(dir.path().c_str()));
    EXPECT_FALSE(map.open((dir / "none").c_str()));
    ASSERT_TRUE(map.open((dir / "f").c_str()));
    EXPECT_EQ(map.reader().next(), "#N\ta\n");
    EXPECT_STREQ(map.path(), (dir / "f").c_str());
}

// A file cut short after it was opened ends the run, rather than passing for
// one that ends there.
TEST(map_file, a_file_that_shrinks_ends_the_run)
{
    scratch_dir dir;
    write_file(dir / "f", "#N\ta\n" + std::string(100000, 'x') + "\n");
    map_file map;
    ASSERT_TRUE(map.open((dir / "f").c_str()));
    ASSERT_EQ(truncate((dir / "f").c_str(), 50000), 0);
    captured out = capture([&] {
        while (!map.reader().next().empty()) {
        }
        map.check_reads();
    });
    EXPECT_EQ(out.exit_status, 1);
    EXPECT_EQ(out.err, "sitecard: " + dir / "f" + ": the file shrank while it was read\n");
}

} // namespace
