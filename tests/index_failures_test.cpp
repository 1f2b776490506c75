// Rebuilds that fail: each ends with status 1 and says why, and leaves the old
// index and links index byte for byte and no temporary file behind.
#include "index_fixture.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

class failed_rebuild : public index_fixture {};

// The last line of every failed rebuild that keeps the old files.
const std::string not_replaced = "sitecard: index not replaced\n";
const std::string none_found = "sitecard: no site names found\n" + not_replaced;
const std::string none_read = "sitecard: no map file could be read\n" + not_replaced;

TEST_F(failed_rebuild, keeps_the_old_index)
{
    write_file(dir / "long.map", map_with_a_long_line("ok"));
    write_file(dir / "nonames.map", "# no names\n#Nalpha\n");
    // An index of some 40 KB, from a map of half that.
    std::string many;
    for (int i = 0; i < 2000; i++) {
        many += "#N\tsite" + std::to_string(i) + "\n";
    }
    write_file(dir / "many.map", many);
    const std::string full_size = std::to_string(samples.index().size());
    const struct {
        const char *name;
        std::vector<std::string> operands;
        run_options options;
        // Standard error is one of these: systems differ in a few.
        std::vector<std::string> accepted;
    } cases[] = {
        {"an over-long line", {dir / "long.map"}, {}, {long_line_message(dir / "long.map")}},
        {"sort fails",
         samples.operands(),
         with_sort("cat >/dev/null; exit 2"),
         {"sitecard: sort: exit status 2\n" + not_replaced}},
        {"sort killed",
         samples.operands(),
         with_sort("kill -9 $$"),
         {"sitecard: sort: killed by signal 9\n" + not_replaced}},
        // Where the spawn cannot tell that exec failed, the child's status 127.
        {"sort missing",
         samples.operands(),
         {.env = {"PATH=" + dir / "bin"}},
         {"sitecard: sort: No such file or directory\n" + not_replaced,
          "sitecard: sort: exit status 127\n" + not_replaced}},
        {"sort writes part of its output",
         samples.operands(),
         with_sort("head -c 20; exit 0"),
         {"sitecard: sort: wrote 20 of " + full_size + " bytes\n" + not_replaced}},
        {"a file size limit",
         {dir / "many.map"},
         {.file_size_limit = 16 << 10},
         {"sitecard: " + dir / "idx" + ": File too large\n" + not_replaced}},
        {"standard input a directory",
         {"-"},
         {.stdin_path = dir / "bin"},
         {"sitecard: [stdin]: Is a directory\n" + not_replaced}},
        {"empty standard input", {"-"}, {}, {none_found}},
        {"no name lines",
         {dir / "nonames.map", dir / "none"},
         {},
         {"sitecard: Can't open " + dir / "none" + "\n" + none_found}},
        {"only refused names",
         {"-"},
         {.input = "file {/etc/passwd}\n#N\tevil\n"},
         {"sitecard: file directive outside the maps directory: /etc/passwd\n" + none_found}},
        {"no operand can be opened",
         {dir / "none1", dir / "none2"},
         {},
         {"sitecard: Can't open " + dir / "none1" + "\nsitecard: Can't open " + dir / "none2" +
          "\n" + none_read}},
        // Its replacement would take the place of the map being read.
        {"the links index as a map",
         {dir / "idx.links"},
         {},
         {"sitecard: " + dir / "idx.links" + ": is the links index being rebuilt\n" +
          not_replaced}},
        {"a directory alone",
         {dir / "bin"},
         {},
         {"sitecard: " + dir / "bin" + ": Is a directory\n" + none_read}},
        {"no readable operand",
         {dir / "none", dir / "bin"},
         {},
         {"sitecard: Can't open " + dir / "none" + "\nsitecard: " + dir / "bin" +
          ": Is a directory\n" + none_read}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "idx", old_index);
        write_file(dir / "idx.links", "old\t0 links\n");
        run_result r = index(dir / "idx", c.operands, c.options);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(std::find(c.accepted.begin(), c.accepted.end(), r.err), c.accepted.end())
            << r.err;
        EXPECT_EQ(read_file(dir / "idx"), old_index);
        EXPECT_EQ(read_file(dir / "idx.links"), "old\t0 links\n");
        EXPECT_EQ(entries_of(dir.path()),
                  (std::set<std::string>{"bin", "idx", "idx.links", "idx.sitecard-lock",
                                         "long.map", "many.map", "nonames.map"}));
    }
}

