// Faults from outside, end to end: rebuilds killed at random moments, lookups
// racing rebuilds, map files and indexes that change under the program.

// The C library's fortified headers define pread64 inline, which the failing
// pread below must replace.
#undef _FORTIFY_SOURCE

#include "fd_owner.h"
#include "lookup/entry_search.h"
#include "lookup/lookups.h"
#include "test_util.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The reads of one file (by inode) fail with EIO from byte 200 on, as a disk's
// bad block would make them; every other read is the system's own.
ino_t failing_inode = 0;

extern "C" ssize_t pread64(int fd, void *buffer, std::size_t size, off_t offset)
{
    struct stat st;
    if (failing_inode != 0 && fstat(fd, &st) == 0 && st.st_ino == failing_inode &&
        offset + static_cast<off_t>(size) > 200) {
        if (offset >= 200) {
            errno = EIO;
            return -1;
        }
        size = static_cast<std::size_t>(200 - offset);
    }
    // The C library's own, not the system call: on 32-bit systems the call
    // passes a 64-bit offset in a way only the library knows.
    using pread_function = ssize_t (*)(int, void *, std::size_t, off_t);
    static const auto system_pread =
        reinterpret_cast<pread_function>(dlsym(RTLD_NEXT, "pread64"));
    return system_pread(fd, buffer, size, offset);
}

namespace {

// Entries named "<prefix><i>" for i below `count`, each with a second name.
std::string synthetic_map(const std::string &prefix, int first, int count)
{
    std::string map = "# generated for the fault tests\n";
    for (int i = first; i < first + count; i++) {
        std::string name = prefix + std::to_string(i);
        map += "#N\t" + name + ", " + name +
               ".example\n#S\tVAX 11/780; 4.3BSD\n#O\tOrganization " + name +
               "\n#C\tA. Person\n#E\tpostmaster@" + name + "\n#\n" + name +
               "\tneighbour(DAILY), other(WEEKLY)\n\n";
    }
    return map;
}

class faults : public testing::Test {
  protected:
    void SetUp() override
    {
        // Both collections hold the names c0 to c9999, in other files and places.
        write_file(dir / "one", synthetic_map("a", 0, 3000) + synthetic_map("c", 0, 10000));
        write_file(dir / "two", synthetic_map("c", 0, 10000) + synthetic_map("b", 0, 5000));
    }

    int rebuild(const std::string &index, const std::string &map) const
    {
        return run_sitecard({"-d", index, "-i", map}).status;
    }

