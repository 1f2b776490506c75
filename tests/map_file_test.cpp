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

// A file cut short after it was opened ends the run at the read that meets
// its end, rather than passing for one that ends there; for a hint's reading
// it only ends the text, and the run goes on.
TEST(map_file, a_file_that_shrinks_ends_the_run_or_the_text)
{
    scratch_dir dir;
    for (auto failed :
         {map_file::on_failed_read::end_run, map_file::on_failed_read::end_text}) {
        const bool ends_run = failed == map_file::on_failed_read::end_run;
        write_file(dir / "f", "#N\ta\n" + std::string(100000, 'x') + "\n");
        map_file map(failed);
        ASSERT_TRUE(map.open((dir / "f").c_str()));
        ASSERT_EQ(truncate((dir / "f").c_str(), 50000), 0);
        off_t read = 0;
        captured out = capture([&] {
            for (std::string_view piece; !(piece = map.next_piece()).empty();) {
                read += static_cast<off_t>(piece.size());
            }
        });
        EXPECT_EQ(out.exit_status, ends_run ? 1 : -1) << ends_run;
        EXPECT_EQ(out.err,
                  ends_run ? "sitecard: " + dir / "f" + ": the file shrank while it was read\n"
                           : "")
            << ends_run;
        if (!ends_run) {
            EXPECT_EQ(read, 50000);
            EXPECT_TRUE(map.reader().failed());
        }
    }
}

} // namespace
