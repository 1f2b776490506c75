// Index mode end to end: the index that -i writes, and the old index kept
// byte for byte whenever a rebuild fails.
#include "common.h"
#include "test_util.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const std::string maps(maps_dir);
const std::string examples = std::string(SITECARD_SOURCE_DIR) + "/examples";
// SetUp() copies these from the examples into the maps directory, and example_operands() passes
// the copies in this order.
const char *const example_maps[] = {"d.nor.1", "u.nor.fjord.1", "u.nor.vale.1"};

// Bare names in a set, so that comparisons do not depend on the order the directory is read in.
// Hidden files count too, so a stray temporary file shows up whatever its name.
std::set<std::string> entries_of(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// The first executable `command` in the directories of this process's PATH, which must be set; the
// bare name when there is none. A script that stands in for sort needs the full path to reach the
// real one.
std::string find_on_path(const std::string &command)
{
    std::string path = std::getenv("PATH");
    // For "/a:/b", start is 0 and then 3; the last piece ends at size 5, which sets start to 6 and
    // ends the loop.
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
        // Present in every test of the fixture, so the expected listings of `dir` include "bin".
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
        // A new numbered directory for each call, bin/0 and then bin/1, so that one test can
        // prepare several scripts before it runs any of them.
        std::string bin = dir / ("bin/" + std::to_string(sorts++));
        std::filesystem::create_directories(bin);
        write_file(bin + "/sort", "#!/bin/sh\n" + script + "\n");
        chmod((bin + "/sort").c_str(), 0755);
        run_options options;
        // The rest of the PATH stays behind the script's directory, since the scripts themselves
        // call commands such as cat.
        options.env.push_back("PATH=" + bin + ":" + std::getenv("PATH"));
        return options;
    }
    // Mutable because with_sort() is const and still has to number its directories.
    mutable int sorts = 0;

    // Takes the operands by value, so that the options can be put in front of them without
    // touching the caller's list.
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
    // rfind from position 0 can match only there, so this asks whether the output starts with the
    // text; the tests below use the same idiom.
    EXPECT_EQ(r.out.rfind("System name:     skerry\n", 0), 0U) << r.out;
    EXPECT_NE(r.out.find("System name:     osprey, osprey.fjord.nor\n"), std::string::npos);

    // -r changes nothing in index mode.
    std::vector<std::string> raw_args = {"-r", "-d", dir / "raw.idx", "-i"};
    for (const std::string &operand : example_operands()) {
        raw_args.push_back(operand);
    }
    EXPECT_EQ(run_sitecard(raw_args).status, 0);
    EXPECT_EQ(read_file(dir / "raw.idx"), read_file(dir / "idx"));
    // The exact listing also shows that neither build left a temporary file behind.
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"bin", "idx", "raw.idx"}));
}

TEST_F(build_index, standard_input_once)
{
    run_options options;
    // The file directive makes what follows count as u.x, with offsets starting again from 0: a is
    // at 0 in [stdin], and b is at 0 in u.x although more input precedes it.
    options.input = "#N\ta\nfile {u.x}\n#N\tb\n";
    run_result r = index(dir / "idx", {"-", maps + "/d.nor.1", "-"}, options);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "sitecard: already processed standard input\n");
    std::string built = read_file(dir / "idx");
    EXPECT_EQ(built.rfind(".fjord.nor\t", 0), 0U) << built;
    // The leading newline ties the match to the start of a line, and the single string requires
    // the two lines to be neighbours.
    EXPECT_NE(built.find("\na\t0 [stdin]\nb\t0 u.x\n"), std::string::npos) << built;

    options.input = "";
    r = index(dir / "empty.idx", {"-"}, options);
    EXPECT_EQ(r.status, 0) << "an empty standard input is still an input";
    EXPECT_EQ(read_file(dir / "empty.idx"), "");
}

TEST_F(build_index, unopenable_maps_are_skipped_but_one_readable_map_is_needed)
{
    write_file(dir / "idx", "old\t0 index\n");
    run_result r = index(dir / "idx", {dir / "none1", maps + "/d.nor.1", dir / "none2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "sitecard: Can't open " + dir / "none1" + "\nsitecard: Can't open " +
                         dir / "none2" + "\n");
    EXPECT_EQ(read_file(dir / "idx").rfind(".fjord.nor\t355 d.nor.1\n", 0), 0U);

    // Written again because the run above replaced it; this time no operand can be opened, so the
    // old text has to survive.
    write_file(dir / "idx", "old\t0 index\n");
    r = index(dir / "idx", {dir / "none1", dir / "none2"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sitecard: Can't open " + dir / "none1" + "\nsitecard: Can't open " +
                         dir / "none2" + "\n");
    EXPECT_EQ(read_file(dir / "idx"), "old\t0 index\n");
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"bin", "idx"}));
}

