// Index mode end to end: the index that -i writes, and the old index kept
// byte for byte whenever a rebuild fails.
#include "location.h"
#include "test_util.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

const std::string maps(maps_dir);
const std::string examples = std::string(SITECARD_SOURCE_DIR) + "/examples";
const char *const example_maps[] = {"d.nor.1", "u.nor.fjord.1", "u.nor.vale.1"};

std::set<std::string> entries_of(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::string find_on_path(const std::string &command)
{
    std::string path = std::getenv("PATH");
    for (std::size_t start = 0; start <= path.size();) {
        std::size_t end = path.find(':', start);
        end = end == std::string::npos ? path.size() : end;
        std::string candidate = path.substr(start, end - start) + "/" + command;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        start = end + 1;
    }
    return command;
}

class build_index : public testing::Test {
  protected:
    void SetUp() override
    {
        for (const char *name : example_maps) {
            put_file(maps + "/" + name, read_file(examples + "/maps/" + name));
        }
        std::filesystem::create_directories(dir / "bin");
    }

    std::vector<std::string> example_operands() const
    {
        std::vector<std::string> operands;
        for (const char *name : example_maps) {
            operands.push_back(maps + "/" + name);
        }
        return operands;
    }

    // A sort command of the test's own, first on the PATH.
    run_options with_sort(const std::string &script) const
    {
        std::string bin = dir / ("bin/" + std::to_string(sorts++));
        std::filesystem::create_directories(bin);
        write_file(bin + "/sort", "#!/bin/sh\n" + script + "\n");
        chmod((bin + "/sort").c_str(), 0755);
        run_options options;
        options.env.push_back("PATH=" + bin + ":" + std::getenv("PATH"));
        return options;
    }
    mutable int sorts = 0;

    run_result index(const std::string &index_path, std::vector<std::string> operands,
                     const run_options &options = {}) const
    {
        operands.insert(operands.begin(), {"-d", index_path, "-i"});
        return run_sitecard(operands, options);
    }

    scratch_dir dir;
};

TEST_F(build_index, indexes_the_sample_maps_like_the_hand_written_index)
{
    run_result r = index(dir / "idx", example_operands());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / "idx"), read_file(examples + "/sitecard"));

    r = run_sitecard({"-d", dir / "idx", "skerry", "osprey.fjord.nor"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("System name:     skerry\n", 0), 0U) << r.out;
    EXPECT_NE(r.out.find("System name:     osprey, osprey.fjord.nor\n"), std::string::npos);

    // -r and -a change nothing in index mode.
    std::vector<std::string> raw_args = {"-r", "-a", "-d", dir / "raw.idx", "-i"};
    for (const std::string &operand : example_operands()) {
        raw_args.push_back(operand);
    }
    EXPECT_EQ(run_sitecard(raw_args).status, 0);
    EXPECT_EQ(read_file(dir / "raw.idx"), read_file(dir / "idx"));
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"bin", "idx", "raw.idx"}));
}

TEST_F(build_index, standard_input_once)
{
    run_options options;
    options.input = "#N\ta\nfile {u.x}\n#N\tb\n";
    run_result r = index(dir / "idx", {"-", maps + "/d.nor.1", "-"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "sitecard: already processed standard input\n");
    std::string built = read_file(dir / "idx");
    EXPECT_EQ(built.rfind(".fjord.nor\t", 0), 0U) << built;
    EXPECT_NE(built.find("\na\t0 [stdin]\nb\t0 u.x\n"), std::string::npos) << built;
}

TEST_F(build_index, unopenable_maps_are_skipped_but_one_readable_map_is_needed)
{
    write_file(dir / "idx", "old\t0 index\n");
    run_result r = index(dir / "idx", {dir / "none1", maps + "/d.nor.1", dir / "none2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "sitecard: Can't open " + dir / "none1" + "\nsitecard: Can't open " +
                         dir / "none2" + "\n");
    EXPECT_EQ(read_file(dir / "idx").rfind(".fjord.nor\t355 d.nor.1\n", 0), 0U);

    write_file(dir / "idx", "old\t0 index\n");
    r = index(dir / "idx", {dir / "none1", dir / "none2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sitecard: Can't open " + dir / "none1" + "\nsitecard: Can't open " +
                         dir / "none2" +
                         "\nsitecard: no map file could be read; index not replaced\n");
    EXPECT_EQ(read_file(dir / "idx"), "old\t0 index\n");
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"bin", "idx"}));
}