    scratch_dir dir;
};

TEST_F(faults, killed_rebuild_leaves_the_old_or_the_new_index)
{
    ASSERT_EQ(rebuild(dir / "old", dir / "one"), 0);
    auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(rebuild(dir / "new", dir / "two"), 0);
    auto took = std::chrono::steady_clock::now() - started;
    const std::string old_index = read_file(dir / "old");
    const std::string new_index = read_file(dir / "new");
    ASSERT_NE(old_index, new_index);

    std::mt19937 rng(7);
    long window = std::chrono::duration_cast<std::chrono::microseconds>(took).count() * 3 / 2;
    int kept_old = 0;
    for (int trial = 0; trial < 60; trial++) {
        put_file(dir / "index", old_index);
        int pid = start_sitecard({"-d", dir / "index", "-i", dir / "two"});
        std::this_thread::sleep_for(std::chrono::microseconds(rng() % window));
        kill(pid, SIGKILL);
        wait_sitecard(pid);
        std::string now = read_file(dir / "index");
        EXPECT_TRUE(now == old_index || now == new_index) << "trial " << trial;
        kept_old += now == old_index;
    }
    std::cout << "kills before the new index was in place: " << kept_old << " of 60\n";

    // Leftover temporary files do not stand in the way of the next rebuild.
    ASSERT_EQ(rebuild(dir / "index", dir / "two"), 0);
    EXPECT_EQ(read_file(dir / "index"), new_index);
    // Orphaned sort commands may still be writing into their files.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

TEST_F(faults, lookups_during_rebuilds_never_miss_a_name_both_indexes_hold)
{
    ASSERT_EQ(rebuild(dir / "index", dir / "one"), 0);
    std::atomic<bool> done = false;
    int failed_rebuilds = 0;
    std::thread rebuilder([&] {
        for (int round = 0; round < 20; round++) {
            failed_rebuilds +=
                rebuild(dir / "index", dir / (round % 2 == 0 ? "two" : "one")) != 0;
        }
        done = true;
    });
    std::mt19937 rng(11);
    int lookups = 0;
    int misses = 0;
    while (!done) {
        std::string name = "c" + std::to_string(rng() % 10000);
        run_result r = run_sitecard({"-d", dir / "index", name});
        bool found = r.status == 0 && r.err.empty() &&
                     r.out.rfind("System name:     " + name + ", ", 0) == 0;
        misses += found ? 0 : 1;
        lookups++;
    }
    rebuilder.join();
    std::cout << "lookups during 20 rebuilds: " << lookups << ", misses: " << misses << "\n";
    EXPECT_EQ(failed_rebuilds, 0);
    EXPECT_EQ(misses, 0);
    EXPECT_GT(lookups, 20);
}

TEST_F(faults, map_file_gone_after_indexing)
{
    write_file(dir / "small", synthetic_map("s", 0, 3));
    ASSERT_EQ(run_sitecard({"-d", dir / "index", "-i", dir / "small", dir / "one"}).status, 0);
    std::filesystem::remove(dir / "small");
    run_result r = run_sitecard({"-d", dir / "index", "s1", "a1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "sitecard: Can't open data file " + dir / "small" + "\n");
    EXPECT_EQ(r.out.rfind("System name:     a1, a1.example\n", 0), 0U);
}

// An index cut short while lookups run ends them with a message, and all that
// was looked up before that reaches standard output first: whole entries (each
// is read from its map file once its index line has been), listed names up to
// the last whole line.
TEST_F(faults, index_truncated_under_lookups_keeps_what_was_printed)
{
    const struct {
        std::vector<std::string> lookup;
        bool whole_entries;
    } cases[] = {
        {{"a1"}, true},
        {{"-l", "a19"}, false},
    };
    for (const auto &c : cases) {
        ASSERT_EQ(rebuild(dir / "index", dir / "one"), 0);
        std::vector<std::string> args = {"-d", dir / "index"};
        args.insert(args.end(), c.lookup.begin(), c.lookup.end());
        const std::string each = run_sitecard(args).out;
        ASSERT_NE(each, "");
        // Far more output than a pipe holds: the lookups wait for the reader,
        // who truncates the index once the first of it has come.
        args.insert(args.end(), 4999, c.lookup.back());
        std::filesystem::remove(dir / "out");
        ASSERT_EQ(mkfifo((dir / "out").c_str(), 0600), 0);
        run_options to_fifo;
        to_fifo.stdout_path = dir / "out";
        run_result r;
        std::thread lookups([&] { r = run_sitecard(args, to_fifo); });
        std::string out;
        {
            fd_owner fifo(open((dir / "out").c_str(), O_RDONLY));
            char buffer[4096];
            ssize_t n;
            while ((n = read(fifo.get(), buffer, sizeof buffer)) > 0) {
                if (out.empty()) {
                    EXPECT_EQ(truncate((dir / "index").c_str(), 0), 0);
                }
                out.append(buffer, static_cast<std::size_t>(n));
            }
        }
        lookups.join();
        const std::string &what = c.lookup[0];
        EXPECT_EQ(r.status, 1) << what;
        EXPECT_EQ(r.err,
                  "sitecard: " + dir / "index" + ": the file shrank while it was read\n");
        std::size_t whole = out.size() / each.size();
        EXPECT_GT(whole, 0U) << what;
        EXPECT_LT(whole, 5000U) << what;
        bool right = true;
        for (std::size_t at = 0; at < out.size(); at += each.size()) {
            right &= out.compare(at, each.size(), each, 0, out.size() - at) == 0;
        }
        EXPECT_TRUE(right) << what << ": not what the lookups print";
        if (c.whole_entries) {
            EXPECT_EQ(out.size() % each.size(), 0U) << what << ": cut short after " << whole;
        } else {
            EXPECT_EQ(out.back(), '\n') << what << ": cut short after " << whole;
        }
    }
}

// Only a regular file is read as an index: a directory, a device or a FIFO is
// refused at once, never searched (/dev/zero would be read for ever), and
// reported like an index that cannot be opened. A FIFO is refused whether or
// not anybody writes it, without waiting for a writer.
TEST_F(faults, index_that_is_no_regular_file)
{
    ASSERT_EQ(rebuild(dir / "index", dir / "one"), 0);
    std::filesystem::remove(dir / "index");
    std::filesystem::create_directory(dir / "index");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const std::string not_regular = std::strerror(ESPIPE);
    const struct {
        std::string index;
        std::string reason;
        bool writer; // a writer holds the FIFO open
    } cases[] = {
        {dir / "index", std::strerror(EISDIR), false},
        {"/dev/null", not_regular, false},
        {"/dev/zero", not_regular, false},
        {dir / "fifo", not_regular, true},
        {dir / "fifo", not_regular, false},
    };
    for (const auto &c : cases) {
        // Without a writer, one comes only long after the lookup should have
        // ended, and is gone once it has opened the FIFO: still waiting to come,
        // it was not waited for.
        int pid = fork();
        if (pid == 0) {
            sleep(c.writer ? 0 : 20);
            int fd = open(c.index.c_str(), O_WRONLY);
            sleep(c.writer ? 20 : 0);
            _exit(fd < 0);
        }
        run_result r = run_sitecard({"-d", c.index, "a1"});
        EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0) << c.index << ": waited for a writer";
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        EXPECT_EQ(r.status, 1) << c.index;
        EXPECT_EQ(r.err, c.index + ": " + c.reason + "\n") << c.index;
        EXPECT_EQ(r.out, "") << c.index;
    }
}

// Lookups need memory by what they print, not by the size of the index, its
// lines or the number of a name's lines: a sparse index far larger than the
// address space left is searched, and a name's lines, each naming its own place in a file
// that cannot be opened (together larger than that space), are each reported.
TEST_F(faults, lookups_in_little_memory)
{
    if (runtime_not_its_own) {
        GTEST_SKIP() << "a sanitizer or an emulator needs more address space than the limit";
    }
    // 256 MiB that take no room on disk.
    {
        fd_owner fd(open((dir / "huge").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600));
        ASSERT_EQ(ftruncate(fd.get(), 256L << 20), 0);
    }
    run_options limited;
    limited.memory_limit = 32L << 20;
    run_result r = run_sitecard({"-d", dir / "huge", "a1"}, limited);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "no site entry for a1\n");

    // One line longer than that space, its key no shorter: read only as far
    // as it orders against the name.
    write_file(dir / "one_line", std::string(40L << 20, 'a'));
    r = run_sitecard({"-d", dir / "one_line", "a"}, limited);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "no site entry for a\n");
    // Listed, it is read whole: the memory it lacks is the index's doing.
    r = run_sitecard({"-d", dir / "one_line", "-l", "a"}, limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sitecard: " + dir / "one_line" + ": " + std::strerror(ENOMEM) + "\n");
    // A short key is listed whole, and no more of its line.
    write_file(dir / "short_key", "a\t" + std::string(40L << 20, 'x') + "\nb\t0 m\n");
    r = run_sitecard({"-d", dir / "short_key", "-l"}, limited);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "a\nb\n");

    const std::string missing = "/" + std::string(8000, 'x');
    std::string index;
    std::string reports;
    for (int i = 0; i < 8000; i++) {
        index += "n\t" + std::to_string(i) + " " + missing + "\n";
        reports += "sitecard: Can't open data file " + missing + "\n";
    }
    write_file(dir / "long", index);
    ASSERT_GT(index.size(), 32UL << 20);
    r = run_sitecard({"-d", dir / "long", "n"}, limited);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.err == reports) << r.err.substr(0, 200);
    EXPECT_EQ(r.out, "");
}