// Every failed rebuild ends with status 1, leaves the old index byte for byte and
// no temporary file behind.
TEST_F(build_index, failures_keep_the_old_index)
{
    const std::string old_index = "old\t0 index\n";
    // The good name line comes first, so the run has already met a name when the 9000 characters
    // break the limit of 8190.
    write_file(dir / "long.map", "#N\tok\n" + std::string(9000, 'x') + "\n");
    struct fault {
        const char *name;
        run_options options;
        std::vector<std::string> operands;
        // Fragments that must each occur somewhere in the error output; what stands between them,
        // such as the rest of a file name, is left open.
        std::vector<std::string> messages;
    } faults[] = {
        {"over-long line",
         {},
         {dir / "long.map"},
         {"sitecard: " + dir / "long.map" + " has a line >= 8190 chars\n"}},
        {"sort fails",
         with_sort("cat >/dev/null; exit 2"),
         example_operands(),
         {"sitecard: sort +0 -1 > \"" + dir / "idx.", ": exit status 2\n"}},
        {"shell killed",
         with_sort("kill -9 $PPID"),
         example_operands(),
         {"sitecard: sort +0 -1 > \"", ": killed by signal 9\n"}},
        {"sort missing", {}, example_operands(), {"sort", ": exit status 127\n"}},
    };
    // Only numbered subdirectories lie in bin, so no sort is found there. The index 3 is tied to
    // the position of the "sort missing" row, and a row added before it must move it.
    faults[3].options.env.push_back("PATH=" + dir / "bin");
    for (const fault &f : faults) {
        // Each case starts from a fresh old index, so damage done by one cannot pass into the
        // next.
        write_file(dir / "idx", old_index);
        run_result r = index(dir / "idx", f.operands, f.options);
        EXPECT_EQ(r.status, 1) << f.name;
        for (const std::string &message : f.messages) {
            EXPECT_NE(r.err.find(message), std::string::npos) << f.name << ": " << r.err;
        }
        EXPECT_EQ(read_file(dir / "idx"), old_index) << f.name;
        // With the test's own files taken out, anything beyond idx is something the failed run
        // left.
        std::set<std::string> left = entries_of(dir.path());
        left.erase("bin");
        left.erase("long.map");
        EXPECT_EQ(left, std::set<std::string>{"idx"}) << f.name;
    }

    // The message must name the path the caller gave, and not that of any temporary file.
    run_result r = index(dir / "nowhere/idx", example_operands());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sitecard: " + dir / "nowhere/idx" + ": No such file or directory\n");

    // A directory already has the index's name: the run must fail, leave it in place and add
    // nothing beside it.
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
        // The mask drops the file type bits of st_mode and keeps the permissions with the set-id
        // and sticky bits.
        return st.st_mode & 07777;
    };
    write_file(dir / "idx", "old\n");
    chmod((dir / "idx").c_str(), 0640);
    EXPECT_EQ(index(dir / "idx", example_operands()).status, 0);
    EXPECT_EQ(mode_of(dir / "idx"), 0640U);

    // Each path is new, so no old index lends its mode: 022 gives 0666 & ~022 = 0644, and 077
    // gives 0600. The names use the decimal values, new18 and new63.
    for (int mask : {022, 077}) {
        run_options options;
        options.umask = mask;
        std::string path = dir / ("new" + std::to_string(mask));
        EXPECT_EQ(index(path, example_operands(), options).status, 0);
        EXPECT_EQ(mode_of(path), static_cast<unsigned>(0666 & ~mask));
    }
}

TEST_F(build_index, sort_runs_in_byte_order_with_the_traditional_key)
{
    // The script notes its locale and arguments, then execs the real sort by full path; a bare
    // "sort" would find the script itself again, as it is first on the PATH.
    run_options options = with_sort("echo \"$LC_ALL|$*\" >\"" + dir / "seen" + "\"; exec " +
                                    find_on_path("sort") + " \"$@\"");
    // A caller's locale that could order the names differently; LC_ALL outranks LANG, so it is the
    // one that has to be replaced.
    options.env.push_back("LC_ALL=fr_FR.UTF-8");
    options.env.push_back("LANG=fr_FR.UTF-8");
    options.input = "#N\tb, B, _x, .y, a\n";
    EXPECT_EQ(index(dir / "idx", {"-"}, options).status, 0);
    EXPECT_EQ(read_file(dir / "seen"), "C|+0 -1\n");
    // Byte values set this order: . is 0x2E, B 0x42, _ 0x5F, a 0x61 and b 0x62. The offsets are
    // all 0 because one line holds all five names.
    EXPECT_EQ(read_file(dir / "idx"),
              ".y\t0 [stdin]\nB\t0 [stdin]\n_x\t0 [stdin]\na\t0 [stdin]\nb\t0 [stdin]\n");
}