// A directory among the map files, such as an old/ beside them, is reported and
// skipped; the directory alone keeps the index.
TEST_F(build_index, directories_among_the_operands_are_skipped)
{
    std::filesystem::create_directories(dir / "maps/old");
    write_file(dir / "maps/u.a", "#N\ta\n");
    write_file(dir / "idx", "old\t0 index\n");
    run_result r = index(dir / "idx", {dir / "maps/old", dir / "maps/u.a"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "sitecard: " + dir / "maps/old" + ": Is a directory\n");
    EXPECT_EQ(read_file(dir / "idx"), "a\t0 " + dir / "maps/u.a" + "\n");

    write_file(dir / "idx", "old\t0 index\n");
    r = index(dir / "idx", {dir / "maps"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sitecard: " + dir / "maps" +
                         ": Is a directory\nsitecard: no map file could be read; index not "
                         "replaced\n");
    EXPECT_EQ(read_file(dir / "idx"), "old\t0 index\n");
}

// Every failed rebuild ends with status 1, leaves the old index byte for byte and
// no temporary file behind.
TEST_F(build_index, failures_keep_the_old_index)
{
    const std::string old_index = "old\t0 index\n";
    write_file(dir / "long.map", "#N\tok\n" + std::string(9000, 'x') + "\n");
    write_file(dir / "nonames.map", "# no names\n#Nalpha\n");
    // An index of some 40 KB, from a map of half that.
    std::string many;
    for (int i = 0; i < 2000; i++) {
        many += "#N\tsite" + std::to_string(i) + "\n";
    }
    write_file(dir / "many.map", many);
    auto with = [](run_options options, auto change) {
        change(options);
        return options;
    };
    const run_options plain;
    const std::string none_found = "sitecard: no site names found; index not replaced\n";
    struct fault {
        const char *name;
        run_options options;
        std::vector<std::string> operands;
        std::vector<std::string> messages; // each is found in standard error
    } faults[] = {
        {"over-long line",
         plain,
         {dir / "long.map"},
         {"sitecard: " + dir / "long.map" + " has a line >= 8190 chars\n"}},
        {"sort fails",
         with_sort("cat >/dev/null; exit 2"),
         example_operands(),
         {"sitecard: sort: exit status 2\n"}},
        {"sort killed",
         with_sort("kill -9 $$"),
         example_operands(),
         {"sitecard: sort: killed by signal 9\n"}},
        {"sort missing",
         with(plain, [&](run_options &o) { o.env = {"PATH=" + dir / "bin"}; }),
         example_operands(),
         // Where the spawn cannot tell that exec failed, the child's status 127.
         {"sitecard: sort: No such file or directory\n|sitecard: sort: exit status 127\n"}},
        {"sort writes part of its output",
         with_sort("head -c 20; exit 0"),
         example_operands(),
         {"sitecard: sort: wrote 20 of ", " bytes; index not replaced\n"}},
        {"a file size limit",
         with(plain, [](run_options &o) { o.file_size_limit = 16 << 10; }),
         {dir / "many.map"},
         {"sitecard: " + dir / "idx" + ": File too large\n"}},
        {"standard input a directory",
         with(plain, [&](run_options &o) { o.stdin_path = dir / "bin"; }),
         {"-"},
         {"sitecard: [stdin]: Is a directory\n"}},
        {"empty standard input", plain, {"-"}, {none_found}},
        {"no name lines",
         plain,
         {dir / "nonames.map", dir / "none"},
         {"sitecard: Can't open " + dir / "none" + "\n", none_found}},
        {"only refused names",
         with(plain, [](run_options &o) { o.input = "file {/etc/passwd}\n#N\tevil\n"; }),
         {"-"},
         {"sitecard: file directive outside the maps directory: /etc/passwd\n" + none_found}},
        {"no readable operand",
         plain,
         {dir / "none", dir / "bin"},
         {"sitecard: Can't open " + dir / "none" + "\nsitecard: " + dir / "bin" +
          ": Is a directory\nsitecard: no map file could be read; index not replaced\n"}},
    };
    for (const fault &f : faults) {
        write_file(dir / "idx", old_index);
        run_result r = index(dir / "idx", f.operands, f.options);
        EXPECT_EQ(r.status, 1) << f.name;
        // Each message is found in standard error; "|" separates alternatives.
        for (const std::string &message : f.messages) {
            bool found = false;
            for (std::size_t at = 0; at <= message.size();) {
                std::size_t bar = std::min(message.find('|', at), message.size());
                found |= r.err.find(message.substr(at, bar - at)) != std::string::npos;
                at = bar + 1;
            }
            EXPECT_TRUE(found) << f.name << ": " << r.err;
        }
        EXPECT_EQ(read_file(dir / "idx"), old_index) << f.name;
        EXPECT_EQ(entries_of(dir.path()),
                  (std::set<std::string>{"bin", "idx", "long.map", "many.map", "nonames.map"}))
            << f.name;
    }

    run_result r = index(dir / "nowhere/idx", example_operands());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sitecard: " + dir / "nowhere/idx" + ": No such file or directory\n");

    std::filesystem::create_directories(dir / "taken/idx");
    r = index(dir / "taken/idx", example_operands());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sitecard: " + dir / "taken/idx" + ": Is a directory\n");
    EXPECT_EQ(entries_of(dir / "taken"), std::set<std::string>{"idx"});
}

TEST_F(build_index, new_index_keeps_the_old_permissions_or_follows_the_umask)
{
    auto mode_of = [](const std::string &path) {
        struct stat st;
        stat(path.c_str(), &st);
        return st.st_mode & 07777;
    };
    write_file(dir / "idx", "old\n");
    chmod((dir / "idx").c_str(), 0640);
    EXPECT_EQ(index(dir / "idx", example_operands()).status, 0);
    EXPECT_EQ(mode_of(dir / "idx"), 0640U);

    for (int mask : {022, 077}) {
        run_options options;
        options.umask = mask;
        std::string path = dir / ("new" + std::to_string(mask));
        EXPECT_EQ(index(path, example_operands(), options).status, 0);
        EXPECT_EQ(mode_of(path), static_cast<unsigned>(0666 & ~mask));
    }
}

TEST_F(build_index, sort_runs_in_byte_order_of_the_names)
{
    run_options options = with_sort("echo \"$LC_ALL|$*\" >\"" + dir / "seen" + "\"; exec " +
                                    find_on_path("sort") + " \"$@\"");
    options.env.push_back("LC_ALL=fr_FR.UTF-8");
    options.env.push_back("LANG=fr_FR.UTF-8");
    options.input = "#N\tb, B, _x, .y, a\n";
    EXPECT_EQ(index(dir / "idx", {"-"}, options).status, 0);
    std::string seen = read_file(dir / "seen");
    EXPECT_EQ(seen.substr(0, 2), "C|") << seen;
    EXPECT_TRUE(seen.ends_with("-s -k1,1\n")) << seen;
    EXPECT_EQ(read_file(dir / "idx"),
              ".y\t0 [stdin]\nB\t0 [stdin]\n_x\t0 [stdin]\na\t0 [stdin]\nb\t0 [stdin]\n");

    // A name with a byte below tab sorts after its own prefix, as names do.
    options.input = "#N\ta\x01b, a, a\x01\n";
    EXPECT_EQ(index(dir / "idx", {"-"}, options).status, 0);
    EXPECT_EQ(read_file(dir / "idx"), "a\t0 [stdin]\na\x01\t0 [stdin]\na\x01b\t0 [stdin]\n");

    // A name's lines in the order they were read, map files in the order given,
    // not in the order of their offset texts ("11492" before "3530").
    options.input = "file {u.b}\n" + std::string(11492, '\n') + "#N\tsame\nfile {d.a}\n" +
                    std::string(3530, '\n') + "#N\tsame\nfile {u.b}\n#N\tsame\n";
    EXPECT_EQ(index(dir / "idx", {"-"}, options).status, 0);
    EXPECT_EQ(read_file(dir / "idx"), "same\t11492 u.b\nsame\t3530 d.a\nsame\t0 u.b\n");
}

// Read from a pipe, sort is told how much memory it may take, where it takes
// the option: a quarter of physical memory, or of the run's own limit.
TEST_F(build_index, sort_is_told_a_share_of_memory_where_it_takes_one)
{
    const std::string real_sort = find_on_path("sort");
    const std::string record = "echo \"$*\" >\"" + dir / "seen" + "\"; ";
    run_options taking = with_sort(record + "exec " + real_sort + " \"$@\"");
    run_options limited = taking;
    limited.memory_limit = 400L << 20;
    run_options refusing =
        with_sort(record + "[ \"$1\" = -S ] && exit 2; exec " + real_sort + " \"$@\"");
    const struct {
        const char *name;
        const run_options &options;
        const char *args;
    } cases[] = {
        {"no limit", taking, "-S 25% -s -k1,1\n"},
        {"an address space of 400 MiB", limited, "-S 102400k -s -k1,1\n"},
        {"a sort without -S", refusing, "-s -k1,1\n"},
    };
    for (const auto &c : cases) {
        if (c.options.memory_limit != -1 && runtime_not_its_own) {
            continue;
        }
        std::filesystem::remove(dir / "idx");
        run_result r = index(dir / "idx", example_operands(), c.options);
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(read_file(dir / "seen"), c.args) << c.name;
        EXPECT_EQ(read_file(dir / "idx"), read_file(examples + "/sitecard")) << c.name;
    }
}

// What the caller's process leaves the rebuild (closed descriptors, an ignored
// SIGCHLD, a umask, a small stack, a POSIX-mode sort) changes nothing in the index.
TEST_F(build_index, surroundings_of_the_run_change_nothing)
{
    const std::string expected = read_file(examples + "/sitecard");
    auto with = [](auto change) {
        run_options options;
        change(options);
        return options;
    };
    const struct {
        const char *name;
        run_options options;
    } cases[] = {
        {"standard output and error closed",
         with([](run_options &o) { o.close_stdout = o.close_stderr = true; })},
        {"SIGCHLD ignored", with([](run_options &o) { o.ignore_sigchld = true; })},
        {"umask 0222", with([](run_options &o) { o.umask = 0222; })},
        {"64 KiB stack", with([](run_options &o) { o.stack_limit = 64 * 1024; })},
        {"POSIX-mode sort", with([](run_options &o) {
             o.env = {"POSIXLY_CORRECT=1", "_POSIX2_VERSION=200112"};
         })},
    };
    std::vector<std::string> operands = example_operands();
    operands.push_back(dir / "none");
    for (const auto &c : cases) {
        std::filesystem::remove(dir / "idx");
        run_result r = index(dir / "idx", operands, c.options);
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(read_file(dir / "idx"), expected) << c.name;
        EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"bin", "idx"})) << c.name;
    }
}