// Where no index can be put, the run says so and writes nothing there.
TEST_F(failed_rebuild, no_index_in_a_missing_directory_or_over_a_directory)
{
    std::filesystem::create_directories(dir / "taken/idx");
    const struct {
        const char *name;
        std::string path;
        std::string why;
    } cases[] = {
        // Building it again the same way would fail again: the way out.
        {"a missing directory", dir / "nowhere/idx",
         ": No such file or directory\nsitecard: create " + dir / "nowhere" +
             ", or give an index of your own: sitecard -d ./FILE -i MAPFILES...\n"},
        {"a directory", dir / "taken/idx", ": Is a directory\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        run_result r = index(c.path, samples.operands());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "sitecard: " + c.path + c.why + not_replaced);
    }
    EXPECT_EQ(entries_of(dir / "taken"), std::set<std::string>{"idx"});
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"bin", "taken"}));
}

// No operand may be the index being rebuilt: the new index would take the
// map's place.
TEST_F(failed_rebuild, the_index_is_no_operand)
{
    const std::string map = read_file(samples / "d.nor.1");
    write_file(dir / "idx", map);
    std::filesystem::create_symlink(dir / "idx", dir / "link");
    const refused_rebuild cases[] = {
        {"the index itself", dir / "idx", {}, dir / "idx"},
        {"a link to it", dir / "link", {}, dir / "link"},
        {"standard input read from it", "-", {.stdin_path = dir / "idx"}, "[stdin]"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        run_result r = index(dir / "idx", {samples / "u.nor.vale.1", c.given}, c.options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err,
                  "sitecard: " + c.message + ": is the index being rebuilt\n" + not_replaced);
        EXPECT_EQ(read_file(dir / "idx"), map);
    }
}

// Whether a file whose name begins with `prefix` is in `dir`.
bool has_entry_starting(const std::string &dir, const std::string &prefix)
{
    std::set<std::string> names = entries_of(dir);
    return std::any_of(names.begin(), names.end(),
                       [&](const std::string &name) { return name.starts_with(prefix); });
}

// Until the run waiting on the FIFO at `dir`/ff has made both temporary files.
void wait_for_temporaries(const std::string &dir)
{
    for (int tries = 0; tries < 500 && !has_entry_starting(dir, "idx.links.sitecard-new-");
         tries++) {
        usleep(10000);
    }
}

// Lets the run waiting on the FIFO at `path` go on, with one more site.
void feed_fifo(const std::string &path)
{
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string late = "#N\tlate\n";
    EXPECT_EQ(write(fd, late.data(), late.size()), static_cast<ssize_t>(late.size()));
    close(fd);
}

// A run killed on its way, here while it waits for a FIFO's writer, leaves the
// old files, no temporary file and no sort command behind; it dies of the
// signal that killed it, whichever of those that end a process by default.
TEST_F(failed_rebuild, a_killed_run_leaves_nothing_behind)
{
    ASSERT_EQ(mkfifo((dir / "ff").c_str(), 0600), 0);
    run_options options = with_sort("echo $$ >\"" + dir / "sort.pid" + "\"; exec " +
                                    find_on_path("sort") + " \"$@\"");
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGALRM, SIGUSR1, SIGUSR2, SIGXCPU, SIGVTALRM,
                       SIGPROF, SIGRTMIN}) {
        SCOPED_TRACE(strsignal(signal));
        struct sigaction here;
        if (sigaction(signal, nullptr, &here) == 0 && here.sa_handler == SIG_IGN) {
            continue; // ignored by the run as by its caller
        }
        write_file(dir / "idx", old_index);
        write_file(dir / "idx.links", "old\t0 links\n");
        std::filesystem::remove(dir / "sort.pid");
        int pid =
            start_sitecard({"-d", dir / "idx", "-i", samples / "d.nor.1", dir / "ff"}, options);
        for (int tries = 0; tries < 500 && !std::filesystem::exists(dir / "sort.pid");
             tries++) {
            usleep(10000);
        }
        wait_for_temporaries(dir.path());
        usleep(100000);
        kill(pid, signal);
        EXPECT_EQ(wait_sitecard(pid), 128 + signal);
        EXPECT_EQ(read_file(dir / "idx"), old_index);
        EXPECT_EQ(read_file(dir / "idx.links"), "old\t0 links\n");
        EXPECT_EQ(entries_of(dir.path()),
                  (std::set<std::string>{"bin", "ff", "idx", "idx.links", "idx.sitecard-lock",
                                         "sort.pid"}));
        std::string sort_pid = read_file(dir / "sort.pid");
        ASSERT_FALSE(sort_pid.empty());
        EXPECT_NE(kill(std::stoi(sort_pid), 0), 0) << "sort still runs";
        // What a failed row left, so that the next is seen on its own.
        for (const std::string &name : entries_of(dir.path())) {
            if (name.find(".sitecard-new-") != std::string::npos) {
                std::filesystem::remove(dir / name);
            }
        }
    }
}

