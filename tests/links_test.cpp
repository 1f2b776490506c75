// -n end to end: the links index a rebuild writes beside the index, and the
// lookups of the statements naming a site.
#include "test_util.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace {

const std::string map = "#N\talpha\n"                          // 0
                        "#S\tSun\n"                            // 9
                        "alpha\tbeta(DAILY), gamma,\n"         // 16
                        "\tdelta((HOURLY+DEMAND)/2)\n"         // 42
                        "#\n"                                  // 68
                        "#N\tbeta\n"                           // 70
                        "beta\t= beta.dom\n"                   // 78
                        "NET = {alpha, beta}(LOCAL)\n"         // 94
                        "#N\tgamma\n"                          // 121
                        "gamma\tBeta(WEEKLY), beta(WEEKLY)\n"; // 130

class links : public testing::Test {
  protected:
    void SetUp() override
    {
        write_file(dir / "m", map);
        ASSERT_EQ(run_sitecard({"-d", idx, "-i", dir / "m"}).status, 0);
    }
    run_result look(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"-d", idx});
        return run_sitecard(args);
    }
    scratch_dir dir;
    const std::string idx = dir / "idx";
    const std::string m = dir / "m";
};

TEST_F(links, the_rebuild_writes_a_line_per_name_in_name_order)
{
    const std::string at16 = "\t16 " + m + "\n", at78 = "\t78 " + m + "\n",
                      at94 = "\t94 " + m + "\n", at130 = "\t130 " + m + "\n";
    EXPECT_EQ(read_file(idx + ".links"), "Beta" + at130 + "alpha" + at94 + "beta" + at16 +
                                             "beta" + at94 + "beta" + at130 + "beta.dom" +
                                             at78 + "delta" + at16 + "gamma" + at16);
}

TEST_F(links, each_statement_naming_a_site_with_its_cost)
{
    const struct {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    } cases[] = {
        {{"-n", "beta"}, "beta\talpha\tDAILY\nbeta\tNET\tLOCAL\nbeta\tgamma\tWEEKLY\n", ""},
        {{"-n", "delta", "beta.dom", "gamma"},
         "delta\talpha\t(HOURLY+DEMAND)/2\nbeta.dom\tbeta\t=\ngamma\talpha\t\n",
         ""},
        {{"-nw", "delta", "alpha"},
         "delta\talpha\t(HOURLY+DEMAND)/2\t" + m + ":3\nalpha\tNET\tLOCAL\t" + m + ":8\n",
         ""},
        // Every spelling, in index order; each names its own lines.
        {{"-nf", "BETA"},
         "Beta\tgamma\tWEEKLY\nbeta\talpha\tDAILY\nbeta\tNET\tLOCAL\nbeta\tgamma\tWEEKLY\n",
         ""},
        {{"-n", "Beta"}, "Beta\tgamma\tWEEKLY\n", ""},
        // The other options change nothing.
        {{"-narw", "gamma"}, "gamma\talpha\t\t" + m + ":3\n", ""},
        {{"-n", "zed", "gamma"}, "gamma\talpha\t\n", "sitecard: no site links to zed\n"},
        {{"-n", "bet"}, "", "sitecard: no site links to bet\n"},
        // Sites, not the statements' subjects, are what is asked for.
        {{"-n", "NET"}, "", "sitecard: no site links to NET\n"},
    };
    for (const auto &c : cases) {
        run_result r = look(c.args);
        EXPECT_EQ(r.status, 0) << c.args[1];
        EXPECT_EQ(r.out, c.out) << c.args[1];
        EXPECT_EQ(r.err, c.err) << c.args[1];
    }
}