// A map file that cannot be read is reported with the reason and ends the run,
// after what was printed of it: never an entry cut short in silence, nor a
// name said to have no entry when its lines could not be read.
TEST(map_read_errors, end_the_run_with_the_reason)
{
    scratch_dir dir;
    std::string map = "#N\theron\n";
    for (int i = 0; i < 40; i++) {
        map += "#R\tremark " + std::to_string(i) + "\n";
    }
    map += "heron\tegret\n#N\tegret\n";
    const std::string egret = std::to_string(map.size() - 9);
    write_file(dir / "m", map);
    write_file(dir / "index",
               "egret\t" + egret + " " + dir / "m" + "\nheron\t0 " + dir / "m" + "\n");
    write_file(dir / "index.links",
               "egret\t" + std::to_string(map.size() - 21) + " " + dir / "m" + "\n");
    struct stat st;
    ASSERT_EQ(stat((dir / "m").c_str(), &st), 0);
    const struct {
        const char *name;
        bool links;
        lookup_options options;
    } cases[] = {
        {"heron", false, {}}, // the entry, cut short
        {"heron", false, {.raw = true}},
        {"egret", false, {}}, // the check of a name line past the bad block
        {"heron", false, {.where = true}},
        {"egret", true, {}}, // the check of a statement
    };
    for (const auto &c : cases) {
        lookups run;
        std::string index = dir / (c.links ? "index.links" : "index");
        ASSERT_TRUE(run.open(index.c_str()));
        failing_inode = st.st_ino;
        captured r = capture([&] {
            if (c.links) {
                run.print_links(c.name, c.options);
            } else {
                run.print_site(c.name, c.options);
            }
        });
        failing_inode = 0;
        EXPECT_EQ(r.exit_status, 1) << c.name;
        EXPECT_EQ(r.err, "sitecard: " + dir / "m" + ": " + std::strerror(EIO) + "\n") << c.name;
        EXPECT_EQ(r.out.find("egret"), std::string::npos) << c.name;
        // What came out of the entry is whole lines of it, none cut where
        // the read failed.
        if (c.options.raw) {
            EXPECT_GT(r.out.size(), 0U);
            for (std::size_t at = 0, end; at < r.out.size(); at = end) {
                end = r.out.find('\n', at);
                end = end == std::string::npos ? r.out.size() : end + 1;
                const std::string line = r.out.substr(at, end - at);
                EXPECT_TRUE(line.ends_with('\n') && map.find(line) != std::string::npos &&
                            (map.find(line) == 0 || map[map.find(line) - 1] == '\n'))
                    << line;
            }
        }
    }
}

