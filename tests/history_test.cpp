// -H end to end: a name's entries grouped by the map file they were posted
// as, folded into versions, each told by what it changed.
#include "entry_date.h"
#include "line_reader.h"
#include "test_util.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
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
                 "#N\talpha\n" +
                 w88 + "#S\tVAX; 4.2BSD\n" + beta + beta + beta +
                 "# the end\n"
                 " \t\n"
                 "file {u.test.1}\n"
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
               d87 + " " + first + " (2 entries to " + d88 +
               ")\n"
               "+#N\talpha\n"
               "+#S\tVAX; 4.2BSD\n"
               "+alpha\tbeta(DAILY)\n"
               "+#W\tann@alpha; Mon Mar  2 10:00:00 1987\n"
               "+alpha\tbeta(DAILY)\n"
               "+alpha\tbeta(DAILY)\n"
               "@ " +
               d89 + " " + last +
               "\n"
               "-#S\tVAX; 4.2BSD\n"
               "-#W\tann@alpha; Mon Mar  2 10:00:00 1987\n"
               "-alpha\tbeta(DAILY)\n"
               "-alpha\tbeta(DAILY)\n"
               "+#S\tVAX; 4.3BSD\n"
               "+#W\tann@alpha; Tue Jan 12 10:00:00 1988\n"
               "+alpha\tgamma(HOURLY)\n"
               "+#W\tbob@alpha; Thu Apr 13 09:00:00 1989\n"
               "== alpha in d.Test: entries 1, versions 1\n"
               "@ " +
               d87 + " " + second +
               "\n"
               "+#N\talpha, .test\n"
               "+#W\tann@alpha; Mon Mar  2 10:00:00 1987\n"
               "+alpha\t= alpha.test\n"
               "== alpha in u.plain: entries 1, versions 1\n"
               "@ " +
               no_date + " " +
               dir / "u.plain:1\n"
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
// lines; a line three times, then once, marked at its last two places, after
// the "#W" line between them; the stale line reported and passed over. -a, -r
// and -w change nothing.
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
                              dir / "u.plain:1\n+#N\talpha, ALPHA\n+alpha\tdelta\n",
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
                            postings + "/1987-03/u.nor.fjord.1:2\n",
                        0),
              0U)
        << out;
    EXPECT_NE(out.find(" " + postings +
                       "/1989-11/u.nor.fjord.1:7\n"
                       "-#S\tPDP-11/70; V7\n"
                       "-#C\tPer Hansen\n"
                       "-#W\tper@kestrel; Tue Mar 10 1987\n"
                       "-#\n"
                       "-kestrel\tosprey(DAILY)\n"
                       "+#S\tVAX 8200; 4.3BSD\n"),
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
    EXPECT_EQ(r.out, "== alpha in stream: entries 1, versions 1\n@ " + no_date + " " +
                         dir / "stream:1\n+#N\talpha\n+#S\tone\n== alpha in " + name +
                         ": entries 1, versions 1\n@ " + no_date + " " +
                         dir / "stream:5\n+#N\talpha\n+#S\ttwo\n");
}

// The 1987-1992 archive of comp.mail.maps indexed as it stands, once: the
// histories of sites posted in one map file, in several, and in a domain's
// file as well as their own, as the archive has them.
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
    } cases[] = {
        {"seismo",
         {"u.usa.va.1: entries 27, versions 6", "u.usa.va.3: entries 2, versions 1",
          "u.usa.va.2: entries 5, versions 1"},
         "@ 1987-03-02 " + archive + ":59952",
         "@ 1992-04-07 "},
        {"ihnp4",
         {"d.usa.oh.1: entries 10, versions 9"},
         "@ 1987-01-10 " + archive + ":2060",
         "@ 1988-04-13 "},
        {"mcvax",
         {"d.Country: entries 9, versions 2", "u.nld.1: entries 29, versions 18"},
         "@ 1985-07-19 " + archive + ":18 (3 entries to 1985-07-19)",
         "@ 1988-08-08 "},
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
    }
}

const std::string usage_lines = "usage: sitecard [-d dbmfile] -i mapfile ...\n"
                                "usage: sitecard [-d dbmfile] [sitename ...]\n"
                                "Try 'sitecard --help' for more information.\n";

// With a mode of its own, or without a name, a usage error; --help tells it.
TEST(history_options, usage_and_help)
{
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-H", "-i", "x"}, {"-lH", "x"}, {"-H", "-n"}, {"-H"}}) {
        run_result r = run_sitecard(args);
        EXPECT_EQ(r.status, 255) << args[0];
        EXPECT_EQ(r.err, usage_lines) << args[0];
        EXPECT_EQ(r.out, "");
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
