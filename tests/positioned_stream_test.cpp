/*
 * Puts a stdio stream built over a file descriptor through seeks, short reads and failures, and
 * compares what it gives with the file's text held in memory. Both tests pass the same state
 * object, so each stream is closed before the next is made. Reads go through a helper that returns
 * only the bytes delivered, so a short read shows as a shorter string.
 */
#include "positioned_stream.h"

#include "test_util.h"

#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

positioned_file state;

std::FILE *open_positioned(const std::string &path, char *buffer, std::size_t size)
{
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    return positioned_stream(fd, &state, buffer, size);
}

std::string read_n(std::FILE *f, std::size_t n)
{
    std::string text(n, '\0');
    // Cut to fread's count, so that a read at the end gives an empty string, not NUL bytes.
    text.resize(std::fread(text.data(), 1, n, f));
    return text;
}

// Seeks and reads as on a plain stream, with a buffer smaller than the file, so
// that seeks land inside and outside what the buffer holds.
TEST(positioned_stream, seeks_and_reads_as_a_plain_stream)
{
    scratch_dir dir;
    std::string text;
    for (int i = 0; i < 100; i++) {
        text += "line " + std::to_string(i) + "\n";
    }
    write_file(dir / "f", text);
    char buffer[16];
    std::FILE *f = open_positioned(dir / "f", buffer, sizeof buffer);
    ASSERT_NE(f, nullptr);

    EXPECT_EQ(read_n(f, 7), text.substr(0, 7));
    EXPECT_EQ(std::ftell(f), 7);
    const struct {
        long offset;
        int whence;
        long position; // -1: the seek is refused and the position kept
    } seeks[] = {
        {300, SEEK_SET, 300},
        {5, SEEK_SET, 5},
        {-3, SEEK_CUR, 5 + 7 - 3},
        {0, SEEK_END, static_cast<long>(text.size())},
        {-10, SEEK_END, static_cast<long>(text.size()) - 10},
        {-1, SEEK_SET, -1},
        {200, SEEK_SET, 200},
    };
    long position = 7;
    for (const auto &s : seeks) {
        int status = std::fseek(f, s.offset, s.whence);
        if (s.position < 0) {
            EXPECT_NE(status, 0);
            EXPECT_EQ(errno, EINVAL);
        } else {
            EXPECT_EQ(status, 0);
            position = s.position;
        }
        EXPECT_EQ(std::ftell(f), position) << s.offset << " " << s.whence;
        EXPECT_EQ(read_n(f, 7), text.substr(static_cast<std::size_t>(position), 7));
        // Reads stop at the end: the refused seek leaves the position at 787 of 790 bytes, so 3
        // are read and it becomes 790.
        position = std::min<long>(position + 7, static_cast<long>(text.size()));
    }
    std::fseek(f, 0, SEEK_END);
    EXPECT_EQ(std::getc(f), EOF);
    EXPECT_TRUE(std::feof(f));
    EXPECT_FALSE(std::ferror(f));
    std::fclose(f);
}

TEST(positioned_stream, what_cannot_be_read_is_an_error)
{
    scratch_dir dir;
    char buffer[16];
    // A directory can be opened read-only, so the failure shows at the first read, as an error and
    // not as end of file.
    std::FILE *f = open_positioned(dir.path(), buffer, sizeof buffer);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::getc(f), EOF);
    EXPECT_TRUE(std::ferror(f));
    EXPECT_EQ(errno, EISDIR);
    std::fclose(f);

    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    // With bytes waiting, the read below fails because a pipe has no offsets, not because it is
    // empty.
    ASSERT_EQ(write(pipe_fds[1], "x\n", 2), 2);
    f = positioned_stream(pipe_fds[0], &state, buffer, sizeof buffer);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::getc(f), EOF);
    EXPECT_TRUE(std::ferror(f));
    EXPECT_EQ(errno, ESPIPE);
    std::fclose(f);
    close(pipe_fds[1]);
}

} // namespace