// The index path is treated as a shell's redirection treats it: links are
// followed and their target replaced, and the old index's owner and group are
// kept. What is not a regular file is not replaced.
TEST_F(build_index, index_path_through_links_devices_and_fifos)
{
    const std::string expected = read_file(examples + "/sitecard");
    auto is_link = [](const std::string &path) {
        struct stat st;
        return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
    };
    std::filesystem::create_directories(dir / "real");
    write_file(dir / "real/idx", "old\n");
    std::filesystem::create_symlink("real/idx", dir / "relative");
    std::filesystem::create_symlink(dir / "relative", dir / "chain");
    std::filesystem::create_symlink(dir / "real/new", dir / "dangling");
    for (const char *link : {"relative", "chain"}) {
        write_file(dir / "real/idx", "old\n");
        EXPECT_EQ(index(dir / link, example_operands()).status, 0) << link;
        EXPECT_TRUE(is_link(dir / link)) << link;
        EXPECT_EQ(read_file(dir / "real/idx"), expected) << link;
    }
    EXPECT_EQ(index(dir / "dangling", example_operands()).status, 0);
    EXPECT_TRUE(is_link(dir / "dangling"));
    EXPECT_EQ(read_file(dir / "real/new"), expected);
    EXPECT_EQ(entries_of(dir / "real"), (std::set<std::string>{"idx", "new"}));

    // Only a regular file is replaced; anything else is refused before a map
    // is read, and a FIFO is not even opened. /dev/stdout on a pipe, or on a
    // file already removed, leads nowhere a new index could be put.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    run_options to_a_pipe;
    to_a_pipe.stdout_path = dir / "fifo";
    // A reader, so that the run's standard output can be opened at all.
    int reader = open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    const std::string not_regular = ": not a regular file; index not replaced\n";
    const struct {
        std::string path;
        run_options options;
        std::string why;
    } refused[] = {
        {dir / "fifo", {}, not_regular},
        {"/dev/null", {}, not_regular},
        {"/dev/stdout", to_a_pipe, not_regular},
        {"/dev/stdout", {}, ": cannot be replaced through this name; index not replaced\n"},
    };
    for (const auto &c : refused) {
        if (access(c.path.c_str(), F_OK) != 0) {
            continue;
        }
        run_result r = index(c.path, example_operands(), c.options);
        EXPECT_EQ(r.status, 1) << c.path;
        EXPECT_EQ(r.err, "sitecard: " + c.path + c.why) << c.path;
    }
    close(reader);
    struct stat null;
    ASSERT_EQ(stat("/dev/null", &null), 0);
    EXPECT_TRUE(S_ISCHR(null.st_mode)) << "/dev/null is no longer a device";
    EXPECT_EQ(entries_of(dir.path()),
              (std::set<std::string>{"bin", "chain", "dangling", "fifo", "real", "relative"}));

    if (geteuid() != 0) {
        GTEST_SKIP() << "owner and group can only be given away as root";
    }
    write_file(dir / "owned", "old\n");
    ASSERT_EQ(chown((dir / "owned").c_str(), 1234, 5678), 0);
    EXPECT_EQ(index(dir / "owned", example_operands()).status, 0);
    struct stat owned;
    ASSERT_EQ(stat((dir / "owned").c_str(), &owned), 0);
    EXPECT_EQ(owned.st_uid, 1234U);
    EXPECT_EQ(owned.st_gid, 5678U);
}

