// -H end to end: a name's entries grouped by the map file they were posted
// as, folded into versions, each told by what it changed.
#include "line_reader.h"
#include "lookup/entry_date.h"
#include "lookup/file_date.h"
#include "lookup/history.h"
#include "lookup/map_file.h"
#include "test_util.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using namespace std::string_literals;

const std::string no_date = date_text(std::nullopt);

// A stream of postings of u.test.1 and d.Test, with a map file of its own
// beside it, and an index of alpha's entries in both written by hand, as a
// rebuild of postings where they stand writes it.
class history : public testing::Test {
  protected:
    void SetUp() override
    {
        const std::string w87 = "#W\tann@alpha; Mon Mar  2 10:00:00 1987\n";
        const std::string w88 = "#W\tann@alpha; Tue Jan 12 10:00:00 1988\n";
        const std::string w89 = "#W\tbob@alpha; Thu Apr 13 09:00:00 1989\n";
        const std::string beta = "alpha\tbeta(DAILY)\n";
        // The second posting of u.test.1 differs from the first only in its
        // "#W" line, the order of its lines and what trails it.
        stream = "file {u.test.1}\n"
                 "#N\talpha\n"
                 "#S\tVAX; 4.2BSD\n" +
                 beta + w87 + beta + beta +
                 "\n"
                 "#\n"
                 "file {d.Test}\n"
                 "#N\talpha, .test\n" +
                 w87 +
                 "alpha\t= alpha.test\n"
                 "file {u.test.1}\n"
                 "# u.test.1 of Tue Jan 19 1988\n"
                 "#N\talpha\n" +
                 w88 + "#S\tVAX; 4.2BSD\n" + beta + beta + beta +
                 "# the end\n"
                 " \t\n"
                 "file {u.test.1}\n"
                 "# u.test.1 of Thu Apr 20 1989\n"
                 "#N\talpha\n"
                 "#S\tVAX; 4.3BSD\n" +
                 w88 + beta + "alpha\tgamma(HOURLY)\n" + w89;
        write_file(dir / "stream", stream);
        write_file(dir / "u.plain", "#N\talpha\n#R\tnul\0here\nalpha\tdelta"s);
        for (std::size_t from = 0; (from = stream.find("#N\talpha", from)) != std::string::npos;
             from++) {
            at.push_back(from);
        }
        stale = stream.find("alpha\t= alpha.test");
        index_text = line("alpha", at[0]) + line("alpha", at[1]) + line("alpha", stale) +
                     line("alpha", at[2]) + "alpha\t0 " + dir / "u.plain\n" +
                     line("alpha", at[3]);
        write_file(dir / "index", index_text);
        first = dir / "stream:2";
        second = dir / "stream:" + std::to_string(line_of(at[1]));
        last = dir / "stream:" + std::to_string(line_of(at[3]));
    }
    std::string line(const std::string &name, std::size_t offset) const
    {
        return name + "\t" + std::to_string(offset) + " " + dir / "stream\n";
    }
    std::size_t line_of(std::size_t offset) const
    {
        return 1 + static_cast<std::size_t>(std::count(
                       stream.begin(), stream.begin() + static_cast<long>(offset), '\n'));
    }
    run_result history_of(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"-d", dir / "index"});
        return run_sitecard(args);
    }
    std::string alpha_history() const
    {
        return "== alpha in u.test.1: entries 3, versions 2\n"
               "@ " +
               d87 + " " + first + ", files of " + no_date + " to 1988-01-19 (2 entries to " +
               d88 +
               ")\n"
               "+#N\talpha\n"
               "+#S\tVAX; 4.2BSD\n"
               "+alpha\tbeta(DAILY)\n"
               "+#W\tann@alpha; Mon Mar  2 10:00:00 1987\n"
               "+alpha\tbeta(DAILY)\n"
               "+alpha\tbeta(DAILY)\n"
               "@ " +
               d89 + " " + last +
               ", file of 1989-04-20\n"
               "-#S\tVAX; 4.2BSD\n"
               "+#S\tVAX; 4.3BSD\n"
               "+#W\tbob@alpha; Thu Apr 13 09:00:00 1989\n"
               "-link beta\talpha\tDAILY\n"
               "-link beta\talpha\tDAILY\n"
               "+link gamma\talpha\tHOURLY\n"
               "== alpha in d.Test: entries 1, versions 1\n"
               "@ " +
               d87 + " " + second + ", file of " + no_date +
               "\n"
               "+#N\talpha, .test\n"
               "+#W\tann@alpha; Mon Mar  2 10:00:00 1987\n"
               "+alpha\t= alpha.test\n"
               "== alpha in u.plain: entries 1, versions 1\n"
               "@ " +
               no_date + " " + dir / "u.plain:1, file of " + no_date +
               "\n"
               "+#N\talpha\n"
               "+#R\tnul\n"
               "+alpha\tdelta\n";
    }
    scratch_dir dir;
    std::string stream;
    std::string index_text;
    std::vector<std::size_t> at; // of alpha's name lines in the stream
    std::size_t stale = 0;
    std::string first, second, last;
    // The dates of the "#W" lines; the last entry's is the later of its two.
    const std::string d87 = "1987-03-02", d88 = "1988-01-12", d89 = "1989-04-13";
};

