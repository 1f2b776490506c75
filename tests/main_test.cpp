// The program end to end: command line, index path, host name, statuses.
#include "directories.h"
#include "test_util.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

const std::string config(config_dir);
class driver : public testing::Test {
  protected:
    void SetUp() override
    {
        write_file(dir / "m", "#N\talpha\nalpha\tbeta\n#N\tbeta\n#S\tSun\n#N\tgamma\n");
        index_text = "alpha\t0 " + dir / "m" + "\nbeta\t20 " + dir / "m" + "\ngamma\t35 " +
                     dir / "m" + "\n";
        write_file(dir / "index", index_text);
    }
    // `args` after "-d" and the index.
    std::vector<std::string> with_index(const std::vector<std::string> &args) const
    {
        std::vector<std::string> all = {"-d", dir / "index"};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    scratch_dir dir;
    std::string index_text;
    const std::string alpha = "System name:     alpha\nalpha\tbeta\n";
    const std::string gamma_entry = "System name:     gamma\n";
    const std::string beta = "System name:     beta\nSystem type:     Sun\n";
};

TEST_F(driver, usage_errors_print_both_lines_and_exit_255)
{
    // getopt's own words differ between C libraries: one line naming the
    // letter. Long options have their own cases, in options_test.cpp.
    struct {
        std::vector<std::string> args;
        const char *getopt_names; // the letter getopt complains of, or null
        std::string own = {};     // the program's own line, when getopt's is not
    } cases[] = {
        {{"-d", dir / "index", "-i"}, nullptr, "sitecard: -i needs map files\n"},
        {{"-r", "-i", "-d", dir / "index"}, nullptr, "sitecard: -i needs map files\n"},
        {{"-x", "alpha"}, "x"},
        {{"-d"}, "d"},
        {{"-l", "-i", "x"}, nullptr, "sitecard: -l and -i cannot be given together\n"},
        {{"-n", "-i", "x"}, nullptr, "sitecard: -n and -i cannot be given together\n"},
        {{"-n", "-l"}, nullptr, "sitecard: -n and -l cannot be given together\n"},
        {{"-p", "alpha"}, nullptr, "sitecard: -p needs -i\n"},
        {{"-p", "-n", "x"}, nullptr, "sitecard: -p needs -i\n"},
        {{"-p", "-l"}, nullptr, "sitecard: -p needs -i\n"},
        {{"-p", "-i"}, nullptr, "sitecard: -i needs map files\n"},
        {{"-s", "x", "alpha"}, nullptr, "sitecard: -s takes no site names\n"},
        {{"-s", "x", "-l"}, nullptr, "sitecard: -s and -l cannot be given together\n"},
        {{"-s", "x", "-n"}, nullptr, "sitecard: -s and -n cannot be given together\n"},
        {{"-s", "x", "-i", "m"}, nullptr, "sitecard: -s and -i cannot be given together\n"},
        {{"-H", "-s", "x"}, nullptr, "sitecard: -H and -s cannot be given together\n"},
        // Named in the order given, the first two that clash; -n and -H go
        // together, and a mode given again is no clash.
        {{"-i", "-l", "-n", "x"}, nullptr, "sitecard: -i and -l cannot be given together\n"},
        {{"-HnCl", "x"}, nullptr, "sitecard: -H and -C cannot be given together\n"},
        {{"-ll", "-s", "x"}, nullptr, "sitecard: -l and -s cannot be given together\n"},
        {{"-sx", "-C", "-sy"}, nullptr, "sitecard: -s and -C cannot be given together\n"},
        // What getopt or a long option says comes first, where it does.
        {{"-l", "-i", "-x"}, "x"},
        {{"-l", "-i", "--x"}, nullptr, "sitecard: unrecognized option '--x'\n"},
        // The C library's reason, in glibc's words.
        {{"-s", "a(", "-d", dir / "index"}, nullptr, "sitecard: -s 'a(': Unmatched ( or \\(\n"},
    };
    for (const auto &c : cases) {
        std::string before = usage_error(c.args);
        if (c.getopt_names == nullptr) {
            EXPECT_EQ(before, c.own) << c.args[0];
        } else {
            EXPECT_EQ(before.rfind("sitecard: ", 0), 0U) << before;
            EXPECT_NE(before.find(c.getopt_names), std::string::npos) << before;
            EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), 1) << before;
        }
    }
    EXPECT_EQ(read_file(dir / "index"), index_text) << "a usage error leaves the index alone";
}

