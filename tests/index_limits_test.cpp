// Rebuilds at the system's limits: few descriptors, names longer than a path
// may be, offsets past 4 GiB.
#include "index_fixture.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class index_limits : public index_fixture {};

// Short of descriptors, the run either indexes every operand or fails and keeps
// the old index: an open refused for want of descriptors is no missing file.
// Fourteen are enough: the standard three, the files and a pipe each way for
// each sort.
TEST_F(index_limits, a_descriptor_limit_never_gives_a_partial_index)
{
    if (runtime_not_its_own) {
        GTEST_SKIP() << "a sanitizer or an emulator needs descriptors of its own";
    }
    std::vector<std::string> operands;
    for (int i = 0; i < 50; i++) {
        write_file(dir / ("u." + std::to_string(i)), "#N\tsite" + std::to_string(i) + "\n");
        operands.push_back(dir / ("u." + std::to_string(i)));
    }
    ASSERT_EQ(index(dir / "full.idx", operands).status, 0);
    const std::string full = read_file(dir / "full.idx");
    for (int limit : {4, 5, 6, 8, 10, 12, 14}) {
        SCOPED_TRACE(limit);
        write_file(dir / "idx", old_index);
        run_result r = index(dir / "idx", operands, {.descriptor_limit = limit});
        if (r.status == 0) {
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(read_file(dir / "idx"), full);
        } else {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err.find("Can't open"), std::string::npos) << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
            EXPECT_TRUE(r.err.ends_with("\nsitecard: index not replaced\n")) << r.err;
            EXPECT_EQ(read_file(dir / "idx"), old_index);
        }
        if (limit == 14) {
            EXPECT_EQ(r.status, 0) << r.err;
        }
    }
    // Other reasons are the operand's own: reported, and the run goes on.
    chmod(operands[1].c_str(), 0);
    if (access(operands[1].c_str(), R_OK) != 0) {
        run_result r = index(dir / "idx", operands);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "sitecard: Can't open " + operands[1] + "\n");
    }
}

// A working directory and a relative operand, each well within the path limit,
// that together pass it: lookups could not open the name recorded, so the
// operand is reported and skipped.
TEST_F(index_limits, an_operand_whose_full_name_is_too_long_is_skipped)
{
#ifdef PATH_MAX
    std::string deep = dir.path();
    while (deep.size() < PATH_MAX - 1200) {
        deep += "/" + std::string(200, 'd');
    }
    std::filesystem::create_directories(deep);
    write_file(deep + "/u.map", "#N\tdeep\n");
    std::string operand;
    while (operand.size() < 1300) {
        operand += "./";
    }
    operand += "u.map";
    run_result r = index(dir / "idx", {operand, samples / "d.nor.1"}, {.cwd = deep});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "sitecard: " + operand + ": " + std::strerror(ENAMETOOLONG) + "\n");
    EXPECT_EQ(read_file(dir / "idx").find("deep"), std::string::npos);
#else
    GTEST_SKIP() << "no PATH_MAX to pass";
#endif
}

// Offsets past 4 GiB, as a 32-bit system must write and read them too: a
// sparse map file whose entry lies beyond, read from standard input positioned
// at it, whose directive names the file itself.
TEST_F(index_limits, an_entry_past_four_gibibytes)
{
    const std::string far = dir / "far.map";
    const off_t at = (off_t{5} << 30) + 3;
    const std::string entry = "#N\tfar\n#S\tbeyond four GiB\n";
    const std::string map = "file {" + far + "}\n" + entry;
    int fd = open(far.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    bool written = pwrite(fd, map.data(), map.size(), at) == static_cast<ssize_t>(map.size());
    close(fd);
    if (!written) {
        GTEST_SKIP() << "no room for a sparse file of 5 GiB here";
    }
    run_result r = index(dir / "idx", {"-"}, {.stdin_path = far, .stdin_offset = at});
    ASSERT_EQ(r.status, 0) << r.err;
    const off_t offset = at + static_cast<off_t>(map.size() - entry.size());
    EXPECT_EQ(read_file(dir / "idx"), "far\t" + std::to_string(offset) + " " + far + "\n");
    r = run_sitecard({"-d", dir / "idx", "-r", "far"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, entry + "\n");
    EXPECT_EQ(r.err, "");
}

} // namespace