// Groups by directive and by file name in the order of their first entries;
// a version folding entries that differ in "#W" lines, order and trailing
// lines, dated by the heads of its first and last entries' files; the next
// compared with that last entry, a link three times, then once, marked at
// its last two places; the stale line reported and passed over. -a, -r and
// -w change nothing.
TEST_F(history, versions_of_each_map_file_posted)
{
    const std::string warning =
        "sitecard: warning: sitecard database out of date: alpha is not "
        "at offset " +
        std::to_string(stale) + " of " + dir / "stream\n";
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-H", "alpha"}, {"-arwH", "alpha"}}) {
        run_result r = history_of(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, alpha_history()) << args[0];
        EXPECT_EQ(r.err, warning);
    }
}

// Names in order; a miss, and a name whose only line is stale, reported as
// lookups report them; with -f every spelling's entries, each place once,
// under the name as asked, in the order of the index.
TEST_F(history, misses_and_any_case)
{
    write_file(dir / "index", "ALPHA\t0 " + dir / "u.plain\n" + line("Alpha", at[1]) +
                                  index_text + "beta\t1 " + dir / "stream\n");
    run_result r = history_of({"-H", "nowhere", "beta"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "no site entry for nowhere\n"
              "sitecard: warning: sitecard database out of date: beta is not at offset 1 "
              "of " +
                  dir / "stream\nno site entry for beta\n");

    // Alpha's entry, in d.Test, comes before alpha's: the directive before
    // alpha's first, earlier in the stream, is sought from its start again.
    write_file(dir / "u.plain", "#N\talpha, ALPHA\nalpha\tdelta\n");
    write_file(dir / "stream", stream.replace(at[1], 8, "#N\tAlpha"));
    r = history_of({"-fH", "aLPHA"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "sitecard: warning: sitecard database out of date: alpha is not at offset " +
                  std::to_string(stale) + " of " + dir / "stream\n");
    std::vector<std::string> groups;
    for (std::size_t at = 0; (at = r.out.find("== ", at)) != std::string::npos; at++) {
        groups.push_back(r.out.substr(at, r.out.find('\n', at) - at));
    }
    EXPECT_EQ(groups,
              (std::vector<std::string>{"== aLPHA in u.plain: entries 1, versions 1",
                                        "== aLPHA in d.Test: entries 1, versions 1",
                                        "== aLPHA in u.test.1: entries 3, versions 2"}));
    EXPECT_EQ(r.out.rfind("== aLPHA in u.plain: entries 1, versions 1\n@ " + no_date + " " +
                              dir / "u.plain:1, file of " + no_date +
                              "\n+#N\talpha, ALPHA\n+alpha\tdelta\n",
                          0),
              0U)
        << r.out;
}

// A history differing line by line from the one before it across postings
// of one map file in directories of their own, indexed as they stand: one
// group, a version each.
TEST(history_of_postings, one_group_for_a_map_file_posted_thrice)
{
    scratch_dir dir;
    const std::string postings = std::string(SITECARD_SOURCE_DIR) + "/tests/postings";
    std::vector<std::string> args = {"-d", dir / "idx", "-i"};
    for (const char *date : {"1987-03", "1989-11", "1992-06"}) {
        args.push_back(postings + "/" + date + "/u.nor.fjord.1");
    }
    ASSERT_EQ(run_sitecard(args).status, 0);
    run_result r = run_sitecard({"-d", dir / "idx", "-H", "kestrel", "osprey"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string out = r.out;
    EXPECT_EQ(out.rfind("== kestrel in u.nor.fjord.1: entries 3, versions 3\n@ 1987-03-10 " +
                            postings + "/1987-03/u.nor.fjord.1:2, file of " + no_date + "\n",
                        0),
              0U)
        << out;
    EXPECT_NE(out.find(" " + postings + "/1989-11/u.nor.fjord.1:7, file of " + no_date +
                       "\n"
                       "-#S\tPDP-11/70; V7\n"
                       "-#C\tPer Hansen\n"
                       "-#W\tper@kestrel; Tue Mar 10 1987\n"
                       "-#\n"
                       "+#S\tVAX 8200; 4.3BSD\n"
                       "+#C\tKari Berg\n"
                       "+#W\tkari@osprey; Thu Nov  2 1989\n"
                       "-link osprey\tkestrel\tDAILY\n"
                       "+link osprey\tkestrel\tHOURLY\n"
                       "+link heron\tkestrel\tDAILY\n@ "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("\n== osprey in u.nor.fjord.1: entries 2, versions 2\n"),
              std::string::npos)
        << out;
}

// An entry's lines end at a directive as long as the scan takes one, which
// names the next entry's group.
TEST(history_of_postings, entries_end_at_the_longest_directive)
{
    scratch_dir dir;
    const std::string name(line_max - 8, 'u');
    write_file(dir / "stream",
               "#N\talpha\n#S\tone\nfile {" + name + "}\n#S\tother\n#N\talpha\n#S\ttwo\n");
    ASSERT_EQ(run_sitecard({"-d", dir / "idx", "-p", "-i", dir / "stream"}).status, 0);
    run_result r = run_sitecard({"-d", dir / "idx", "-H", "alpha"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string no_file_date = ", file of " + no_date + "\n";
    EXPECT_EQ(r.out, "== alpha in stream: entries 1, versions 1\n@ " + no_date + " " +
                         dir / "stream:1" + no_file_date +
                         "+#N\talpha\n+#S\tone\n== alpha in " + name +
                         ": entries 1, versions 1\n@ " + no_date + " " + dir / "stream:5" +
                         no_file_date + "+#N\talpha\n+#S\ttwo\n");
}

// The 1987-1992 archive of comp.mail.maps indexed as it stands, once: the
// histories of sites posted in one map file, in several, and in a domain's
// file as well as their own, as the archive has them; each version dated by
// its files' heads, a move carried on, and what changed in links, news names
// and blanks told as such.
TEST(history_of_the_archive, groups_and_versions_of_sites_posted_for_years)
{
    const std::string archive = unpacked_archive();
    if (archive.empty()) {
        GTEST_SKIP() << "the archive of postings or xz is absent";
    }
    scratch_dir dir;
    run_result r = run_sitecard({"-d", dir / "history", "-p", "-i", archive});
    ASSERT_EQ(r.status, 0) << r.err;
    const struct {
        const char *site;
        std::vector<std::string> groups;
        std::string first; // the first version's "@" line
        std::string last;  // the beginning of the last one's
        std::string block; // a version as shown, from its line number on
    } cases[] = {
        {"seismo",
         {"u.usa.va.1: entries 27, versions 6",
          "u.usa.va.3: entries 2, versions 1, after u.usa.va.1",
          "u.usa.va.2: entries 5, versions 1, after u.usa.va.3"},
         "@ 1987-03-02 " + archive + ":59952, file of 1987-04-27",
         "@ 1992-04-07 ",
         ":1703940, files of 1991-11-01 to 1992-02-10 (2 entries)\n"
         "-#N\tseismo, beno, hugo, maui, noress, perry\n"},
        {"ihnp4",
         {"d.usa.oh.1: entries 10, versions 8"},
         "@ 1987-01-10 " + archive + ":2060, file of " + no_date,
         "@ 1988-04-13 ",
         ""},
        {"mcvax",
         {"d.Country: entries 9, versions 2", "u.nld.1: entries 29, versions 18"},
         "@ 1985-07-19 " + archive + ":18, file of " + no_date + " (3 entries)",
         "@ 1988-08-08 ",
         // One link added, a paragraph of statements wrapped anew.
         ":1053452, file of 1988-05-04 (2 entries)\n"
         "-link neabbs\tmcvax\tDAILY\n"
         "+link telmail\tmcvax\tDAILY\n@ "},
        // The entries of 1991 and 1992 differ only in blanks.
        {"kwiatl",
         {"u.usa.ga.1: entries 10, versions 1"},
         "@ 1991-01-20 " + archive + ":1559354, files of 1991-09-22 to 1992-11-16 (10 entries)",
         "@ 1991-01-20 ",
         ""},
        // Compared with the last entry before, whose "#W" line it keeps.
        {"cmcl2",
         {"u.usa.ny.1: entries 27, versions 7"},
         "@ 1987-04-04 " + archive + ":51149, file of 1987-04-06",
         "@ 1991-02-14 ",
         ":263859, files of 1987-09-27 to 1988-04-04 (10 entries)\n"
         "-#U seismo\n"
         "-link seismo\tcmcl2\tDEDICATED\n@ "},
    };
    for (const auto &c : cases) {
        r = run_sitecard({"-d", dir / "history", "-H", c.site});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        std::vector<std::string> groups;
        std::vector<std::string> versions;
        for (std::size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1) {
            std::string line = r.out.substr(at, r.out.find('\n', at) - at);
            const std::string heading = "== " + std::string(c.site) + " in ";
            if (line.rfind(heading, 0) == 0) {
                groups.push_back(line.substr(heading.size()));
            } else if (line.rfind("@ ", 0) == 0) {
                versions.push_back(line);
            }
        }
        EXPECT_EQ(groups, c.groups) << c.site;
        ASSERT_FALSE(versions.empty()) << c.site;
        EXPECT_EQ(versions.front(), c.first) << c.site;
        EXPECT_EQ(versions.back().rfind(c.last, 0), 0U) << versions.back();
        EXPECT_NE(r.out.find(archive + c.block), std::string::npos) << c.site << "\n" << r.out;
    }
}

// Two entries as -H compares them: whether they are one version, what the
// later shows against the earlier, and whether it carries the earlier on.
struct compared_entries {
    const char *what;
    std::string before, after; // after "#N\talpha\n"
    bool same;
    std::string changes;
    bool carries_on;
};

entry_text entry_of(const scratch_dir &dir, const std::string &text)
{
    write_file(dir / "u.test", "#N\talpha\n" + text);
    map_file map;
    EXPECT_TRUE(map.open((dir / "u.test").c_str()));
    return read_entry(map, 0);
}

TEST(history_compared, lines_news_names_and_links)
{
    const compared_entries cases[] = {
        {"blanks folded, and none at a line's end", "#S\tVAX;  4.3BSD \t\n",
         "#S VAX;\t4.3BSD\n", true, "", true},
        {"a blank is not none", "#S\tVAX; 4.3BSD\n", "#S\tVAX;4.3BSD\n", false,
         "-#S\tVAX; 4.3BSD\n+#S\tVAX;4.3BSD\n", false},
        {"statements wrapped anew name the same", "alpha\tbeta(DAILY), gamma(HOURLY)\n",
         "alpha\tgamma(HOURLY),\n\tbeta(DAILY)\n", true, "", true},
        {"a link added and a cost changed, each as -n prints it",
         "alpha\tbeta(DAILY), gamma(HOURLY)\n", "alpha\tbeta(WEEKLY), gamma(HOURLY), delta\n",
         false, "-link beta\talpha\tDAILY\n+link beta\talpha\tWEEKLY\n+link delta\talpha\t\n",
         true},
        {"aliases and a network's members are links",
         "alpha\t= alpha.test\nNET\t= {alpha, beta}(LOCAL)\n",
         "alpha = alpha.test\nNET = {alpha, gamma}(LOCAL)\n", false,
         "-link beta\tNET\tLOCAL\n+link gamma\tNET\tLOCAL\n", true},
        {"news names once an entry, compared as names", "#U\tbeta gamma\n",
         "#U\tgamma\n#U\tdelta beta beta\n", false, "+#U delta\n", false},
        {"a news line naming none is a field line", "#U\n#U \t\n#S\tVAX\n", "#S\tVAX\n", false,
         "-#U\n-#U \t\n", true},
        {"statements that name nobody, and a stray line, compared as lines",
         "private {aquila}\ndead {turnkey!gryphon}\n#R\tx\n\tbeta(DAILY)\n",
         "private  {aquila}\n#R\tx\n", false, "-dead {turnkey!gryphon}\n-\tbeta(DAILY)\n",
         true},
        {"\"#W\" lines decide nothing, but show where a version changed",
         "#W\tann; Mon Mar  2 1987\nalpha\tbeta\n", "#W\tbob; Tue Jan 12 1988\nalpha\tbeta\n",
         true, "-#W\tann; Mon Mar  2 1987\n+#W\tbob; Tue Jan 12 1988\n", true},
        {"repeats marked at their last places, lines before names before links",
         "#R\tx\n#R\ty\n#R\tx\nalpha\tbeta\n#U\tgamma\n",
         "#U\tdelta\n#R\tx\n#R\tz\nalpha\tbeta, beta\n", false,
         "-#R\ty\n-#R\tx\n+#R\tz\n-#U gamma\n+#U delta\n+link beta\talpha\t\n", true},
        {"only a name and \"#W\" lines in common: another site of that name",
         "#W\tann; 1987-03-02\n#R\n#\tnear Oslo\n", "#W\tann; 1987-03-02\n#R\n#\tnear Oslo\n",
         true, "", false},
    };
    // Alone, and after many comment lines and news names that both have, in
    // orders of their own, so that the entries are compared a part of their
    // items at a time.
    std::vector<std::string> filler;
    for (int i = 0; i < 20000; i++) {
        filler.push_back("#\tfiller line " + std::to_string(i) + "\n");
        if (i % 8 == 0) {
            filler.push_back("#U\tn" + std::to_string(i) + " n" + std::to_string(i + 1) + "\n");
        }
    }
    const auto joined = [](auto from, auto to) {
        std::string text;
        for (; from != to; ++from) {
            text += *from;
        }
        return text;
    };
    const std::pair<std::string, std::string> heads[] = {
        {"", ""},
        {joined(filler.begin(), filler.end()), joined(filler.rbegin(), filler.rend())}};
    scratch_dir dir;
    for (const auto &[head_before, head_after] : heads) {
        for (const compared_entries &c : cases) {
            const entry_text before = entry_of(dir, head_before + c.before);
            const entry_text after = entry_of(dir, head_after + c.after);
            const std::string what =
                c.what + (head_before.empty() ? "" : ", after the filler"s);
            EXPECT_EQ(same_version(before, after), c.same) << what;
            EXPECT_EQ(same_version(after, before), c.same) << what;
            EXPECT_EQ(changes(before, after), c.changes) << what;
            EXPECT_EQ(carries_on(before, after), c.carries_on) << what;
        }
    }
}

// Changed lines, news names and links of any length, each told whole, at
// the lengths where a held change needs one more byte to say its own, up
// to the longest name read whole.
TEST(history_compared, long_changes)
{
    scratch_dir dir;
    for (const std::size_t size : {120, 121, 124, 125, 127, 128, 500}) {
        const std::string text(size, 'x');
        const entry_text before = entry_of(dir, "alpha\tbeta\n");
        const entry_text after =
            entry_of(dir, "#R\t" + text + "\n#U\t" + text + "\nalpha\tbeta, " + text + "\n");
        EXPECT_EQ(changes(before, after),
                  "+#R\t" + text + "\n+#U " + text + "\n+link " + text + "\talpha\t\n")
            << size;
    }
}

// Links by the thousand, from a few lines (a network's members, each given
// its long cost) and from many (a statement's continuation lines): what
// changed, in the order of the entries, repeats at their last places.
TEST(history_compared, many_links)
{
    const std::string cost(100, 'C');
    // The same names on both sides, but in orders of their own.
    std::string network = "NET\t= {", names = "alpha\tm0", reversed = "alpha\tm59999";
    for (int i = 0; i < 3000; i++) {
        network += "m" + std::to_string(i) + (i % 10 == 9 ? ",\n\t" : ", ");
    }
    for (int i = 1; i < 60000; i++) {
        names += ",\n\tm" + std::to_string(i);
        reversed += ",\n\tm" + std::to_string(59999 - i);
    }
    struct {
        const char *what;
        std::string before, after, changes;
    } const cases[] = {
        {"a network's members", network + "m5}(" + cost + ")\n",
         network + "zz}(" + cost + ")\n#R\tx\n",
         "+#R\tx\n-link m5\tNET\t" + cost + "\n+link zz\tNET\t" + cost + "\n"},
        {"a statement's names", names + ", m7, m3\n", reversed + ", m3, m3, m8\n",
         "-link m7\talpha\t\n+link m3\talpha\t\n+link m8\talpha\t\n"},
    };
    scratch_dir dir;
    for (const auto &c : cases) {
        const entry_text before = entry_of(dir, c.before);
        const entry_text after = entry_of(dir, c.after);
        EXPECT_FALSE(same_version(before, after)) << c.what;
        EXPECT_TRUE(same_version(before, before)) << c.what;
        EXPECT_EQ(changes(before, after), c.changes) << c.what;
        EXPECT_TRUE(carries_on(before, after)) << c.what;
    }
}

// A site posted in one file and then in others of the same stream: each
// group carries on the latest before it that it keeps something of, from its
// last entry, while a site of the same name, sharing nothing else, stands
// apart.
TEST(history_of_postings, a_move_carries_the_history_on)
{
    scratch_dir dir;
    const std::string stream = "file {u.old.1}\n# Mon Mar  2 1987\n"
                               "#N\talpha\n#S\tVAX\n#W\tann; Mon Mar  2 1987\nalpha\tbeta\n"
                               "file {u.far.1}\n#N\talpha\n#S\tSun\n#R\tanother alpha\n"
                               "file {u.old.1}\n# Tue Jan 12 1988\n"
                               "#N\talpha\n#S\tVAX\n#W\tbob; Tue Jan 12 1988\nalpha\tbeta\n"
                               "file {u.mid.1}\n# Sat Jun  4 1988\n"
                               "#N\talpha\n#S\tVAX\n#W\tbob; Sat Jun  4 1988\nalpha\tbeta\n"
                               "file {u.new.1}\n# Thu Apr 13 1989\n"
                               "#N\talpha\n#S\tVAX\n#W\tbob; Tue Jan 12 1988\nalpha\tbeta\n"
                               "file {u.new.1}\n# Fri Jun  1 1990\n"
                               "#N\talpha\n#S\tSun\n#W\tbob; Fri Jun  1 1990\nalpha\tbeta\n";
    write_file(dir / "stream", stream);
    ASSERT_EQ(run_sitecard({"-d", dir / "idx", "-p", "-i", dir / "stream"}).status, 0);
    run_result r = run_sitecard({"-d", dir / "idx", "-H", "alpha"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::string at = " " + dir / "stream:";
    EXPECT_EQ(r.out, "== alpha in u.old.1: entries 2, versions 1\n"
                     "@ 1987-03-02" +
                         at +
                         "3, files of 1987-03-02 to 1988-01-12 (2 entries to 1988-01-12)\n"
                         "+#N\talpha\n+#S\tVAX\n+#W\tann; Mon Mar  2 1987\n+alpha\tbeta\n"
                         "== alpha in u.far.1: entries 1, versions 1\n"
                         "@ " +
                         no_date + at + "8, file of " + no_date +
                         "\n"
                         "+#N\talpha\n+#S\tSun\n+#R\tanother alpha\n"
                         "== alpha in u.mid.1: entries 1, versions 1, after u.old.1\n"
                         "@ 1988-06-04" +
                         at +
                         "19, file of 1988-06-04\n"
                         "-#W\tbob; Tue Jan 12 1988\n+#W\tbob; Sat Jun  4 1988\n"
                         "== alpha in u.new.1: entries 2, versions 2, after u.mid.1\n"
                         "@ 1988-01-12" +
                         at +
                         "25, file of 1989-04-13\n"
                         "-#W\tbob; Sat Jun  4 1988\n+#W\tbob; Tue Jan 12 1988\n"
                         "@ 1990-06-01" +
                         at +
                         "31, file of 1990-06-01\n"
                         "-#S\tVAX\n-#W\tbob; Tue Jan 12 1988\n"
                         "+#S\tSun\n+#W\tbob; Fri Jun  1 1990\n");
}

// Among many groups, each carries on the latest before it that keeps one of
// its field lines (blanks aside) or links, and one that keeps none stays apart.
TEST(history_of_postings, moves_among_many_files)
{
    scratch_dir dir;
    std::string stream;
    std::string want;
    for (int k = 0; k < 40; ++k) {
        const std::string n = std::to_string(k);
        const std::string blanks = k % 2 == 0 ? "\t" : "  \t ";
        stream += "file {u.f." + n + "}\n#N\talpha\n";
        switch (k % 5) {
        case 3: stream += "#O\tonly" + n + "\nalpha\tpeer(DAILY)\n"; break;
        case 4: stream += "#O\tonly" + n + "\nalpha\tpeer" + n + "\n"; break;
        default: stream += "#O" + blanks + "org " + std::to_string(k % 5) + blanks + "\n";
        }
        want += "== alpha in u.f." + n + ": entries 1, versions 1";
        if (k >= 5 && k % 5 != 4) {
            want += ", after u.f." + std::to_string(k - 5);
        }
        want += "\n";
    }
    write_file(dir / "stream", stream);
    ASSERT_EQ(run_sitecard({"-d", dir / "idx", "-p", "-i", dir / "stream"}).status, 0);
    run_result r = run_sitecard({"-d", dir / "idx", "-H", "alpha"});
    EXPECT_EQ(r.status, 0);
    std::string headers;
    for (std::size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1) {
        if (r.out.compare(at, 3, "== ") == 0) {
            headers += r.out.substr(at, r.out.find('\n', at) + 1 - at);
        }
    }
    EXPECT_EQ(headers, want);
}

// With a mode of its own, or without a name, a usage error; --help tells it.
TEST(history_options, usage_and_help)
{
    const struct {
        std::vector<std::string> args;
        std::string before = {};
    } cases[] = {
        {{"-H", "-i", "x"}, "sitecard: -H and -i cannot be given together\n"},
        {{"-lH", "x"}, "sitecard: -l and -H cannot be given together\n"},
        {{"-H", "-n"}, "sitecard: -H needs site names\n"},
        {{"-H"}, "sitecard: -H needs site names\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(usage_error(c.args), c.before) << c.args[0];
    }
    run_result r = run_sitecard({"--help"});
    EXPECT_NE(r.out.find("\n       sitecard [-f] [-d index] -H sitename ...\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("\n  -H         "), std::string::npos);
}

// Output that cannot be written ends the run as a lookup's does.
TEST_F(history, failed_output_is_an_error)
{
    if (access("/dev/full", W_OK) != 0) {
        GTEST_SKIP() << "no /dev/full";
    }
    run_result r =
        run_sitecard({"-d", dir / "index", "-H", "alpha"}, {.stdout_path = "/dev/full"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.substr(r.err.find('\n') + 1),
              std::string("sitecard: ") + std::strerror(ENOSPC) + "\n");
}

} // namespace

namespace {

// A name's two versions in one map file, looked up as a lookup does; between
// the read and the printing, `change` is done to the file. With `another`,
// a second file is read in between, so that the first is opened afresh.
captured history_after(const std::string &dir, const std::function<void()> &change,
                       bool another)
{
    return capture([&] {
        map_file map;
        file_dates files;
        entry_history h;
        h.start("foo");
        ASSERT_TRUE(map.open((dir + "/m1").c_str()));
        h.add(map, files, 0);
        h.add(map, files, 19);
        if (another) {
            ASSERT_TRUE(map.open((dir + "/m2").c_str()));
            h.add(map, files, 0);
        }
        change();
        h.finish(map);
    });
}

} // namespace

// The first version is read again to be printed: a file changed in the
// meantime ends the run rather than showing lines other than those compared.
TEST(history_read_again, a_map_file_changed_since_it_was_read)
{
    scratch_dir dir;
    const std::string m1 = "#N\tfoo\n#O\tFoo Inc\n\n#N\tfoo\n#O\tFoo Incorporated\n";
    ASSERT_EQ(m1.find("#N\tfoo", 1), 19u);
    const std::string rewritten = "#N\tfoo\n#O\tBar Inc" + m1.substr(17);
    const struct {
        const char *name;
        std::function<void()> change;
        bool another;
        int status;
    } cases[] = {
        {"unchanged", [] {}, false, -1},
        {"unchanged, opened again", [] {}, true, -1},
        {"written again in place", [&] { write_file(dir / "m1", rewritten); }, false, 1},
        {"written again, opened again", [&] { write_file(dir / "m1", rewritten); }, true, 1},
        {"emptied, opened again", [&] { write_file(dir / "m1", ""); }, true, 1},
        {"grown at its end", [&] { write_file(dir / "m1", m1 + "\n#N\tbar\n"); }, false, -1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "m1", m1);
        write_file(dir / "m2", "#N\tfoo\n");
        // Apart in time from the file's first writing, as a later change is.
        timespec pause = {0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
        captured r = history_after(dir.path(), c.change, c.another);
        EXPECT_EQ(r.exit_status, c.status) << r.err;
        EXPECT_EQ(r.out.find("Bar Inc"), std::string::npos) << r.out;
        if (c.status == -1) {
            EXPECT_NE(r.out.find("+#O\tFoo Inc\n"), std::string::npos) << r.out;
        } else {
            EXPECT_NE(r.err.find(dir / "m1" + ": the file was changed while it was read"),
                      std::string::npos)
                << r.err;
        }
    }
}