// Every message names the program by the last component of argv[0], getopt's
// own among them (their words differ between C libraries; the name does not).
TEST_F(driver, program_name_is_the_last_component_of_argv0)
{
    const std::string usage = "usage: uucard [-d dbmfile] -i mapfile ...\n"
                              "usage: uucard [-d dbmfile] [sitename ...]\n"
                              "Try 'uucard --help' for more information.\n";
    run_options options;
    options.argv0 = "/usr/local/bin/uucard";
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-i"}, {"-x", "alpha"}, {"-d"}}) {
        run_result r = run_sitecard(args, options);
        EXPECT_EQ(r.status, 255) << args[0];
        std::string before = before_usage(r.err, usage);
        if (args[0] == "-i") {
            EXPECT_EQ(before, "uucard: -i needs map files\n");
        } else {
            EXPECT_EQ(before.rfind("uucard: ", 0), 0U) << before;
        }
    }
    // No name at all is no name for messages.
    options.argv0 = "";
    run_result r = run_sitecard({"-x"}, options);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err.rfind("sitecard: ", 0), 0U) << r.err;
    EXPECT_NE(r.err.find("usage: sitecard [-d dbmfile]"), std::string::npos) << r.err;
}

// A missing index is reported before any search, with how to build it; an
// index that cannot be opened for another reason, without.
TEST_F(driver, missing_index_is_reported_before_any_search)
{
    const std::string build =
        "sitecard: build it with: sitecard -d " + dir / "none" + " -i MAPFILES...\n";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"-d", dir / "none", "alpha", "beta"},
         dir / "none" + ": No such file or directory\n" + build},
        {{"-d", dir / "none"}, dir / "none" + ": No such file or directory\n" + build},
        {{"-l", "-d", dir / "none"}, dir / "none" + ": No such file or directory\n" + build},
        {{"-d", "hosts-" + std::to_string(getpid()), "alpha"},
         config + "/hosts-" + std::to_string(getpid()) +
             ": No such file or directory\nsitecard: build it with: sitecard -d hosts-" +
             std::to_string(getpid()) + " -i MAPFILES...\n"},
        {{"-d", dir / "index/none", "alpha"},
         dir / "index/none" + ": " + std::strerror(ENOTDIR) + "\n"},
        // A rebuild of the same path could not create it: the way out instead.
        {{"-d", dir / "nowhere/idx", "alpha"},
         dir / "nowhere/idx: No such file or directory\nsitecard: create " + dir / "nowhere" +
             ", or give an index of your own: sitecard -d ./FILE -i MAPFILES...\n"},
        {{"-n", "-d", dir / "nowhere/idx", "alpha"},
         dir / "nowhere/idx.links: No such file or directory\nsitecard: create " +
             dir / "nowhere" +
             ", or give an index of your own: sitecard -d ./FILE -i MAPFILES...\n"},
        // A link is followed as the rebuild follows it: to the missing directory.
        {{"-d", dir / "dangling", "alpha"},
         dir / "dangling: No such file or directory\nsitecard: create " + dir / "gone" +
             ", or give an index of your own: sitecard -d ./FILE -i MAPFILES...\n"},
        {{"-n", "-d", dir / "dangling", "alpha"},
         dir / "dangling.links: No such file or directory\nsitecard: create " + dir / "gone" +
             ", or give an index of your own: sitecard -d ./FILE -i MAPFILES...\n"},
        // The command shown runs as shown.
        {{"-d", dir / "it's none", "alpha"},
         dir / "it's none: No such file or directory\nsitecard: build it with: sitecard -d '" +
             dir / "it'\\''s none' -i MAPFILES...\n"},
    };
    ASSERT_EQ(symlink("gone/idx", (dir / "dangling").c_str()), 0);
    for (const auto &c : cases) {
        run_result r = run_sitecard(c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "");
    }

    // A file of the name given is here, where the index is not: how to name it.
    const std::string name = "here-" + std::to_string(getpid());
    write_file(dir / name, index_text);
    const std::string here = "sitecard: ./" + name +
                             " is here, but an index not beginning with . or / is taken in " +
                             config + ": give -d ./" + name + "\n";
    for (const std::string links : {"", ".links"}) {
        std::vector<std::string> args = {"-d", name, "alpha"};
        if (!links.empty()) {
            args.insert(args.begin(), "-n");
        }
        run_result r = run_sitecard(args, {.cwd = dir.path()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, config + "/" + name + links + ": No such file or directory\n" + here);
        EXPECT_EQ(r.out, "");
    }

    // Without -d, a file of the default name here is no index anyone named:
    // most often the program itself. (Another test may make the default index
    // meanwhile; there is no advice then either.)
    write_file(dir / "sitecard", "#!/bin/sh\n");
    run_result r = run_sitecard({"alpha"}, {.cwd = dir.path()});
    EXPECT_EQ(r.err.find(" is here"), std::string::npos) << r.err;
    if (r.status == 1) {
        EXPECT_EQ(r.err, config + "/sitecard: No such file or directory\n"
                                  "sitecard: build it with: sitecard -i MAPFILES...\n");
    }
}