// Messages come in operand order, standard input is read once in its place, and
// the first operand whose scan fails ends the run before any later message.
TEST_F(build_index, many_operands_report_in_their_order)
{
    std::vector<std::string> operands;
    std::string want_err;
    std::string want_err_before_30; // the messages of operands 0 to 29
    std::set<std::string> want_lines;
    for (int i = 0; i < 60; i++) {
        if (i == 30) {
            want_err_before_30 = want_err;
        }
        std::string path = dir / ("u." + std::to_string(i));
        if (i % 7 == 3) {
            operands.push_back(path);
            want_err += "sitecard: Can't open " + path + "\n";
        } else if (i % 11 == 5) {
            write_file(path, "file {/x" + std::to_string(i) + "}\n#N\tevil\n");
            operands.push_back(path);
            want_err += "sitecard: file directive outside the maps directory: /x" +
                        std::to_string(i) + "\n";
        } else if (i == 12 || i == 40) {
            operands.push_back("-");
            if (i == 40) {
                want_err += "sitecard: already processed standard input\n";
            } else {
                want_lines.insert("piped\t0 [stdin]");
            }
        } else {
            // Large enough that operands take different times to scan.
            std::string map = "#N\tsite" + std::to_string(i) + "\n";
            map += std::string(static_cast<std::size_t>(i % 5) * 200000, '\n');
            write_file(path, map);
            operands.push_back(path);
            want_lines.insert("site" + std::to_string(i) + "\t0 " + path);
        }
    }
    run_options options;
    options.input = "#N\tpiped\n";
    run_result r = index(dir / "idx", operands, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, want_err);
    std::set<std::string> lines;
    std::string built = read_file(dir / "idx");
    for (std::size_t at = 0; at < built.size(); at = built.find('\n', at) + 1) {
        lines.insert(built.substr(at, built.find('\n', at) - at));
    }
    EXPECT_EQ(lines, want_lines);

    // An over-long line in operand 30 and a directory in operand 45: the run ends
    // at the first, with the messages of the operands before it and no later one.
    write_file(dir / "u.30", "#N\tlong\n" + std::string(9000, 'x') + "\n");
    operands[45] = dir / "bin";
    write_file(dir / "idx", "old\t0 index\n");
    r = index(dir / "idx", operands, options);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              want_err_before_30 + "sitecard: " + dir / "u.30" + " has a line >= 8190 chars\n");
    EXPECT_EQ(read_file(dir / "idx"), "old\t0 index\n");
}

// Standard input, FIFOs and the like are read in their turn, and nothing after a
// failed operand is started.
TEST_F(build_index, inputs_that_may_block_are_read_in_their_turn)
{
    write_file(dir / "bad.map", "#N\tbad\n" + std::string(9000, 'x') + "\n");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    write_file(dir / "idx", "old\t0 index\n");
    // Nobody ever writes the FIFO: reading it would never end.
    int pid = start_sitecard({"-d", dir / "idx", "-i", dir / "bad.map", dir / "fifo"});
    int status = wait_sitecard_for(pid, 30);
    if (status == -1) {
        kill(pid, SIGKILL);
        wait_sitecard(pid);
    }
    EXPECT_EQ(status, 1);
    EXPECT_EQ(read_file(dir / "idx"), "old\t0 index\n");

    // "-" takes the whole stream; /dev/stdin then finds it at its end.
    std::string stream = "#N\tpiped\nfile {u.x}\n#N\tb\n";
    for (int i = 0; i < 20000; i++) {
        stream += "#N\tsite" + std::to_string(i) + "\n";
    }
    run_options piped;
    piped.input = stream;
    piped.input_through_pipe = true;
    run_result r = index(dir / "alone.idx", {"-"}, piped);
    ASSERT_EQ(r.status, 0) << r.err;
    r = index(dir / "both.idx", {"-", "/dev/stdin", maps + "/d.nor.1"}, piped);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    r = index(dir / "with.idx", {"-", maps + "/d.nor.1"}, piped);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "both.idx"), read_file(dir / "with.idx"));
    EXPECT_NE(read_file(dir / "alone.idx"), read_file(dir / "with.idx"));
}

// A process that opens `fifo` for writing, which blocks until a reader opens
// it, and writes `content` into it.
pid_t start_fifo_writer(const std::string &fifo, const std::string &content)
{
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(fifo.c_str(), O_WRONLY);
        std::size_t done = 0;
        while (fd >= 0 && done < content.size()) {
            ssize_t wrote = write(fd, content.data() + done, content.size() - done);
            if (wrote <= 0) {
                _exit(1);
            }
            done += static_cast<std::size_t>(wrote);
        }
        _exit(fd >= 0 && close(fd) == 0 ? 0 : 1);
    }
    return pid;
}