// The search holds its matches back to write them in large pieces: those
// found before the read failed still come out, before the reason.
TEST(map_read_errors, a_search_writes_what_it_found_first)
{
    scratch_dir dir;
    std::string map = "#N\theron\n";
    for (int i = 0; i < 40; i++) {
        map += "#R\tremark " + std::to_string(i) + "\n";
    }
    write_file(dir / "m", map);
    write_file(dir / "index", "heron\t0 " + dir / "m" + "\n");
    struct stat st;
    ASSERT_EQ(stat((dir / "m").c_str(), &st), 0);
    line_pattern pattern;
    std::string reason;
    ASSERT_TRUE(pattern.compile("remark", false, reason)) << reason;
    fd_owner index(open((dir / "index").c_str(), O_RDONLY));
    indexed_files files = read_indexed_files(index.get(), lseek(index.get(), 0, SEEK_END),
                                             (dir / "index").c_str());
    failing_inode = st.st_ino;
    captured r = capture([&] { search_entries(files, pattern, false); });
    failing_inode = 0;
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(r.err, "sitecard: " + dir / "m" + ": " + std::strerror(EIO) + "\n");
    // The first 200 bytes hold the remarks 0 to 14 whole.
    EXPECT_NE(r.out.find("heron\t#R\tremark 14\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("remark 15"), std::string::npos) << r.out;
}

} // namespace
