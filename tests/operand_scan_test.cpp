// The scan of -i's operands in-process: what ends the run there, and what the
// operands before it have given by then.
#include "rebuild/operand_scan.h"

#include "rebuild/map_scanner.h"
#include "test_util.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <new>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Index lines kept, messages to standard error; out of memory at the line
// numbered `fail_at`, when set.
struct kept final : scan_output {
    std::string lines;
    std::size_t count = 0;
    std::size_t fail_at = 0;
    void index_line(std::string_view key, std::string_view location) override
    {
        if (++count == fail_at) {
            throw std::bad_alloc();
        }
        lines.append(key).append(location);
    }
    void link_line(std::string_view, std::string_view) override {}
    void message(std::string_view line) override
    {
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
};

struct operands {
    std::vector<std::string> paths;
    std::vector<char *> argv;
    explicit operands(std::vector<std::string> given) : paths(std::move(given))
    {
        for (std::string &path : paths) {
            argv.push_back(path.data());
        }
    }
};

// Every descriptor the process may open taken, under a low limit so that
// taking them is quick; all given back when it goes.
class descriptors_taken {
  public:
    descriptors_taken()
    {
        getrlimit(RLIMIT_NOFILE, &limit_);
        was_ = limit_.rlim_cur;
        limit_.rlim_cur = std::min<rlim_t>(was_, 256);
        setrlimit(RLIMIT_NOFILE, &limit_);
        for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) {
            taken_.push_back(fd);
        }
        all_ = errno == EMFILE;
    }
    ~descriptors_taken()
    {
        for (int fd : taken_) {
            close(fd);
        }
        limit_.rlim_cur = was_;
        setrlimit(RLIMIT_NOFILE, &limit_);
    }
    descriptors_taken(const descriptors_taken &) = delete;
    descriptors_taken &operator=(const descriptors_taken &) = delete;
    bool all() const { return all_; }

  private:
    struct rlimit limit_;
    rlim_t was_;
    std::vector<int> taken_;
    bool all_ = false;
};

// An open refused for want of descriptors is no missing file: the run ends
// there, naming the operand, and reads nothing after it.
TEST(operand_scan, no_descriptor_left_ends_the_run)
{
    scratch_dir dir;
    write_file(dir / "u.a", "#N\ta\n");
    write_file(dir / "u.b", "#N\tb\n");
    operands given({dir / "u.a", dir / "u.b"});
    kept output;
    captured c = capture([&] {
        scan_operands({given.argv.data(), 1}, output);
        descriptors_taken none;
        if (none.all()) {
            scan_operands({given.argv.data() + 1, 1}, output);
        }
    });
    EXPECT_EQ(c.exit_status, 1);
    EXPECT_EQ(c.err, "sitecard: " + given.paths[1] + ": " + std::strerror(EMFILE) + "\n");
    EXPECT_EQ(output.lines, "a\t0 " + given.paths[0] + "\n");
}

// Memory that runs out in the middle of an operand ends the run there, once,
// after the messages of the operands before it.
TEST(operand_scan, out_of_memory_ends_the_run_at_its_operand)
{
    scratch_dir dir;
    write_file(dir / "u.1", "#N\tone\n");
    write_file(dir / "u.2", "#N\ttwo, three, four\n");
    write_file(dir / "u.3", "#N\tfive\n");
    operands given({dir / "none", dir / "u.1", dir / "u.2", dir / "u.3"});
    kept output;
    output.fail_at = 3;
    captured c = capture([&] { scan_operands(given.argv, output); });
    EXPECT_EQ(c.exit_status, 1);
    EXPECT_EQ(c.err, "sitecard: Can't open " + given.paths[0] +
                         "\nsitecard: " + given.paths[2] + ": " + std::strerror(ENOMEM) + "\n");
    EXPECT_EQ(output.lines, "one\t0 " + given.paths[1] + "\ntwo\t0 " + given.paths[2] + "\n");
}

// Files indexed as they stand: an operand that is no longer a regular file when
// its turn comes (replaced by a FIFO since the check of the operands, say) ends
// the run there without being opened; a directory is still skipped.
TEST(operand_scan, read_as_lines_only_regular_files_are_opened)
{
    scratch_dir dir;
    write_file(dir / "u.a", "file {u.b}\n#N\ta\n");
    std::filesystem::create_directory(dir / "old");
    ASSERT_EQ(mkfifo((dir / "ff").c_str(), 0600), 0);
    operands given({dir / "old", dir / "u.a", dir / "ff", dir / "u.a"});
    kept output;
    captured c =
        capture([&] { scan_operands(given.argv, output, {}, directives::read_as_lines); });
    EXPECT_EQ(c.exit_status, 1);
    EXPECT_EQ(c.err, "sitecard: " + given.paths[0] + ": " + std::strerror(EISDIR) +
                         "\nsitecard: " + given.paths[2] +
                         ": cannot be indexed with -p: not a regular file\n");
    EXPECT_EQ(output.lines, "a\t11 " + given.paths[1] + "\n");
}

// Files under /proc say they are regular and empty, and are not: one is read
// in its turn like any other, to its end. The environment puts a name line
// into /proc/self/environ.
TEST(operand_scan, proc_files_are_read_to_their_end)
{
    if (access("/proc/self/environ", R_OK) != 0) {
        GTEST_SKIP() << "no /proc here";
    }
    scratch_dir dir;
    write_file(dir / "u.a", "#N\ta\n");
    run_options options;
    options.env.push_back("SITECARD_TEST=\n#N\tprocsite\n");
    run_result r =
        run_sitecard({"-d", dir / "idx", "-i", dir / "u.a", "/proc/self/environ"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    std::string built = read_file(dir / "idx");
    EXPECT_EQ(built.substr(0, built.find('\n') + 1), "a\t0 " + dir / "u.a" + "\n");
    std::size_t at = built.find("procsite\t");
    ASSERT_NE(at, std::string::npos) << built;
    EXPECT_TRUE(built.ends_with(" /proc/self/environ\n")) << built;
}

} // namespace