TEST_F(links, statements_no_longer_where_the_links_index_says)
{
    // Every statement moved down by a line: each line is reported, and the
    // name found nowhere.
    write_file(m, "# new\n" + map);
    run_result r = look({"-n", "beta"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    std::string stale =
        "sitecard: warning: sitecard links index out of date: beta is not named "
        "at offset ";
    EXPECT_EQ(r.err, stale + "16 of " + m + "\n" + stale + "94 of " + m + "\n" + stale +
                         "130 of " + m + "\nsitecard: no site links to beta\n");

    // An offset inside a line that would read as a statement naming the site.
    write_file(dir / "mid", "xyz beta\n");
    write_file(idx + ".links", "beta\t1 " + dir / "mid" + "\nbeta\t0 " + dir / "mid" + "\n");
    r = look({"-n", "beta"});
    EXPECT_EQ(r.out, "beta\txyz\t\n");
    EXPECT_EQ(r.err, stale + "1 of " + dir / "mid" + "\n");

    // One stale place, however often and however spelled, is reported once.
    write_file(idx + ".links",
               "beta\t1 " + dir / "mid" + "\nbeta\t1 " + dir.path() + "//mid\n");
    r = look({"-n", "beta"});
    EXPECT_EQ(r.err, stale + "1 of " + dir / "mid" + "\nsitecard: no site links to beta\n");

    write_file(idx + ".links", "beta\t16\nbeta\t16 " + dir / "none" + "\n");
    r = look({"-n", "beta"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "sitecard: warning: bad format in sitecard links index\nsitecard: Can't "
                     "open data file " +
                         dir / "none" + "\nsitecard: no site links to beta\n");
}

// An entry's news lines: a line for each name they name, with the entry's first
// name and "#U" for its cost, and with -w the first news line naming it.
TEST(news_links, each_entry_whose_news_lines_name_a_site)
{
    scratch_dir dir;
    const std::string m = dir / "m", idx = dir / "idx";
    write_file(m, "#N\thub, hub.dom\n"     // 0, line 1
                  "#U\tleaf leaf2\n"       // 16
                  "hub\tleaf(DAILY)\n"     // 31
                  "#U\tLeaf, leaf\n"       // 47
                  "#N\tleaf\n"             // 61
                  "#S\tx\n"                // 69, line 6
                  "#U\thub, Leaf, other\n" // 74
                  "leaf\thub\n");
    ASSERT_EQ(run_sitecard({"-d", idx, "-i", m}).status, 0);
    const struct {
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {{"-n", "leaf"}, "leaf\thub\t#U\nleaf\thub\tDAILY\n"},
        {{"-nw", "leaf", "hub", "leaf2"},
         "leaf\thub\t#U\t" + m + ":2\nleaf\thub\tDAILY\t" + m + ":3\nhub\tleaf\t#U\t" + m +
             ":7\nhub\tleaf\t\t" + m + ":8\nleaf2\thub\t#U\t" + m + ":2\n"},
        {{"-nw", "Leaf"}, "Leaf\thub\t#U\t" + m + ":4\nLeaf\tleaf\t#U\t" + m + ":7\n"},
        {{"-nf", "LEAF"}, "Leaf\thub\t#U\nLeaf\tleaf\t#U\nleaf\thub\t#U\nleaf\thub\tDAILY\n"},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-d", idx};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = run_sitecard(args);
        EXPECT_EQ(r.status, 0) << c.args[1];
        EXPECT_EQ(r.out, c.out) << c.args[1];
        EXPECT_EQ(r.err, "") << c.args[1];
    }
}

// What a links line of a news link leads to must still be a name line at the
// start of a line, whose entry, up to the next name line or directive, has a
// news line naming the site.
TEST(news_links, entries_no_longer_where_the_links_index_says)
{
    scratch_dir dir;
    const std::string m = dir / "m", idx = dir / "idx";
    const std::string stale =
        "sitecard: warning: sitecard links index out of date: x is not named at offset ";
    const struct {
        const char *what;
        std::string map;
        std::string links; // by hand, "x\tOFFSET m"; empty: as the rebuild writes it
        std::string out;
        std::string err;
    } cases[] = {
        {"as rebuilt", "#N\ta\n#U\tx\n", "", "x\ta\t#U\n", ""},
        {"the entry moved down", "# new\n#N\ta\n#U\tx\n", "x\t0 ", "", stale + "0 of "},
        {"its news line no longer names it", "#N\ta\n#U\ty\n", "x\t0 ", "", stale + "0 of "},
        {"inside a line", "ab#N\ta\n#U\tx\n", "x\t2 ", "", stale + "2 of "},
        {"past the next name line", "#N\ta\n#N\tb\n#U\tx\n", "x\t0 ", "", stale + "0 of "},
        {"past a directive", "#N\ta\nfile {f}\n#U\tx\n", "x\t0 ", "", stale + "0 of "},
    };
    for (const auto &c : cases) {
        write_file(m, c.map);
        if (c.links.empty()) {
            ASSERT_EQ(run_sitecard({"-d", idx, "-i", m}).status, 0);
        } else {
            write_file(idx + ".links", c.links + m + "\n");
        }
        run_result r = run_sitecard({"-d", idx, "-n", "x"});
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(r.err, c.err.empty() ? "" : c.err + m + "\nsitecard: no site links to x\n")
            << c.what;
    }
}

// A file that cannot be opened is reported once, under any spelling.
TEST_F(links, an_unopenable_map_file_is_reported_once)
{
    write_file(idx + ".links", "Beta\t5 " + dir / "none" + "\nbeta\t5 " + dir / "none" + "\n");
    run_result r = look({"-nf", "beta"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "sitecard: Can't open data file " + dir / "none" + "\n");
}

TEST_F(links, a_missing_links_index_and_how_to_build_it)
{
    unlink((idx + ".links").c_str());
    run_result r = look({"-n", "beta"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, idx +
                         ".links: No such file or directory\nsitecard: build it with: "
                         "sitecard -d " +
                         idx + " -i MAPFILES...\n");
    // The entries' lookups need only the index.
    EXPECT_EQ(look({"gamma"}).status, 0);
}

TEST_F(links, a_rebuild_keeps_the_links_index_permissions)
{
    ASSERT_EQ(chmod((idx + ".links").c_str(), 0640), 0);
    ASSERT_EQ(run_sitecard({"-d", idx, "-i", m}).status, 0);
    struct stat st;
    ASSERT_EQ(stat((idx + ".links").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

// A statement of a million names, rebuilt in an address space that holding
// every name it had named took more than.
TEST(links_hostile, a_long_statement_in_a_small_address_space)
{
    if (runtime_not_its_own) {
        GTEST_SKIP() << "a sanitizer or an emulator takes address space of its own";
    }
    scratch_dir dir;
    constexpr int names = 1000000;
    std::string map = "#N\thub\nhub\tn0";
    for (int i = 1; i < names; i++) {
        map += (i % 700 == 0 ? ",\n\tn" : ", n") + std::to_string(i);
    }
    map += "\n";
    write_file(dir / "m", map);
    run_result r =
        run_sitecard({"-d", dir / "idx", "-i", dir / "m"}, {.memory_limit = 50000L << 10});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string links = read_file(dir / "idx.links");
    EXPECT_EQ(std::count(links.begin(), links.end(), '\n'), names);
    r = run_sitecard({"-d", dir / "idx", "-n", "n" + std::to_string(names - 1)});
    EXPECT_EQ(r.out, "n" + std::to_string(names - 1) + "\thub\t\n");
    EXPECT_EQ(r.err, "");
}

// Many names of one statement asked in one run, more than a run keeps of the
// statement it read last: each still with its first cost, once.
TEST(links_hostile, many_names_of_statements_longer_than_what_is_kept)
{
    scratch_dir dir;
    const int names = 40000;
    std::string links = "hub\tn0(c0)";
    std::string members = "NET = {m0";
    for (int i = 1; i < names; i++) {
        const std::string sep = i % 300 == 0 ? ",\n\t" : ", ";
        links += sep + "n" + std::to_string(i) + "(c" + std::to_string(i) + ")";
        members += sep + "m" + std::to_string(i);
    }
    write_file(dir / "m", "#N\thub\n" + links + ", n0(LATE), n1\n" + members + "}(LOCAL)\n");
    ASSERT_EQ(run_sitecard({"-d", dir / "idx", "-i", dir / "m"}).status, 0);
    run_result r = run_sitecard(
        {"-d", dir / "idx", "-n", "n39999", "n0", "n35000", "n1", "m0", "m39999", "m35000"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "n39999\thub\tc39999\nn0\thub\tc0\nn35000\thub\tc35000\nn1\thub\tc1\n"
                     "m0\tNET\tLOCAL\nm39999\tNET\tLOCAL\nm35000\tNET\tLOCAL\n");
    EXPECT_EQ(r.err, "");
}

// Statements no map should hold, which a rebuild and -n still read whole.
TEST(links_hostile, long_statements_and_odd_bytes)
{
    scratch_dir dir;
    std::string longest = "wide\t";
    for (int i = 0; longest.size() < 8188 - 12; i++) {
        longest += "w" + std::to_string(i) + ", ";
    }
    longest += "widest(LAST)";
    longest.resize(8188, ' ');
    std::string map = "#N\twide\n" + longest + "\n";
    map += "tall\tt0(DAILY),\n";
    for (int i = 1; i < 100000; i++) {
        map += "\tt" + std::to_string(i) + ",\n";
    }
    map += "\tbottom(DEEP)\n";
    map += std::string("odd\tn\0ul, after\r\n\tcr(X)\r\n", 25);
    map += "open\tp((a), q\n\tr)) s} {u\nN = {v, w\n";
    write_file(dir / "m", map);
    run_result r = run_sitecard({"-d", dir / "idx", "-i", dir / "m"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const std::string m = dir / "m";
    r = run_sitecard({"-d", dir / "idx", "-nw", "widest", "bottom", "n", "cr", "q", "s", "v",
                      "w", "after", "p"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "widest\twide\tLAST\t" + m + ":2\nbottom\ttall\tDEEP\t" + m +
                         ":3\nn\todd\t\t" + m + ":100004\ncr\todd\tX\t" + m +
                         ":100004\ns\topen\t\t" + m + ":100006\nv\tN\t\t" + m +
                         ":100008\nw\tN\t\t" + m + ":100008\np\topen\t(a), q r\t" + m +
                         ":100006\n");
    EXPECT_EQ(r.err, "sitecard: no site links to q\nsitecard: no site links to after\n");
    std::string links = read_file(dir / "idx.links");
    // wide's names, tall's, odd's (nothing after the NUL), open's and N's.
    const long wide = std::count(longest.begin(), longest.end(), ',') + 1;
    EXPECT_EQ(std::count(links.begin(), links.end(), '\n'), wide + 100001 + 2 + 3 + 2);
}

} // namespace