int threads_of(int pid)
{
    int threads = 0;
    for ([[maybe_unused]] const auto &task :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        threads++;
    }
    return threads;
}

// A FIFO among the operands is opened in its turn, after the files before it
// have been read, and read to its end: a writer already waiting for a reader
// writes everything it has, and the FIFO's lines are those the same bytes give
// from a regular file. After a failed operand it is never opened at all.
TEST_F(build_index, a_fifo_is_opened_in_its_turn)
{
    std::vector<std::string> operands;
    for (int i = 10; i < 50; i++) {
        write_file(dir / ("m" + std::to_string(i)), "#N\tsite" + std::to_string(i) + "\n");
        operands.push_back(dir / ("m" + std::to_string(i)));
    }
    // Far more than a pipe holds, so that the writer waits on the reader.
    std::string big;
    for (int i = 0; i < 20000; i++) {
        big += "#N\tf" + std::to_string(i) + "\n#R\t" + std::string(60, 'r') + "\n";
    }
    write_file(dir / "ff.txt", big);
    operands.push_back(dir / "ff.txt");
    ASSERT_EQ(index(dir / "regular.idx", operands).status, 0);
    std::string want = read_file(dir / "regular.idx");
    for (std::size_t at; (at = want.find("ff.txt\n")) != std::string::npos;) {
        want.replace(at, 7, "ff\n");
    }
    operands.back() = dir / "ff";
    ASSERT_EQ(mkfifo((dir / "ff").c_str(), 0600), 0);

    pid_t writer = start_fifo_writer(dir / "ff", big);
    usleep(100000); // the writer is waiting before the run starts
    run_result r = index(dir / "fifo.idx", operands);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(wait_sitecard(writer), 0) << "the writer was cut off";
    EXPECT_EQ(read_file(dir / "fifo.idx"), want);

    // A run that waits for a writer does so in its one thread.
    int pid = start_sitecard({"-d", dir / "waiting.idx", "-i", dir / "m10", dir / "ff"});
    if (access("/proc/self/task", R_OK) == 0 && std::string_view(SITECARD_EMULATOR).empty()) {
        usleep(200000);
        EXPECT_EQ(threads_of(pid), 1);
    }
    writer = start_fifo_writer(dir / "ff", big);
    EXPECT_EQ(wait_sitecard(pid), 0);
    EXPECT_EQ(wait_sitecard(writer), 0);

    // After a failed operand the run ends at once; the waiting writer is never
    // let in, and no later input keeps the run.
    write_file(dir / "long", "#N\tlong\n" + std::string(9000, 'x') + "\n");
    write_file(dir / "fifo.idx", "old\t0 index\n");
    writer = start_fifo_writer(dir / "ff", big);
    r = index(dir / "fifo.idx", {dir / "long", dir / "ff", dir / "m10"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sitecard: " + dir / "long" + " has a line >= 8190 chars\n");
    EXPECT_EQ(read_file(dir / "fifo.idx"), "old\t0 index\n");
    usleep(100000);
    int status;
    EXPECT_EQ(waitpid(writer, &status, WNOHANG), 0) << "the FIFO was opened";
    kill(writer, SIGKILL);
    wait_sitecard(writer);
}

// A run killed on its way, here while it waits for a FIFO's writer, leaves the
// old index, no temporary file and no sort command behind; it dies of the
// signal that killed it.
TEST_F(build_index, a_killed_run_leaves_nothing_behind)
{
    ASSERT_EQ(mkfifo((dir / "ff").c_str(), 0600), 0);
    run_options options = with_sort("echo $$ >\"" + dir / "sort.pid" + "\"; exec " +
                                    find_on_path("sort") + " \"$@\"");
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        write_file(dir / "idx", "old\t0 index\n");
        std::filesystem::remove(dir / "sort.pid");
        int pid =
            start_sitecard({"-d", dir / "idx", "-i", maps + "/d.nor.1", dir / "ff"}, options);
        for (int tries = 0; tries < 500 && !std::filesystem::exists(dir / "sort.pid");
             tries++) {
            usleep(10000);
        }
        usleep(100000);
        kill(pid, signal);
        EXPECT_EQ(wait_sitecard(pid), 128 + signal) << signal;
        EXPECT_EQ(read_file(dir / "idx"), "old\t0 index\n") << signal;
        EXPECT_EQ(entries_of(dir.path()),
                  (std::set<std::string>{"bin", "ff", "idx", "sort.pid"}))
            << signal;
        std::string sort_pid = read_file(dir / "sort.pid");
        ASSERT_FALSE(sort_pid.empty());
        EXPECT_NE(kill(std::stoi(sort_pid), 0), 0) << "sort still runs";
    }
}

// No operand may be the index being rebuilt: the new index would take the
// map's place.
TEST_F(build_index, the_index_is_no_operand)
{
    const std::string map = read_file(maps + "/d.nor.1");
    write_file(dir / "idx", map);
    std::filesystem::create_symlink(dir / "idx", dir / "link");
    run_options from_it;
    from_it.stdin_path = dir / "idx";
    const struct {
        std::string operand;
        run_options options;
        std::string named;
    } cases[] = {
        {dir / "idx", {}, dir / "idx"},
        {dir / "link", {}, dir / "link"},
        {"-", from_it, "[stdin]"},
    };
    for (const auto &c : cases) {
        run_result r = index(dir / "idx", {maps + "/u.nor.vale.1", c.operand}, c.options);
        EXPECT_EQ(r.status, 1) << c.operand;
        EXPECT_EQ(r.err, "sitecard: " + c.named +
                             ": is the index being rebuilt; index not replaced\n");
        EXPECT_EQ(read_file(dir / "idx"), map) << c.operand;
    }
}

// Short of descriptors, the run either indexes every operand or fails and keeps
// the old index: an open refused for want of descriptors is no missing file.
TEST_F(build_index, a_descriptor_limit_never_gives_a_partial_index)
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
    for (int limit : {4, 5, 6, 8, 10, 12}) {
        run_options limited;
        limited.descriptor_limit = limit;
        write_file(dir / "idx", "old\t0 index\n");
        run_result r = index(dir / "idx", operands, limited);
        if (r.status == 0) {
            EXPECT_EQ(r.err, "") << limit;
            EXPECT_EQ(read_file(dir / "idx"), full) << limit;
        } else {
            EXPECT_EQ(r.status, 1) << limit;
            EXPECT_EQ(r.err.find("Can't open"), std::string::npos) << limit << ": " << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
            EXPECT_EQ(read_file(dir / "idx"), "old\t0 index\n") << limit;
        }
        if (limit == 12) {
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

// Names at the system's limits: an operand whose recorded name lookups could
// not open again is reported and skipped, and an index whose name leaves no
// room for the usual temporary name is rebuilt through a shorter one.
TEST_F(build_index, names_at_the_system_limits)
{
    run_result r;
#ifdef PATH_MAX
    // A working directory and a relative operand, each well within the limit,
    // that together pass it.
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
    run_options there;
    there.cwd = deep;
    r = index(dir / "idx", {operand, maps + "/d.nor.1"}, there);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "sitecard: " + operand + ": " + std::strerror(ENAMETOOLONG) + "\n");
    EXPECT_EQ(read_file(dir / "idx").find("deep"), std::string::npos);
#endif

    const std::string long_name = dir / std::string(240, 'i');
    write_file(long_name, "old\t0 index\n");
    r = index(long_name, example_operands());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(long_name), read_file(examples + "/sitecard"));
    std::set<std::string> left = entries_of(dir.path());
    left.erase(std::string(240, 'i'));
    left.erase("idx");
    EXPECT_EQ(left, (std::set<std::string>{"bin", std::string(200, 'd')}));
}

// Offsets past 4 GiB, as a 32-bit system must write and read them too: a
// sparse map file whose entry lies beyond, read from standard input positioned
// at it, whose directive names the file itself.
TEST_F(build_index, an_entry_past_four_gibibytes)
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
    run_options from_there;
    from_there.stdin_path = far;
    from_there.stdin_offset = at;
    run_result r = index(dir / "idx", {"-"}, from_there);
    ASSERT_EQ(r.status, 0) << r.err;
    const off_t offset = at + static_cast<off_t>(map.size() - entry.size());
    EXPECT_EQ(read_file(dir / "idx"), "far\t" + std::to_string(offset) + " " + far + "\n");
    r = run_sitecard({"-d", dir / "idx", "-r", "far"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, entry + "\n");
    EXPECT_EQ(r.err, "");
}

// A site's history: old postings kept one directory per posting, given in date
// order, and -a -w prints every version, oldest first, with its posting. Each
// posting names its map file, which in its own directory is the posting itself.
TEST_F(build_index, postings_in_date_order_give_a_sites_history)
{
    const std::string postings = std::string(SITECARD_SOURCE_DIR) + "/tests/postings";
    std::vector<std::string> given;
    for (const char *date : {"1987-03", "1989-11", "1992-06"}) {
        given.push_back(postings + "/" + date + "/u.nor.fjord.1");
    }
    run_result r = index(dir / "history", given);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    r = run_sitecard({"-d", dir / "history", "-a", "-w", "kestrel"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> where;
    std::vector<std::string> dates;
    for (std::size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1) {
        std::string line = r.out.substr(at, r.out.find('\n', at) - at);
        if (line.rfind(postings, 0) == 0) {
            where.push_back(line.substr(postings.size() + 1));
        } else if (line.rfind("Author & date:", 0) == 0) {
            dates.push_back(line.substr(line.size() - 4));
        }
    }
    EXPECT_EQ(where,
              (std::vector<std::string>{"1987-03/u.nor.fjord.1:2", "1989-11/u.nor.fjord.1:7",
                                        "1992-06/u.nor.fjord.1:2"}));
    EXPECT_EQ(dates, (std::vector<std::string>{"1987", "1989", "1992"}));

    // Given newest first, the newest is the one printed without -a.
    std::reverse(given.begin(), given.end());
    ASSERT_EQ(index(dir / "history", given).status, 0);
    r = run_sitecard({"-d", dir / "history", "kestrel"});
    EXPECT_NE(r.out.find("SunOS 4.1.2"), std::string::npos) << r.out;
}

// How operands are recorded: relative ones as given only where the maps
// directory holds the same file, names the index cannot hold refused.
TEST_F(build_index, operand_names)
{
    std::filesystem::create_directories(dir / "mine");
    write_file(dir / "mine/u.mine", "#N\tmine\n");
    write_file(dir / "new\nline", "#N\tforged\n");
    put_file(maps + "/ lead", "#N\tlead\n");
    std::filesystem::create_directories(maps + ".new");
    put_file(maps + ".new/u.x", "#N\tnewer\n");

    run_options in_dir;
    in_dir.cwd = dir.path();
    run_result r =
        index(dir / "idx", {"mine/u.mine", dir / "new\nline", maps + ".new/u.x"}, in_dir);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "sitecard: Can't index " + dir / "new\nline" +
                         ": its name cannot stand in the index\n");
    EXPECT_EQ(read_file(dir / "idx"),
              "mine\t0 " + dir / "mine/u.mine" + "\nnewer\t0 " + maps + ".new/u.x\n");

    run_options in_maps;
    in_maps.cwd = maps;
    r = index(dir / "idx", {"d.nor.1", " lead"}, in_maps);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "sitecard: Can't index  lead: its name cannot stand in the index\n");
    EXPECT_EQ(read_file(dir / "idx").rfind(".fjord.nor\t355 d.nor.1\n", 0), 0U);
    std::filesystem::remove(maps + "/ lead");
}

// Nothing in the index path is interpreted.
TEST_F(build_index, index_path_with_shell_characters_names_exactly_that_file)
{
    std::string name = "q\"d$HOME b\\s`touch bq`$(touch x);touch y\nz";
    run_options options;
    options.cwd = dir.path();
    options.input = "#N\tsite\n";
    run_result r = index(dir / name, {"-"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"bin", name}));
    EXPECT_EQ(read_file(dir / name), "site\t0 [stdin]\n");
}