TEST_F(driver, names_are_searched_in_order_and_a_miss_does_not_stop_the_run)
{
    run_result r = run_sitecard({"-d", dir / "index", "gamma", "nowhere", "alpha"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, gamma_entry + alpha);
    EXPECT_EQ(r.err, "no site entry for nowhere\n");
}

TEST_F(driver, raw_output_and_every_line)
{
    run_result r = run_sitecard({"-r", "-d", dir / "index", "alpha"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "#N\talpha\nalpha\tbeta\n\n");

    write_file(dir / "dups", "alpha\t0 " + dir / "m" + "\nalpha\t35 " + dir / "m" + "\n");
    write_file(dir / "m", "#N\talpha\nalpha\tbeta\n#N\tbeta\n#S\tSun\n#N\talpha\n");
    r = run_sitecard({"-a", "-r", "-d", dir / "dups", "alpha", "beta"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "#N\talpha\nalpha\tbeta\n\n#N\talpha\n\n");
    EXPECT_EQ(r.err, "no site entry for beta\n");
}

// The options of lookups end to end: -l, -f and -w, alone, together and with
// several operands; --help and --version.
TEST_F(driver, listing_any_case_and_where)
{
    const std::string m = dir / "m";
    const struct {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    } cases[] = {
        {{"-l"}, "alpha\nbeta\ngamma\n", ""},
        {{"-l", "a", "x", "g"}, "alpha\ngamma\n", "no site name begins with x\n"},
        {{"-fl", "BE", "GAM"}, "beta\ngamma\n", ""},
        {{"-f", "ALPHA", "Gamma"}, alpha + gamma_entry, ""},
        {{"-w", "gamma", "beta"}, m + ":5\n" + gamma_entry + m + ":3\n" + beta, ""},
        {{"-farw", "BETA", "nope"},
         m + ":3\n#N\tbeta\n#S\tSun\n\n",
         "no site entry for nope\n"},
    };
    for (const auto &c : cases) {
        run_result r = run_sitecard(with_index(c.args));
        EXPECT_EQ(r.status, 0) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }
    run_result r = run_sitecard({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "sitecard 0.1.0\n");
    EXPECT_EQ(r.err, "");
    r = run_sitecard({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    for (const char *option : {"-a ", "-d index", "-f ", "-i ", "-l ", "-p ", "-r ",
                               "-s pattern", "-w ", "--help", "--version"}) {
        EXPECT_NE(r.out.find(std::string("\n  ") + option), std::string::npos) << option;
    }
}

// -s end to end: a match, ASCII case aside, each line's place; no match is
// status 1, as grep's.
TEST_F(driver, search_the_entries)
{
    const std::string m = dir / "m";
    const struct {
        std::vector<std::string> args;
        int status;
        std::string out;
        std::string err;
    } cases[] = {
        {{"-s", "^#S.Sun$"}, 0, "beta\t#S\tSun\n", ""},
        {{"-fs", "SUN|^alpha"}, 0, "alpha\talpha\tbeta\nbeta\t#S\tSun\n", ""},
        {{"-ws", "#N"},
         0,
         "alpha\t#N\talpha\t" + m + ":1\nbeta\t#N\tbeta\t" + m + ":3\ngamma\t#N\tgamma\t" + m +
             ":5\n",
         ""},
        {{"-s", "Moon"}, 1, "", "sitecard: no entry line matches Moon\n"},
    };
    for (const auto &c : cases) {
        run_result r = run_sitecard(with_index(c.args));
        EXPECT_EQ(r.status, c.status) << c.args[1];
        EXPECT_EQ(r.out, c.out) << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
    }
}

// With standard output and error in one place, each message comes after what
// was printed before it.
TEST_F(driver, messages_keep_their_place_among_the_entries)
{
    run_options together;
    together.stderr_to_stdout = true;
    run_result r = run_sitecard({"-d", dir / "index", "alpha", "none", "gamma"}, together);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, alpha + "no site entry for none\n" + gamma_entry);
}

// Output appended to the very map file being read ends with the entry as the
// file was when it was opened; beside the index, one descriptor to spare is
// enough for the entries of a name in several map files.
TEST_F(driver, lookups_read_what_was_there_with_what_is_left)
{
    write_file(dir / "m2", "#N\tbeta\n#S\tother\n");
    write_file(dir / "two", "beta\t20 " + dir / "m" + "\nbeta\t0 " + dir / "m2" + "\n");
    const std::string other = "System name:     beta\nSystem type:     other\n";
    const std::string map = read_file(dir / "m");

    run_options appended;
    appended.stdout_path = dir / "m";
    appended.stdout_append = true;
    int pid = start_sitecard({"-d", dir / "two", "-a", "beta"}, appended);
    int status = wait_sitecard_for(pid, 10);
    if (status == -1) {
        kill(pid, SIGKILL);
        wait_sitecard(pid);
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(read_file(dir / "m"), map + beta + other);

    write_file(dir / "m", map);
    if (!runtime_not_its_own) {
        run_options spare_one;
        spare_one.descriptor_limit = 5;
        run_result r = run_sitecard({"-d", dir / "two", "-a", "beta"}, spare_one);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out, beta + other);
        EXPECT_EQ(r.err, "");
    }
}

// A small stack, as a caller's ulimit may leave it, changes nothing in a lookup:
// no buffer of the lookups lives on it.
TEST_F(driver, lookups_on_a_small_stack)
{
    const std::vector<std::string> lookups[] = {
        {"alpha", "beta"},   {"-w", "gamma", "beta"}, {"-a", "-w", "beta"},
        {"-farw", "BETA"},   {"-f", "Gamma"},         {"-l"},
        {"-fl", "A", "GAM"},
    };
    for (const std::vector<std::string> &lookup : lookups) {
        const std::vector<std::string> args = with_index(lookup);
        run_result unlimited = run_sitecard(args);
        ASSERT_EQ(unlimited.status, 0) << lookup[0];
        for (long kib : {64, 80}) {
            run_options small;
            small.stack_limit = kib * 1024;
            run_result r = run_sitecard(args, small);
            EXPECT_EQ(r.status, 0) << lookup[0] << " with " << kib << " KiB";
            EXPECT_EQ(r.out, unlimited.out) << lookup[0] << " with " << kib << " KiB";
            EXPECT_EQ(r.err, unlimited.err) << lookup[0] << " with " << kib << " KiB";
        }
    }
}

// Lookups whose cost grew with the square of what they read, each with the
// input that showed it.
struct costly_lookup {
    const char *name;
    std::vector<std::string> args;
    std::string out;
    std::string err;
};

// A name's lines, one per entry.
costly_lookup every_line_of_a_name(const scratch_dir &dir)
{
    const std::string many = dir / "many";
    costly_lookup lookup{"every_line_of_a_name", {"-d", dir / "many.idx", "-a", "x"}, "", ""};
    std::string map;
    std::string lines;
    for (int i = 0; i < 400000; i++) {
        lines += "x\t" + std::to_string(map.size()) + " " + many + "\n";
        map += "#N\tx\n";
        lookup.out += "System name:     x\n";
    }
    write_file(many, map);
    write_file(dir / "many.idx", lines);
    return lookup;
}

// A name's lines, each naming a file that cannot be opened.
costly_lookup lines_naming_a_missing_file(const scratch_dir &dir)
{
    costly_lookup lookup{
        "lines_naming_a_missing_file", {"-d", dir / "missing.idx", "-a", "x"}, "", ""};
    std::string lines;
    for (int i = 0; i < 200000; i++) {
        lines += "x\t" + std::to_string(i) + " " + dir / "none" + "\n";
        lookup.err += "sitecard: Can't open data file " + dir / "none" + "\n";
    }
    write_file(dir / "missing.idx", lines);
    return lookup;
}

// -w, the file before each entry counted again: 6000 entries after 32 MiB of
// other lines, asked for from both ends in turn.
costly_lookup where_entries_far_into_a_file(const scratch_dir &dir)
{
    const std::string large = dir / "large";
    costly_lookup lookup{
        "where_entries_far_into_a_file", {"-d", dir / "large.idx", "-a", "-w", "w"}, "", ""};
    const int filler_lines = 1 << 19;
    std::string map(std::size_t{64} << 19, 'x');
    for (std::size_t at = 63; at < map.size(); at += 64) {
        map[at] = '\n';
    }
    std::string lines;
    for (int i = 0; i < 6000; i++) {
        int entry = i % 2 == 0 ? 5999 - i / 2 : i / 2;
        lines += "w\t" + std::to_string(map.size() + 5 * entry) + " " + large + "\n";
        lookup.out +=
            large + ":" + std::to_string(filler_lines + entry + 1) + "\nSystem name:     w\n";
    }
    for (int i = 0; i < 6000; i++) {
        map += "#N\tw\n";
    }
    write_file(large, map);
    write_file(dir / "large.idx", lines);
    return lookup;
}

// -f, the name's spellings read again at each character: two spellings of a
// name of 40000 characters, neither at its place.
costly_lookup any_case_of_a_long_name(const scratch_dir &dir)
{
    const std::string long_name(40000, 'K');
    costly_lookup lookup{
        "any_case_of_a_long_name", {"-d", dir / "long.idx", "-f", long_name}, "", ""};
    std::string lines;
    for (const std::string &spelling :
         {"K" + std::string(39999, 'k'), std::string(40000, 'k')}) {
        lines += spelling + "\t0 " + dir / "m" + "\n";
        // Longer than a line reader hands out: malformed.
        lookup.err += "sitecard: warning: bad format in sitecard database\n";
    }
    lookup.err += "no site entry for " + long_name + "\n";
    write_file(dir / "long.idx", lines);
    return lookup;
}

// Each of these took 20 s and more; it must end within a few (where the program
// runs at its own speed; the output is checked everywhere).
TEST_F(driver, lookups_cost_no_square_of_what_they_read)
{
    const costly_lookup cases[] = {every_line_of_a_name(dir), lines_naming_a_missing_file(dir),
                                   where_entries_far_into_a_file(dir),
                                   any_case_of_a_long_name(dir)};
    for (const auto &c : cases) {
        auto started = std::chrono::steady_clock::now();
        run_result r = run_sitecard(c.args);
        std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
        EXPECT_EQ(r.status, 0) << c.name;
        // Whole outputs of megabytes would drown a failure.
        EXPECT_TRUE(r.out == c.out) << c.name << ": " << r.out.size() << " bytes, not "
                                    << c.out.size() << ": " << r.out.substr(0, 200);
        EXPECT_TRUE(r.err == c.err) << c.name << ": " << r.err.size() << " bytes, not "
                                    << c.err.size() << ": " << r.err.substr(0, 200);
        if (!speed_not_its_own) {
            EXPECT_LT(took.count(), 5.0) << c.name;
        }
    }
}

// A file in the configuration directory, which every test shares, for as long
// as the test runs.
struct config_file {
    config_file(const std::string &name, const std::string &text) : path(config + "/" + name)
    {
        write_file(path, text);
    }
    ~config_file() { unlink(path.c_str()); }
    config_file(const config_file &) = delete;
    config_file &operator=(const config_file &) = delete;
    const std::string path;
};

TEST_F(driver, index_path_resolution)
{
    // Relative paths without a leading '.' or '/' are taken in the configuration
    // directory; the default index is the one named sitecard there.
    const std::string own = "driver-" + std::to_string(getpid()) + ".idx";
    const config_file named(own, index_text);
    const config_file default_index("sitecard", index_text);
    struct {
        std::vector<std::string> args;
        std::string cwd;
    } cases[] = {
        {{"-d", own, "alpha"}, ""},
        {{"-d", "./index", "alpha"}, dir.path()},
        {{"-d", "../" + dir.path().substr(dir.path().rfind('/') + 1) + "/index", "alpha"},
         dir.path()},
        {{"-d", dir / "index", "alpha"}, ""},
        {{"-d", "/nowhere", "-d", dir / "index", "alpha"}, ""},
        {{"alpha"}, ""},
    };
    for (const auto &c : cases) {
        run_options options;
        options.cwd = c.cwd;
        run_result r = run_sitecard(c.args, options);
        const std::string index = c.args.size() > 1 ? c.args[1] : "the default";
        EXPECT_EQ(r.status, 0) << index;
        EXPECT_EQ(r.out, alpha) << index;
        EXPECT_EQ(r.err, "") << index;
    }

    // "-d ''" names the configuration directory itself, which is no index.
    run_result r = run_sitecard({"-d", "", "alpha"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, config + "/: " + std::strerror(EISDIR) + "\n");
    EXPECT_EQ(r.out, "");
    run_options in_dir;
    in_dir.cwd = dir.path();
    r = run_sitecard({"-d", "./nowhere", "alpha"}, in_dir);
    EXPECT_EQ(r.err, "./nowhere: No such file or directory\n"
                     "sitecard: build it with: sitecard -d ./nowhere -i MAPFILES...\n");
}

// A rebuild of an index taken in the configuration directory, which cannot be
// made there for want of the directory or of leave to write in it, says so as
// a lookup of it would: how to name a file of that name here, or else to make
// the directory. Written where it can be, the index goes there, as named.
TEST_F(driver, a_rebuild_that_cannot_make_its_index_where_it_is_taken)
{
    const std::string missing = "driver-" + std::to_string(getpid());
    const std::string name = missing + "/idx"; // in a directory not in config_dir
    const std::string not_replaced = "sitecard: index not replaced\n";
    const std::string here = "sitecard: ./" + name +
                             " is here, but an index not beginning with . or / is taken in " +
                             config + ": give -d ./" + name + "\n";
    const std::string create = "sitecard: create " + config + "/" + missing +
                               ", or give an index of your own: sitecard -d ./FILE -i "
                               "MAPFILES...\n";
    const std::string m = dir / "m";
    const struct {
        const char *name;
        std::vector<std::string> args;
        bool file_here;
        std::string err;
    } cases[] = {
        {"a file of the name here",
         {"-d", name, "-i", m},
         true,
         config + "/" + name + ": No such file or directory\n" + here + not_replaced},
        {"none here",
         {"-d", name, "-i", m},
         false,
         config + "/" + name + ": No such file or directory\n" + create + not_replaced},
        // Named with its directory, it is no name taken elsewhere.
        {"named as it is here",
         {"-d", "./" + missing + "/none/idx", "-i", m},
         true,
         "./" + missing + "/none/idx: No such file or directory\nsitecard: create ./" +
             missing +
             "/none, or give an index of your own: sitecard -d ./FILE -i "
             "MAPFILES...\n" +
             not_replaced},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir / missing);
        if (c.file_here) {
            std::filesystem::create_directory(dir / missing);
            write_file(dir / name, index_text);
        }
        run_result r = run_sitecard(c.args, {.cwd = dir.path()});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "sitecard: " + c.err);
        EXPECT_FALSE(std::filesystem::exists(config + "/" + missing));
        if (c.file_here) {
            EXPECT_EQ(read_file(dir / name), index_text);
        }
    }

    // A run short of descriptors: the place is not to blame. One spare, which
    // a dynamic loader needs and the lock takes.
    const std::string own = "driver-" + std::to_string(getpid()) + ".idx";
    write_file(dir / own, index_text);
    if (!runtime_not_its_own) {
        run_result r =
            run_sitecard({"-d", own, "-i", m}, {.cwd = dir.path(), .descriptor_limit = 4});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "sitecard: " + config + "/" + own + ": " + std::strerror(EMFILE) +
                             "\n" + not_replaced);
        std::filesystem::remove(config + "/" + own + ".sitecard-lock");
    }
    // Where it can be made, it is, and the file here is left as it is.
    const config_file made(own, "");
    const config_file lock(own + ".sitecard-lock", "");
    const config_file links(own + ".links", "");
    const config_file lines(own + ".lines", "");
    run_result r = run_sitecard({"-d", own, "-i", m}, {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(made.path), index_text);
    EXPECT_EQ(read_file(dir / own), index_text);
}

TEST_F(driver, host_name_is_the_default_site)
{
    char host[514] = {};
    ASSERT_EQ(gethostname(host, 513), 0);
    write_file(dir / "map", std::string("#N\t") + host + "\n#S\tthis host\n");
    write_file(dir / "host.idx", std::string(host) + "\t0 " + dir / "map" + "\n");
    run_result r = run_sitecard({"-d", dir / "host.idx"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              std::string("System name:     ") + host + "\nSystem type:     this host\n");
    EXPECT_EQ(r.err, "");

    r = run_sitecard({"-d", dir / "index"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, std::string("no site entry for ") + host + "\n");
}

TEST_F(driver, failed_output_is_an_error)
{
    run_options closed;
    closed.close_stdout = true;
    run_result r = run_sitecard({"-d", dir / "index", "alpha"}, closed);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("sitecard: ") + std::strerror(EBADF) + "\n");

    // A full disk, as Linux's /dev/full has it; other systems have no such device.
    if (access("/dev/full", W_OK) != 0) {
        return;
    }
    run_options full;
    full.stdout_path = "/dev/full";
    r = run_sitecard({"-d", dir / "index", "alpha"}, full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("sitecard: ") + std::strerror(ENOSPC) + "\n");

    // Enough output to fill the buffer many times over: the first failed write
    // stops the run.
    std::vector<std::string> many{"-d", dir / "index"};
    many.insert(many.end(), 2000, "alpha");
    r = run_sitecard(many, full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("sitecard: ") + std::strerror(ENOSPC) + "\n");

    // The write fails within the first entry, larger than the buffer; the next
    // line of the name fails to open with a reason of its own, which is not
    // the write's.
    std::string big = "#N\tbig\n";
    for (int i = 0; i < 20000; i++) {
        big += "#R\tremark\n";
    }
    write_file(dir / "big", big);
    write_file(dir / "two", "big\t0 " + dir / "big" + "\nbig\t0 " + dir / "none" + "\n");
    r = run_sitecard({"-a", "-d", dir / "two", "big"}, full);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sitecard: Can't open data file " + dir / "none" +
                         "\nsitecard: " + std::strerror(ENOSPC) + "\n");
}

} // namespace
