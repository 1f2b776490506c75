// A miss on a terminal: the aliases of the name, the names near it and the
// links naming it, after the miss; elsewhere nothing more.
#include "lookup/miss_hints.h"
#include "test_util.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Names at known distances from the names sought; zzz.dom an alias of two
// sites, many.dom of four; gone and hub named by statements alone, hub twice
// by one; pal by one entry's news lines twice, a statement between them.
const std::string map = "#N\tRELAY7\n"
                        "#N\tRelay7\n"
                        "#N\terlay7\n"
                        "#N\trela\n"
                        "rela\t= many.dom\n"
                        "#N\trelay\n"
                        "relay\t= many.dom\n"
                        "#N\trelay77\n"
                        "relay77\t= many.dom\n"
                        "#N\trelay8\n"
                        "relay8\t= many.dom\n"
                        "#N\trolay8\n"
                        "rolay8\t= zzz.dom\n"
                        "rolay8\tgone(WEEKLY)\n"
                        "#N\tzzz\n"
                        "zzz\t= zzz.dom\n"
                        "zzz\thub(DAILY), gone(DEMAND), hub(WEEKLY)\n"
                        "zzz\t-dash(HOURLY)\n"
                        "#N\tnewsy\n"
                        "#U\tpal\n"
                        "newsy\tpal(DAILY)\n"
                        "#U\tpal\n";

class miss_hints_test : public testing::Test {
  protected:
    void SetUp() override
    {
        write_file(dir / "m", map);
        ASSERT_EQ(run_sitecard({"-d", idx, "-i", dir / "m"}).status, 0);
    }
    // On a terminal, and with standard error a file.
    run_result on_terminal(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"-d", idx});
        return run_sitecard(args, {.stderr_terminal = true});
    }
    run_result in_a_file(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"-d", idx});
        return run_sitecard(args);
    }
    scratch_dir dir;
    const std::string idx = dir / "idx";
};

TEST_F(miss_hints_test, near_names_nearest_first_at_most_five)
{
    const struct {
        std::vector<std::string> args;
        std::string names;
    } cases[] = {
        // The case spellings, then one edit away in index order (erlay7 a
        // swap); relay8 and two edits away past the five.
        {{"relay7"}, "RELAY7 Relay7 erlay7 relay relay77"},
        // One edit away (case aside) before two.
        {{"relay9"}, "RELAY7 Relay7 relay relay8 erlay7"},
        // With -f the spellings were looked up already, and names differing
        // in case alone are one.
        {{"-f", "relay9"}, "RELAY7 relay relay8 erlay7 rela"},
        // Two edits away from five characters on, not from four.
        {{"ralay"}, "relay RELAY7 Relay7 rela relay8"},
        {{"rala"}, "rela"},
        {{"rel"}, "rela"},
        // -H misses as a lookup does.
        {{"-H", "relay9"}, "RELAY7 Relay7 relay relay8 erlay7"},
    };
    for (const auto &c : cases) {
        const std::string name = c.args.back();
        run_result r = on_terminal(c.args);
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(r.out, "") << name;
        EXPECT_EQ(r.err,
                  "no site entry for " + name + "\nsitecard: did you mean " + c.names + "?\n")
            << name;
        r = in_a_file(c.args);
        EXPECT_EQ(r.err, "no site entry for " + name + "\n") << name;
    }
}

TEST_F(miss_hints_test, aliases_and_links_of_a_name_without_an_entry)
{
    const std::string n = "sitecard -d " + idx + " -n ";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"zzz.dom"},
         "sitecard: zzz.dom is an alias of rolay8\nsitecard: zzz.dom is an alias of zzz\n"
         "sitecard: 2 links name zzz.dom: " +
             n + "zzz.dom\n"},
        // Three aliases at most; every line counted.
        {{"many.dom"},
         "sitecard: many.dom is an alias of rela\nsitecard: many.dom is an alias of relay\n"
         "sitecard: many.dom is an alias of relay77\nsitecard: 4 links name many.dom: " +
             n + "many.dom\n"},
        {{"gone"}, "sitecard: 2 links name gone: " + n + "gone\n"},
        {{"-H", "gone"}, "sitecard: 2 links name gone: " + n + "gone\n"},
        {{"hub"}, "sitecard: 1 link names hub: " + n + "hub\n"},
        {{"pal"}, "sitecard: 2 links name pal: " + n + "pal\n"},
        // With -f, the spellings the links index has, and -f in the command.
        {{"-f", "ZZZ.Dom"},
         "sitecard: zzz.dom is an alias of rolay8\nsitecard: zzz.dom is an alias of zzz\n"
         "sitecard: 2 links name ZZZ.Dom: sitecard -d " +
             idx + " -fn ZZZ.Dom\n"},
        // A name that could be taken for an option, as it must be given.
        {{"--", "-dash"}, "sitecard: 1 link names -dash: " + n + "-- -dash\n"},
        {{"nothing"}, ""},
    };
    for (const auto &c : cases) {
        const std::string name = c.args.back();
        run_result r = on_terminal(c.args);
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(r.err, "no site entry for " + name + "\n" + c.err) << name;
        r = in_a_file(c.args);
        EXPECT_EQ(r.err, "no site entry for " + name + "\n") << name;
    }
    // The links index as -n reads it; and a hit says nothing more.
    run_result r = on_terminal({"-n", "hubs", "gone", "-d", idx});
    EXPECT_EQ(r.out, "gone\trolay8\tWEEKLY\ngone\tzzz\tDEMAND\n");
    EXPECT_EQ(r.err, "sitecard: no site links to hubs\nsitecard: did you mean hub?\n");
    r = on_terminal({"zzz"});
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out, "");
}