// Random collections through -i and back: names of letters, digits, '.', '-' and
// ':' (which separates names, as it ends keys), several to a line, in files
// larger than the scanner's buffer. Every name is found with the entry of its
// first index line, with -a with every entry, and names next to them are not
// found.
TEST(build_index_property, every_name_is_found_with_its_own_entry)
{
    static const char *const separators[] = {", ", " ", "\t", ",", " ,\t"};
    for (unsigned seed = 1; seed <= 6; seed++) {
        // Odd seeds add a byte below tab, which sorts before a name's tab.
        const std::string alphabet =
            std::string("abcxyzABCXYZ0189.-:") + (seed % 2 != 0 ? "\x01" : "");
        std::mt19937 rng(seed);
        auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
        scratch_dir dir;
        std::vector<std::string> operands = {"-r", "-d", dir / "idx", "-i"};
        // Each name's index lines, as "offset path", and the raw entry of each.
        std::map<std::string, std::vector<std::string>> lines_of;
        std::map<std::string, std::string> entry_at;
        for (std::size_t file = 0, files = 1 + below(3); file < files; file++) {
            std::string path = dir / ("u.rand." + std::to_string(file));
            std::string map;
            std::size_t size = 70000 + below(140000);
            for (int k = 0; map.size() < size; k++) {
                std::string name_line = "#N\t";
                std::vector<std::string> names;
                for (std::size_t t = 0, tokens = 1 + below(4); t < tokens; t++) {
                    std::string token;
                    for (std::size_t c = 0, length = 1 + below(10); c < length; c++) {
                        token += alphabet[below(alphabet.size())];
                    }
                    name_line += (t > 0 ? separators[below(5)] : "") + token;
                    for (std::size_t start = 0; start <= token.size();) {
                        std::size_t colon = std::min(token.find(':', start), token.size());
                        if (colon > start) {
                            names.push_back(token.substr(start, colon - start));
                        }
                        start = colon + 1;
                    }
                }
                std::string entry = name_line + "\n#S\tentry " + std::to_string(k) + "\n";
                for (std::size_t c = 0, comments = below(4); c < comments; c++) {
                    entry += "# " + std::string(below(300), 'c') + "\n";
                }
                entry += "x\ty(DAILY)\n";
                std::string at = std::to_string(map.size()) + " " + path;
                entry_at[at] = entry;
                for (const std::string &name : names) {
                    lines_of[name].push_back(at);
                }
                map += entry;
            }
            write_file(path, map);
            operands.push_back(path);
        }
        run_result r = run_sitecard(operands);
        ASSERT_EQ(r.status, 0) << r.err;

        std::vector<std::string> lookup = {"-r", "-d", dir / "idx", "--"};
        std::string want_out;
        std::string want_err;
        for (const auto &[name, lines] : lines_of) {
            lookup.push_back(name);
            // A name's lines come in the order they were read: files as given.
            want_out += entry_at[lines.front()] + "\n";
        }
        for (const auto &[name, lines] : lines_of) {
            for (std::string other : {name + "0", name.substr(0, name.size() - 1)}) {
                if (!other.empty() && lines_of.count(other) == 0) {
                    lookup.push_back(other);
                    want_err += "no site entry for " + other + "\n";
                }
            }
        }
        r = run_sitecard(lookup);
        EXPECT_EQ(r.status, 0) << "seed " << seed;
        ASSERT_EQ(r.out, want_out) << "seed " << seed;
        ASSERT_EQ(r.err, want_err) << "seed " << seed;

        // With -a, every entry of a name, once each, in the order of its lines.
        lookup[0] = "-ar";
        want_out.clear();
        for (const auto &[name, lines] : lines_of) {
            std::set<std::string> printed;
            for (const std::string &at : lines) {
                if (printed.insert(at).second) {
                    want_out += entry_at[at] + "\n";
                }
            }
        }
        r = run_sitecard(lookup);
        EXPECT_EQ(r.status, 0) << "seed " << seed;
        ASSERT_EQ(r.out, want_out) << "seed " << seed;
        ASSERT_EQ(r.err, want_err) << "seed " << seed;

        // With -f, each name with the case of its letters changed gives the
        // entry of the first spelling in index order.
        auto folded = [](std::string name, bool swap) {
            for (char &c : name) {
                if (std::isalpha(static_cast<unsigned char>(c))) {
                    c = static_cast<char>(swap ? (std::islower(static_cast<unsigned char>(c))
                                                      ? std::toupper(c)
                                                      : std::tolower(c))
                                               : std::tolower(c));
                }
            }
            return name;
        };
        std::map<std::string, std::string> first_spelling; // folded name -> spelling
        for (const auto &[name, lines] : lines_of) {
            first_spelling.emplace(folded(name, false), name);
        }
        std::vector<std::string> any_case = {"-fr", "-d", dir / "idx", "--"};
        want_out.clear();
        for (const auto &[name, lines] : lines_of) {
            any_case.push_back(folded(name, true));
            want_out += entry_at[lines_of[first_spelling[folded(name, false)]].front()] + "\n";
        }
        r = run_sitecard(any_case);
        EXPECT_EQ(r.status, 0) << "seed " << seed;
        ASSERT_EQ(r.out, want_out) << "seed " << seed;
        ASSERT_EQ(r.err, "") << "seed " << seed;
    }
}

