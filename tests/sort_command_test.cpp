// The sort command a rebuild runs: the order it puts names in, whatever the
// caller's locale, and the memory it is told it may take; what it writes checked before
// anything is replaced; and no sort left running by a failed run.
#include "index_fixture.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class sort_command : public index_fixture {
  protected:
    // Runs the real sort, recording its locale and arguments in `seen`.
    run_options recording_sort(const std::string &before_sort = "") const
    {
        return with_sort("echo \"$LC_ALL|$*\" >\"" + dir / "seen" + "\"; " + before_sort +
                         "exec " + find_on_path("sort") + " \"$@\"");
    }
};

// Names sort by their bytes, as lookups search them, in a French locale too.
TEST_F(sort_command, names_in_byte_order)
{
    const struct {
        const char *name;
        std::string input;
        std::string index;
    } cases[] = {
        {"punctuation and case", "#N\tb, B, _x, .y, a\n",
         ".y\t0 [stdin]\nB\t0 [stdin]\n_x\t0 [stdin]\na\t0 [stdin]\nb\t0 [stdin]\n"},
        // A name with a byte below tab sorts after its own prefix, as names do.
        {"a byte below tab", "#N\ta\x01b, a, a\x01\n",
         "a\t0 [stdin]\na\x01\t0 [stdin]\na\x01b\t0 [stdin]\n"},
        // Bytes above 127 after every ASCII byte, as unsigned bytes compare.
        {"bytes above 127", "#N\t\xc3\xa9, z, \xe2\x82\xac, e\n",
         "e\t0 [stdin]\nz\t0 [stdin]\n\xc3\xa9\t0 [stdin]\n\xe2\x82\xac\t0 [stdin]\n"},
        // A name's lines in the order they were read, map files in the order
        // given, not in the order of their offset texts ("11492" before "3530").
        {"one name's lines as read",
         "file {u.b}\n" + std::string(11492, '\n') + "#N\tsame\nfile {d.a}\n" +
             std::string(3530, '\n') + "#N\tsame\nfile {u.b}\n#N\tsame\n",
         "same\t11492 u.b\nsame\t3530 d.a\nsame\t0 u.b\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        run_options options = recording_sort();
        options.env.push_back("LC_ALL=fr_FR.UTF-8");
        options.env.push_back("LANG=fr_FR.UTF-8");
        options.input = c.input;
        run_result r = index(dir / "idx", {"-"}, options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(dir / "seen"), "C|-S 25% -s -k1,1\n");
        EXPECT_EQ(read_file(dir / "idx"), c.index);
    }
}

// Read from a pipe, sort is told it may take a quarter of memory; where the
// run's address space is limited to less, it still sorts; a sort that takes
// no size after -S (NetBSD's -S means an unstable sort) is not told.
TEST_F(sort_command, sort_is_told_a_share_of_memory)
{
    const sample_maps installed(maps);
    run_options limited = recording_sort();
    limited.memory_limit = 400L << 20;
    const struct {
        const char *name;
        run_options options;
        const char *seen;
    } cases[] = {
        {"no limit", recording_sort(), "C|-S 25% -s -k1,1\n"},
        {"an address space of 400 MiB", limited, "C|-S 25% -s -k1,1\n"},
        {"a sort without a size for -S",
         recording_sort(
             "case \"$1\" in -S) echo \"sort: open failed: $2\" >&2; exit 2;; esac; "),
         "C|-s -k1,1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.options.memory_limit != -1 && runtime_not_its_own) {
            continue;
        }
        std::filesystem::remove(dir / "idx");
        run_result r = index(dir / "idx", installed.operands(), c.options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(read_file(dir / "seen"), c.seen);
        EXPECT_EQ(read_file(dir / "idx"), installed.index());
    }
}

// A sort that fails, or that exits 0 having written every byte but not in
// order, is refused before either file is replaced, and says which file.
TEST_F(sort_command, what_sort_writes_is_checked)
{
    const std::string sort = find_on_path("sort");
    const struct {
        const char *name;
        std::string script;
        std::string reason;
        long file_size_limit = -1;
    } cases[] = {
        {"every byte, in the order given", "exec cat", "sort: " + dir / "idx" + ": line "},
        // The same bytes sorted, but the last newline moved to the front.
        {"a last line without newline",
         sort + " \"$@\" | awk 'BEGIN { printf \"\\n\" } NR > 1 { printf \"\\n\" } "
                "{ printf \"%s\", $0 }'",
         "sort: " + dir / "idx" + ": last line without newline\n"},
        {"an exit status after sorting", sort + " \"$@\"; exit 3", "sort: exit status 3\n"},
        {"killed after sorting", sort + " \"$@\"; kill -TERM $$",
         "sort: killed by signal " + std::to_string(SIGTERM) + "\n"},
        // Sort's own failure is the likelier cause of what it wrote.
        {"out of order, then an exit status", "cat; exit 3", "sort: exit status 3\n"},
        // Sort writes no file of the rebuild's: the limit was its own.
        {"killed at the file size limit", sort + " \"$@\"; kill -XFSZ $$",
         "sort: File too large\n"},
        // The copy failing too, sort's failure is still the one reported.
        {"an exit status, the copy past the file size limit", sort + " \"$@\"; exit 3",
         "sort: exit status 3\n", 100},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "idx", old_index);
        write_file(dir / "idx.links", "old\t0 links\n");
        run_options options = with_sort(c.script);
        options.file_size_limit = c.file_size_limit;
        run_result r = index(dir / "idx", samples.operands(), options);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.starts_with("sitecard: " + c.reason)) << r.err;
        EXPECT_EQ(read_file(dir / "idx"), old_index);
        EXPECT_EQ(read_file(dir / "idx.links"), "old\t0 links\n");
        EXPECT_EQ(entries_of(dir.path()),
                  (std::set<std::string>{"bin", "idx", "idx.links", "idx.sitecard-lock"}));
    }
}