// The index path reaches the shell only inside double quotes, escaped.
TEST_F(build_index, index_path_with_shell_characters_names_exactly_that_file)
{
    // Had any part been expanded or run, the index would have another name, or a file bq, x or y
    // would appear.
    std::string name = "q\"d$HOME b\\s`touch bq`$(touch x);touch y\nz";
    run_options options;
    // Files made by a stray touch would land in the working directory, where the listing below
    // sees them.
    options.cwd = dir.path();
    options.input = "#N\tsite\n";
    run_result r = index(dir / name, {"-"}, options);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"bin", name}));
    EXPECT_EQ(read_file(dir / name), "site\t0 [stdin]\n");
}

// The real collection: every index line points at a name line holding its name.
TEST(build_index_corpus, offsets_land_on_their_name_lines)
{
    const std::string corpus = std::string(SITECARD_CORPUS_DIR) + "/uucp-maps-1992";
    if (access(corpus.c_str(), R_OK) != 0) {
        GTEST_SKIP() << corpus << " is absent; nothing to index";
    }
    // Directives in these files name them below the maps directory, as they
    // would be installed; links put them there without copying them.
    std::vector<std::string> args = {"-d", "", "-i"};
    for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
        std::string link = maps + "/" + entry.path().filename().string();
        // A link that already exists is no failure here. One that could not be made would show up
        // as a map that does not open, which the check for empty error output catches.
        std::error_code ignored;
        std::filesystem::create_symlink(entry.path(), link, ignored);
        args.push_back(link);
    }
    scratch_dir dir;
    // Fills in the operand of -d, left open until the scratch directory existed.
    args[1] = dir / "idx";
    run_result r = run_sitecard(args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");

    std::string index = read_file(dir / "idx");
    std::map<std::string, std::string> files;
    std::size_t lines = 0;
    std::size_t off_their_line = 0;
    std::vector<std::string> sample;
    // Every line, the last included, is taken to end in a newline, as the index format has it.
    for (std::size_t start = 0; start < index.size(); lines++) {
        std::size_t end = index.find('\n', start);
        std::string line = index.substr(start, end - start);
        start = end + 1;
        // In "b\t0 u.x" the tab is at 1 and the blank at 3, which gives the name b, the offset 0
        // and the file u.x.
        std::size_t tab = line.find('\t');
        std::size_t blank = line.find(' ', tab);
        std::string name = line.substr(0, tab);
        long offset = std::stol(line.substr(tab + 1, blank - tab - 1));
        std::string file = line.substr(blank + 1);
        // A reference into the cache: the index is sorted by name, so lines of one file lie
        // scattered, and its text is kept after the first read.
        std::string &text = files[file];
        if (text.empty()) {
            text = read_file(maps + "/" + file);
        }
        std::size_t line_end = text.find('\n', static_cast<std::size_t>(offset));
        std::string name_line = text.substr(static_cast<std::size_t>(offset),
                                            line_end - static_cast<std::size_t>(offset));
        // The name may stand anywhere in the line, even inside a longer name, so this checks the
        // offset and not how names are split.
        bool holds = name_line.rfind("#N", 0) == 0 && name_line.find(name) != std::string::npos;
        off_their_line += holds ? 0 : 1;
        if (lines % 997 == 0) {
            sample.push_back(name);
        }
    }
    // An exact count for this collection: it changes with the files in it and with what counts as
    // a name.
    EXPECT_EQ(lines, 20991U);
    EXPECT_EQ(off_their_line, 0U);

    std::vector<std::string> lookup = {"-d", dir / "idx"};
    lookup.insert(lookup.end(), sample.begin(), sample.end());
    r = run_sitecard(lookup);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::size_t entries = 0;
    // Stepping one past each match lets find go on to the next instead of returning the same one.
    for (std::size_t at = 0; (at = r.out.find("System name:", at)) != std::string::npos; at++) {
        entries++;
    }
    // Without -a each name yields one entry, so the counts must agree.
    EXPECT_EQ(entries, sample.size());
    EXPECT_EQ(r.out.rfind("System name:", 0), 0U);
}

} // namespace