// Every line of a built index points at a name line listing its name.
void expect_offsets_on_name_lines(const std::string &index_path, std::size_t want_lines)
{
    std::string index = read_file(index_path);
    std::map<std::string, std::string> files;
    std::size_t lines = 0;
    std::size_t off_their_line = 0;
    for (std::size_t start = 0; start < index.size(); lines++) {
        std::size_t end = index.find('\n', start);
        std::string line = index.substr(start, end - start);
        start = end + 1;
        std::size_t tab = line.find('\t');
        std::size_t blank = line.find(' ', tab);
        std::string name = line.substr(0, tab);
        std::size_t offset = std::stoul(line.substr(tab + 1, blank - tab - 1));
        std::string file = line.substr(blank + 1);
        std::string &text = files[file];
        if (text.empty()) {
            text = read_file(file[0] == '/' ? file : maps + "/" + file);
        }
        std::string name_line = text.substr(offset, text.find('\n', offset) - offset);
        // The name must be one of the line's names, not part of one.
        bool holds = false;
        if (name_line.rfind("#N", 0) == 0) {
            for (std::size_t at = 2; at < name_line.size();) {
                std::size_t end = name_line.find_first_of(" \t,:\v\f\r", at);
                end = end == std::string::npos ? name_line.size() : end;
                holds |= name_line.substr(at, std::min<std::size_t>(end - at, 512)) == name;
                at = end + 1;
            }
        }
        off_their_line += holds ? 0 : 1;
    }
    EXPECT_EQ(lines, want_lines) << index_path;
    EXPECT_EQ(off_their_line, 0U) << index_path;
}