// Short of descriptors for the map files an alias check opens, a miss is still
// the miss, status 0, its hints what could be told.
TEST_F(miss_hints_test, a_descriptor_limit_leaves_hints_out)
{
    if (runtime_not_its_own) {
        GTEST_SKIP() << "the runtime takes descriptors of its own";
    }
    for (int limit : {4, 5}) {
        run_result r = run_sitecard({"-d", idx, "zzz.dom"},
                                    {.stderr_terminal = true, .descriptor_limit = limit});
        EXPECT_EQ(r.status, 0) << limit;
        EXPECT_EQ(r.err.rfind("no site entry for zzz.dom\n", 0), 0U) << r.err;
        EXPECT_EQ(r.err.find("Too many"), std::string::npos) << r.err;
    }
}

// A stale alias line is passed over, unreported, though counted; without a
// links index only the near names are told.
TEST_F(miss_hints_test, stale_or_missing_links_index)
{
    const std::string links = read_file(idx + ".links");
    const std::size_t at = links.find("zzz.dom\t");
    write_file(idx + ".links", links.substr(0, at) + "zzz.dom\t0 " + dir / "m" + "\n" +
                                   "zzz.dom\t1 " + dir / "none" + "\nzzz.dom\tx\n" +
                                   links.substr(at));
    run_result r = on_terminal({"zzz.dom"});
    EXPECT_EQ(r.err, "no site entry for zzz.dom\nsitecard: zzz.dom is an alias of rolay8\n"
                     "sitecard: zzz.dom is an alias of zzz\nsitecard: 5 links name zzz.dom: "
                     "sitecard -d " +
                         idx + " -n zzz.dom\n");
    // A negative offset is the start of its file, as -n reads it: one place.
    write_file(dir / "m0", "first\t= neg.dom\n");
    write_file(idx + ".links",
               "neg.dom\t-5 " + dir / "m0" + "\nneg.dom\t0 " + dir / "m0" + "\n");
    EXPECT_EQ(run_sitecard({"-d", idx, "-n", "neg.dom"}).out, "neg.dom\tfirst\t=\n");
    r = on_terminal({"neg.dom"});
    EXPECT_EQ(r.err, "no site entry for neg.dom\nsitecard: neg.dom is an alias of first\n"
                     "sitecard: 1 link names neg.dom: sitecard -d " +
                         idx + " -n neg.dom\n");
    // One file recorded under two names is one place too, as -n reads it.
    ASSERT_EQ(link((dir / "m0").c_str(), (dir / "m1").c_str()), 0);
    write_file(idx + ".links",
               "neg.dom\t0 " + dir / "m0" + "\nneg.dom\t0 " + dir / "m1" + "\n");
    EXPECT_EQ(run_sitecard({"-d", idx, "-n", "neg.dom"}).out, "neg.dom\tfirst\t=\n");
    r = on_terminal({"neg.dom"});
    EXPECT_EQ(r.err, "no site entry for neg.dom\nsitecard: neg.dom is an alias of first\n"
                     "sitecard: 1 link names neg.dom: sitecard -d " +
                         idx + " -n neg.dom\n");
    unlink((idx + ".links").c_str());
    r = on_terminal({"zzz.dom", "relay9"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "no site entry for zzz.dom\nno site entry for relay9\nsitecard: did you "
                     "mean RELAY7 Relay7 relay relay8 erlay7?\n");
}

// Every key is read, whatever the lines: one longer than a block of the walk,
// a key longer than a line reader's piece, and a last line without its
// newline; a line without a key gives no name.
TEST(miss_hints_walk, every_key_of_odd_lines)
{
    scratch_dir dir;
    const std::string long_key(9000, 'y');
    write_file(dir / "idx", "\t0 m\nabcde\t0 m\nabcdf\t0 " + std::string(70000, 'm') +
                                "\n\nabcdg\t0 m\nb\t0 m\n" + long_key + "\t0 m\nabcdz");
    const struct {
        std::string name;
        std::string names;
    } cases[] = {
        {"abcdq", "abcde abcdf abcdg abcdz"},
        {"q", "b"},
        {long_key + "q", long_key},
    };
    for (const auto &c : cases) {
        run_result r = run_sitecard({"-d", dir / "idx", c.name}, {.stderr_terminal = true});
        EXPECT_EQ(r.status, 0) << c.name.size();
        EXPECT_EQ(r.err,
                  "no site entry for " + c.name + "\nsitecard: did you mean " + c.names + "?\n")
            << c.name.size();
    }
}

// An index cut short under the hints, as one rewritten in place is, leaves
// their near names out: the miss is still the miss, and the run goes on.
TEST(miss_hints_walk, an_index_cut_short_leaves_the_near_names_out)
{
    scratch_dir dir;
    const std::string idx = dir / "idx";
    std::string lines;
    for (int k = 0; k < 20000; k++) {
        lines += "site" + std::to_string(k) + "\t0 m\n";
    }
    for (bool cut : {false, true}) {
        write_file(idx, lines);
        miss_hints hints(idx.c_str(), nullptr);
        if (cut) {
            ASSERT_EQ(truncate(idx.c_str(), 100000), 0);
        }
        captured c = capture([&] { hints.after_site_miss("site1999x", false); });
        EXPECT_EQ(c.exit_status, -1) << cut;
        EXPECT_EQ(c.err, cut ? ""
                             : "sitecard: did you mean site1999 site19990 site19991 "
                               "site19992 site19993?\n")
            << cut;
    }
}

// A map file cut short under the alias check, as one rewritten in place is,
// leaves the aliases it held out: the miss is still the miss, its links still
// counted, and the run goes on.
TEST(miss_hints_aliases, a_map_cut_short_leaves_its_aliases_out)
{
    scratch_dir dir;
    const std::string idx = dir / "idx";
    std::string comments;
    for (int k = 0; k < 2000; k++) {
        comments += "# comment\n";
    }
    write_file(dir / "m",
               "#N\tnear\nnear\t= near.dom\n" + comments + "#N\tfar\nfar\t= far.dom\n");
    ASSERT_EQ(run_sitecard({"-d", idx, "-i", dir / "m"}).status, 0);
    miss_hints hints(idx.c_str(), nullptr);
    captured c = capture([&] { hints.after_site_miss("near.dom", false); });
    EXPECT_EQ(c.err, "sitecard: near.dom is an alias of near\n"
                     "sitecard: 1 link names near.dom: sitecard -n near.dom\n");
    // The file stays open for the next check, its size as it was.
    ASSERT_EQ(truncate((dir / "m").c_str(), 10000), 0);
    c = capture([&] { hints.after_site_miss("far.dom", false); });
    EXPECT_EQ(c.exit_status, -1);
    EXPECT_EQ(c.err, "sitecard: 1 link names far.dom: sitecard -n far.dom\n");
}

// The distance against a table of every cell, on many short names over few
// letters, where every edit and every shortcut of the search is met.
TEST(name_distance, as_the_whole_table_gives_it)
{
    auto table = [](const std::string &a, const std::string &b) {
        auto same = [](char x, char y) { return std::tolower(x) == std::tolower(y); };
        std::vector<std::vector<int>> d(a.size() + 1, std::vector<int>(b.size() + 1));
        for (std::size_t i = 0; i <= a.size(); i++) {
            for (std::size_t j = 0; j <= b.size(); j++) {
                if (i == 0 || j == 0) {
                    d[i][j] = static_cast<int>(i + j);
                    continue;
                }
                d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1,
                                    d[i - 1][j - 1] + (same(a[i - 1], b[j - 1]) ? 0 : 1)});
                if (i > 1 && j > 1 && same(a[i - 1], b[j - 2]) && same(a[i - 2], b[j - 1])) {
                    d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
                }
            }
        }
        return d[a.size()][b.size()];
    };
    std::mt19937 random(1992);
    // '!' and 'a' share their low six bits.
    const std::string letters = "abAc!";
    auto name = [&] {
        std::string text(random() % 8, ' ');
        for (char &c : text) {
            c = letters[random() % letters.size()];
        }
        return text;
    };
    for (int round = 0; round < 20000; round++) {
        std::string a = name();
        std::string b = round % 3 == 0 ? a : name();
        if (round % 3 == 0 && !b.empty()) {
            b[random() % b.size()] = letters[random() % letters.size()];
            std::swap(b[0], b[b.size() - 1]);
        }
        for (int most = 0; most <= 2; most++) {
            ASSERT_EQ(name_distance(a).to(b, most), std::min(table(a, b), most + 1))
                << a << " " << b << " " << most;
        }
    }
}

} // namespace