// The read-back goes through the sorted file in blocks: a file of many blocks
// that sort put in order is taken, and one that a "sort" left with every byte
// but not in sorted lines is refused, wherever in the file the fault lies.
TEST_F(sort_command, what_sort_writes_is_checked_across_blocks)
{
    const std::string sort = find_on_path("sort");
    // Half a megabyte of index lines, beyond any one block of the read-back.
    std::string names;
    std::string sorted;
    for (int n = 0; n < 30000; n++) {
        char name[16];
        std::snprintf(name, sizeof name, "n%05d", n);
        names += std::string(n % 100 == 0 ? "#N\t" : ", ") + name + (n % 100 == 99 ? "\n" : "");
        sorted += std::string(name) + "\t" + std::to_string(n / 100 * 802) + " [stdin]\n";
    }
    const std::string swap = "{ line[NR] = $0 } END { for (n = 1; n <= NR; n++) "
                             "print line[n == NR - 1 ? NR : n == NR ? NR - 1 : n] }";
    const std::string join = "NR >= 100 && NR < 20000 { printf \"%s \", $0; next } { print }";
    const std::string early =
        "{ l[NR] = $0 } END { for (n = 1; n < 100; n++) print l[n]; "
        "print l[25000]; for (n = 100; n < 20000; n++) printf \"%s \", l[n]; "
        "for (n = 20000; n <= NR; n++) if (n != 25000) print l[n] }";
    const struct {
        const char *name;
        std::string input;
        std::string script;
        std::string reason; // empty when the run succeeds
    } cases[] = {
        {"sorted", names, "exec " + sort + " \"$@\"", ""},
        // It writes as it reads, and would wait for its output to be read.
        {"every byte as given, more than a pipe holds", names, "exec cat",
         "sort: " + dir / "idx" + ": output before its input ended\n"},
        {"the last two lines swapped", names, sort + " \"$@\" | awk '" + swap + "'",
         "sort: " + dir / "idx" + ": line 30000 out of order\n"},
        {"every line joined into one", names, sort + " \"$@\" | tr '\\n' ' '",
         "sort: " + dir / "idx" + ": last line without newline\n"},
        // Lines 100 to 20000 as one line longer than a block, its key the
        // first of them, the lines after it read on from its end.
        {"lines joined into one longer than a block", names,
         sort + " \"$@\" | awk '" + join + "'",
         "sort: " + dir / "idx" + ": 10100 lines where 30000 were sorted\n"},
        {"lines joined, and the last two swapped", names,
         sort + " \"$@\" | awk '" + join + "' | awk '" + swap + "'",
         "sort: " + dir / "idx" + ": line 10100 out of order\n"},
        // The line longer than a block after a line of a later key.
        {"a line longer than a block out of order", names,
         sort + " \"$@\" | awk '" + early + "'",
         "sort: " + dir / "idx" + ": line 101 out of order\n"},
        // "Z\t0 [stdin]" cut at its space: the keys Z and [stdin] in order,
        // every byte there, and a line more than was sorted.
        {"a line cut in two", "#N\tZ\n", sort + " \"$@\" | tr ' ' '\\n'",
         "sort: " + dir / "idx" + ": 2 lines where 1 were sorted\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "idx", old_index);
        run_options options = with_sort(c.script);
        options.input = c.input;
        run_result r = index(dir / "idx", {"-"}, options);
        if (c.reason.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(read_file(dir / "idx") == sorted);
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.starts_with("sitecard: " + c.reason)) << r.err;
        EXPECT_EQ(read_file(dir / "idx"), old_index);
    }
}

// A run that fails while its sorts ignore SIGTERM, here on a line too long
// from a FIFO, ends within seconds anyway, with no temporary file and no sort
// left running.
TEST_F(sort_command, sorts_that_ignore_sigterm_do_not_hold_a_failed_run)
{
    ASSERT_EQ(mkfifo((dir / "ff").c_str(), 0600), 0);
    write_file(dir / "idx", old_index);
    write_file(dir / "sort.pids", "");
    run_options options = with_sort("trap '' TERM; echo $$ >>\"" + dir / "sort.pids" +
                                    "\"; exec " + find_on_path("sort") + " \"$@\"");
    int pid =
        start_sitecard({"-d", dir / "idx", "-i", samples / "d.nor.1", dir / "ff"}, options);
    // Both sorts ignore SIGTERM before the run fails; the first line is the
    // run's question whether sort takes -S, which has ended by then.
    auto sorts_started = [&] {
        std::string pids = read_file(dir / "sort.pids");
        return std::count(pids.begin(), pids.end(), '\n') == 3;
    };
    for (int tries = 0; tries < 500 && !sorts_started(); tries++) {
        usleep(10000);
    }
    // Opened without blocking, in case the run has ended already.
    int writer = -1;
    for (int tries = 0; tries < 500 && writer < 0; tries++) {
        writer = open((dir / "ff").c_str(), O_WRONLY | O_NONBLOCK);
        if (writer < 0) {
            usleep(10000);
        }
    }
    ASSERT_GE(writer, 0);
    fcntl(writer, F_SETFL, 0);
    const std::string line = std::string(9000, 'x') + "\n";
    EXPECT_EQ(write(writer, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    close(writer);
    auto failed = std::chrono::steady_clock::now();
    int status = wait_sitecard_for(pid, 30);
    if (status == -1) {
        kill(pid, SIGKILL);
        wait_sitecard(pid);
    }
    EXPECT_EQ(status, 1);
    EXPECT_LT(std::chrono::steady_clock::now() - failed, std::chrono::seconds(15));
    EXPECT_EQ(read_file(dir / "idx"), old_index);
    EXPECT_EQ(entries_of(dir.path()),
              (std::set<std::string>{"bin", "ff", "idx", "idx.sitecard-lock", "sort.pids"}));
    std::istringstream pids(read_file(dir / "sort.pids"));
    int sorts = 0;
    for (int sort_pid; pids >> sort_pid; sorts++) {
        EXPECT_NE(kill(sort_pid, 0), 0) << "sort " << sort_pid << " still runs";
    }
    EXPECT_EQ(sorts, 3);
}

} // namespace