// The real collection, indexed file by file and as one stream of its files, each
// introduced by a file directive: every index line points at its name line.
TEST(build_index_corpus, offsets_land_on_their_name_lines)
{
    const std::string corpus = std::string(SITECARD_CORPUS_DIR) + "/uucp-maps-1992";
    if (access(corpus.c_str(), R_OK) != 0) {
        GTEST_SKIP() << corpus << " is absent; nothing to index";
    }
    // Directives in these files name them below the maps directory, as they
    // would be installed; links put them there without copying them.
    scratch_dir dir;
    std::vector<std::string> args = {"-d", dir / "idx", "-i"};
    std::string stream;
    for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
        std::string name = entry.path().filename().string();
        std::string link = maps + "/" + name;
        std::error_code ignored;
        std::filesystem::create_symlink(entry.path(), link, ignored);
        args.push_back(link);
        stream += "file {" + name + "}\n" + read_file(link);
    }
    run_result r = run_sitecard(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_offsets_on_name_lines(dir / "idx", 20991);
    // Within a small address space, one map after another, the same index.
    if (!runtime_not_its_own) {
        run_options small;
        small.memory_limit = 60000L << 10;
        std::vector<std::string> limited_args = args;
        limited_args[1] = dir / "small.idx";
        r = run_sitecard(limited_args, small);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(dir / "small.idx"), read_file(dir / "idx"));
    }

    run_options from_stream;
    from_stream.input = stream;
    r = run_sitecard({"-d", dir / "stream.idx", "-i", "-"}, from_stream);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_offsets_on_name_lines(dir / "stream.idx", 20991);

    // A copy outside the maps directory, as a user's own: every line points into
    // the copy, and every name prints what it prints through the maps directory.
    std::filesystem::create_directories(dir / "m92");
    std::vector<std::string> copy_args = {"-d", dir / "copy.idx", "-i"};
    for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
        std::filesystem::copy_file(entry.path(), dir / "m92" / entry.path().filename());
        copy_args.push_back(dir / "m92" / entry.path().filename());
    }
    r = run_sitecard(copy_args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_offsets_on_name_lines(dir / "copy.idx", 20991);
    std::string copy_index = read_file(dir / "copy.idx");
    EXPECT_EQ(std::count(copy_index.begin(), copy_index.end(), '\n'), 20991);
    std::size_t outside = 0;
    std::set<std::string> all_names;
    for (std::size_t at = 0; at < copy_index.size(); at = copy_index.find('\n', at) + 1) {
        std::size_t blank = copy_index.find(' ', at);
        outside += copy_index.compare(blank + 1, (dir / "m92/").size(), dir / "m92/") != 0;
        all_names.insert(copy_index.substr(at, copy_index.find('\t', at) - at));
    }
    EXPECT_EQ(outside, 0U);
    for (const char *mode : {"-a", "-r", "-ar"}) {
        std::vector<std::string> through_maps = {mode, "-d", dir / "idx", "--"};
        std::vector<std::string> through_copy = {mode, "-d", dir / "copy.idx", "--"};
        through_maps.insert(through_maps.end(), all_names.begin(), all_names.end());
        through_copy.insert(through_copy.end(), all_names.begin(), all_names.end());
        run_result in_maps = run_sitecard(through_maps);
        run_result in_copy = run_sitecard(through_copy);
        EXPECT_EQ(in_maps.status, 0) << mode;
        EXPECT_EQ(in_copy.status, 0) << mode;
        EXPECT_EQ(in_maps.err, "") << mode;
        EXPECT_EQ(in_copy.err, "") << mode;
        EXPECT_TRUE(in_maps.out == in_copy.out) << mode << ": entries differ";
        EXPECT_GT(in_copy.out.size(), 1000000U) << mode;
    }

    std::vector<std::string> lookup = {"-d", dir / "idx"};
    std::string index = read_file(dir / "idx");
    std::size_t sample = 0;
    for (std::size_t at = 0, line = 0; at < index.size();
         at = index.find('\n', at) + 1, line++) {
        if (line % 997 == 0) {
            lookup.push_back(index.substr(at, index.find('\t', at) - at));
            sample++;
        }
    }
    r = run_sitecard(lookup);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::size_t entries = 0;
    for (std::size_t at = 0; (at = r.out.find("System name:", at)) != std::string::npos; at++) {
        entries++;
    }
    EXPECT_EQ(entries, sample);
    EXPECT_EQ(r.out.rfind("System name:", 0), 0U);
}

} // namespace