// Rebuilds of one index take turns: while one waits here on a FIFO, another,
// by the index's name or through a link to it, is refused and changes nothing;
// the first then ends as it would have alone, and frees the index.
TEST_F(failed_rebuild, a_second_rebuild_of_the_same_index_is_refused)
{
    ASSERT_EQ(mkfifo((dir / "ff").c_str(), 0600), 0);
    std::filesystem::create_symlink("idx", dir / "alias");
    write_file(dir / "idx", old_index);
    write_file(dir / "idx.links", "old\t0 links\n");
    int first = start_sitecard({"-d", dir / "idx", "-i", samples / "d.nor.1", dir / "ff"});
    wait_for_temporaries(dir.path());
    for (const std::string &given : {dir / "idx", dir / "alias"}) {
        SCOPED_TRACE(given);
        run_result r = index(given, samples.operands());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "sitecard: " + given + ": another rebuild of this index is running\n" +
                             not_replaced);
        EXPECT_EQ(read_file(dir / "idx"), old_index);
        EXPECT_EQ(read_file(dir / "idx.links"), "old\t0 links\n");
    }
    feed_fifo(dir / "ff");
    EXPECT_EQ(wait_sitecard(first), 0);
    EXPECT_NE(read_file(dir / "idx").find("late\t"), std::string::npos);
    EXPECT_EQ(index(dir / "alias", samples.operands()).status, 0);
    EXPECT_EQ(read_file(dir / "idx"), samples.index());
    EXPECT_EQ(entries_of(dir.path()),
              (std::set<std::string>{"alias", "alias.lines", "alias.links", "bin", "ff", "idx",
                                     "idx.lines", "idx.links", "idx.sitecard-lock"}));
}

// Indexes whose names leave no room for the lock's suffix each have a lock of
// their own.
TEST_F(failed_rebuild, long_named_indexes_beside_each_other_are_not_held_up)
{
    ASSERT_EQ(mkfifo((dir / "ff").c_str(), 0600), 0);
    const std::string a = dir / std::string(245, 'a');
    const std::string b = dir / std::string(245, 'b');
    int first = start_sitecard({"-d", a, "-i", samples / "d.nor.1", dir / "ff"});
    wait_for_temporaries(dir.path());
    run_result r = index(b, samples.operands());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(b), samples.index());
    // The same index by another path is the same lock.
    const std::string again = dir / ("./" + std::string(245, 'a'));
    r = index(again, samples.operands());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sitecard: " + again + ": another rebuild of this index is running\n" +
                         not_replaced);
    feed_fifo(dir / "ff");
    EXPECT_EQ(wait_sitecard(first), 0);
}

// When the links index or the line checkpoints cannot take their new file
// (here its place became a directory while the run waited on a FIFO), what was
// renamed before is put back: the old index, or none where there was none, the
// old links index, and no temporary file left.
TEST_F(failed_rebuild, the_index_is_not_replaced_without_its_links_index)
{
    ASSERT_EQ(mkfifo((dir / "ff").c_str(), 0600), 0);
    for (std::string swapped : {"idx.links", "idx.lines"}) {
        for (bool old : {true, false}) {
            SCOPED_TRACE(swapped + (old ? ", an old index" : ", no index yet"));
            for (const char *name : {"idx", "idx.links", "idx.lines"}) {
                std::filesystem::remove_all(dir / name);
            }
            if (old) {
                write_file(dir / "idx", old_index);
            }
            write_file(dir / "idx.links", "old\t0 links\n");
            write_file(dir / "idx.lines", "");
            run_result r;
            std::thread run([&] { r = index(dir / "idx", {samples / "d.nor.1", dir / "ff"}); });
            wait_for_temporaries(dir.path());
            std::filesystem::remove(dir / swapped);
            std::filesystem::create_directory(dir / swapped);
            feed_fifo(dir / "ff");
            run.join();
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "sitecard: " + dir / swapped + ": " + std::strerror(EISDIR) +
                                 "; the index and links index are as they were\n" +
                                 not_replaced);
            if (old) {
                EXPECT_EQ(read_file(dir / "idx"), old_index);
            }
            if (swapped != "idx.links") {
                EXPECT_EQ(read_file(dir / "idx.links"), "old\t0 links\n");
            }
            std::set<std::string> left = {"bin", "ff", "idx.links", "idx.lines",
                                          "idx.sitecard-lock"};
            if (old) {
                left.insert("idx");
            }
            EXPECT_EQ(entries_of(dir.path()), left);
        }
    }
}

} // namespace
