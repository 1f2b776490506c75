// The line checkpoints file's text: what a rebuild writes a lookup reads back
// as it was, and anything changed in it, down to one digit, makes the whole
// file ignored.
#include "line_checkpoints.h"

#include "test_util.h"

#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<file_checkpoints> two_files()
{
    file_checkpoints big;
    big.location = "/home/maps/u.usa.big";
    big.version = {0, 1234567, 9000000, 700000000, 5, 700000100, 999999999};
    big.checkpoints = {{65541, 2129}, {131090, 4301}, {196700, 6000}};
    file_checkpoints bigger;
    bigger.location = "u.big.2";
    bigger.version = {0, 42, 90000000, 1, 0, 2, 0};
    bigger.checkpoints = {{70000, 10}};
    return {big, bigger};
}

std::optional<std::vector<file_checkpoints>> read_text(const std::string &text)
{
    scratch_dir dir;
    write_file(dir / "lines", text);
    int fd = open((dir / "lines").c_str(), O_RDONLY);
    line_reader reader(fd, 64 * 1024, false);
    std::optional<std::vector<file_checkpoints>> files = read_line_checkpoints(reader);
    close(fd);
    return files;
}

bool same(const std::vector<file_checkpoints> &a, const std::vector<file_checkpoints> &b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); i++) {
        if (a[i].location != b[i].location || !(a[i].version == b[i].version) ||
            a[i].checkpoints != b[i].checkpoints) {
            return false;
        }
    }
    return true;
}

TEST(line_checkpoints, are_read_back_as_written)
{
    for (const std::vector<file_checkpoints> &files :
         {two_files(), std::vector<file_checkpoints>()}) {
        std::optional<std::vector<file_checkpoints>> read =
            read_text(format_line_checkpoints(files));
        ASSERT_TRUE(read.has_value());
        EXPECT_TRUE(same(*read, files));
    }
}

// Any one digit changed is caught, wherever it stands, and so is the text
// of the format before, a missing checksum and anything after it.
TEST(line_checkpoints, any_change_makes_the_file_ignored)
{
    const std::string text = format_line_checkpoints(two_files());
    ASSERT_TRUE(text.ends_with("\n")) << text;
    int digits = 0;
    for (std::size_t at = 0; at < text.size(); at++) {
        if (text[at] < '0' || text[at] > '9') {
            continue;
        }
        digits++;
        std::string changed = text;
        changed[at] = text[at] == '9' ? '0' : static_cast<char>(text[at] + 1);
        EXPECT_FALSE(read_text(changed).has_value()) << "digit " << at << " of\n" << changed;
    }
    EXPECT_GT(digits, 80);

    const std::size_t checksum = text.rfind("crc32 ");
    ASSERT_NE(checksum, std::string::npos);
    std::string before = text.substr(0, checksum);
    before.replace(before.find(" 3\n"), 3, " 2\n");
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"the format before, without a checksum", before},
        {"no checksum", text.substr(0, checksum)},
        {"checksum cut short", text.substr(0, text.size() - 2) + "\n"},
        {"a line after the checksum", text + "65536 10\n"},
        {"checksum without its newline", text.substr(0, text.size() - 1)},
    };
    for (const auto &c : cases) {
        EXPECT_FALSE(read_text(c.text).has_value()) << c.name;
    }
}

// A line longer than any the format has is damage, found there: a file as
// long as a disk, holes and all, is not read through.
TEST(line_checkpoints, a_line_too_long_ends_the_reading)
{
    const std::string text = format_line_checkpoints(two_files());
    const std::size_t first = text.find('\n') + 1;
    const std::size_t second = text.find('\n', first) + 1;
    scratch_dir dir;
    for (std::size_t kept : {first, second}) {
        write_file(dir / "lines", text.substr(0, kept));
        ASSERT_EQ(truncate((dir / "lines").c_str(), 1L << 30), 0);
        int fd = open((dir / "lines").c_str(), O_RDONLY);
        line_reader reader(fd, 64 * 1024, true, 1L << 30);
        EXPECT_FALSE(read_line_checkpoints(reader).has_value()) << kept;
        EXPECT_LE(reader.position(), static_cast<off_t>(kept + line_max)) << kept;
        close(fd);
    }
}

// A file modified or changed in the last 3 seconds: a write in the same clock
// tick could leave its version as it is.
TEST(line_checkpoints, none_for_a_file_written_lately)
{
    const std::time_t now = std::time(nullptr);
    const struct {
        std::time_t modified;
        std::time_t changed;
        bool lately;
    } cases[] = {
        {now - 100, now - 100, false}, {now - 3, now - 3, false},   {now - 1, now - 100, true},
        {now - 100, now - 1, true},    {now - 100, now + 60, true}, {now, now, true},
    };
    for (const auto &c : cases) {
        struct stat st = {};
        st.st_mtime = c.modified;
        st.st_ctime = c.changed;
        EXPECT_EQ(written_lately(st), c.lately) << c.modified - now << " " << c.changed - now;
    }
}

} // namespace
