// -C end to end: every entry the index records, dated by its file's head or
// its own "#W" lines, tallied by year.
#include "test_util.h"

#include <cstdio>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

namespace {

const std::string heading = "YEAR\tSITES\tNEW\tLAST\tENTRIES\tLINKS\n";

run_result census_of(const scratch_dir &dir, const std::string &stream)
{
    write_file(dir / "stream", stream);
    run_result r = run_sitecard({"-d", dir / "idx", "-p", "-i", dir / "stream"});
    EXPECT_EQ(r.status, 0) << r.err;
    return run_sitecard({"-d", dir / "idx", "-C"});
}

// Three files of a stream: two dated by their heads, one not, whose entries
// fall back on their own dates or have none.
TEST(census, years_by_file_dates_and_own_dates)
{
    const std::string stream = "file {u.one.1}\n"
                               "# u.one.1 of Mon Apr 27 1987\n"
                               "stray\tlink(DAILY)\n"
                               "#N\talpha\n"
                               "#W\tann; Mon Mar  2 1985\n"
                               "alpha\tbeta(DAILY), gamma\n"
                               "#U\tbeta\n"
                               "#N\tbeta, beta.test\n"
                               "beta\talpha(DAILY),\n"
                               "\talpha(HOURLY)\n"
                               "file {u.two.1}\n"
                               "# u.two.1 of Tue Jan 12 1988\n"
                               "#N\talpha\n"
                               "# moved Fri Jun  1 1990\n"
                               "alpha\tbeta(DAILY)\n"
                               "#N\tdelta\n"
                               "delta\t= delta.test\n"
                               "file {u.three.1}\n"
                               "#N\tepsilon\n"
                               "#W\teve; Thu Apr 13 1989\n"
                               "epsilon\talpha\n"
                               "#N\tzeta\n"
                               "zeta\talpha\n";
    scratch_dir dir;
    run_result r = census_of(dir, stream);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // 1987: alpha's "#W" date loses to its file's; the head's statement is in
    // no entry; a pair named twice, and once more on a news line, is one link.
    // 1988: alpha seen last, delta first and last; a date below the first
    // name line dates nothing. 1989 by epsilon's own date; zeta has none.
    EXPECT_EQ(r.out, heading + "1987\t3\t3\t2\t2\t3\n"
                               "1988\t2\t1\t2\t2\t2\n"
                               "1989\t1\t1\t1\t1\t1\n"
                               "????\t1\t1\t1\t1\t1\n");
}

// How a file's head dates its entries, as the walk meets the lines in no
// entry: streams indexed as they stand, each walked in turn.
TEST(census, heads_as_the_walk_passes_them)
{
    const std::string entry = "#N\talpha\n#W\tann; Thu Apr 13 1989\nalpha\tbeta\n";
    const std::string own_date = "1989\t1\t1\t1\t1\t1\n";
    const std::string head_date = "1987\t1\t1\t1\t1\t1\n";
    // Past what the walk reads at once.
    std::string filler;
    while (filler.size() < 1200 * 1024) {
        filler += "# shar: extracting u.a.1 (62 characters) ------------------\n";
    }
    const struct {
        const char *what;
        std::vector<std::string> streams;
        std::string years;
    } cases[] = {
        {"a name line with no names ends the head",
         {"file {u.a.1}\n#N\t\n# Mon Apr 27 1987\n" + entry},
         own_date},
        {"a directive repeated before any name line goes on with the head",
         {"file {u.a.1}\n# Mon Apr 27 1987\nfile {u.a.1}\n# shar\n" + entry},
         head_date},
        {"a directive naming the stream itself begins another file",
         {"# Mon Apr 27 1987\nfile {stream.0}\n" + entry},
         own_date},
        {"a head read over more than one block",
         {"file {u.a.1}\n" + filler + "# Mon Apr 27 1987\n" + entry},
         head_date},
        {"a head below the entries it would date dates nothing",
         {entry + "file {u.a.1}\n# Mon Apr 27 1987\n"},
         own_date},
        {"the next map file begins afresh, though the last ended in a head",
         {"#N\tgamma\n#W\tann; Thu Apr 13 1989\ngamma\tbeta\nfile {u.a.1}\n# Mon Apr 27 1987\n",
          entry},
         "1989\t2\t2\t2\t2\t2\n"},
    };
    for (const auto &c : cases) {
        scratch_dir dir;
        std::vector<std::string> args = {"-d", dir / "idx", "-p", "-i"};
        for (std::size_t i = 0; i < c.streams.size(); ++i) {
            args.push_back(dir / ("stream." + std::to_string(i)));
            write_file(args.back(), c.streams[i]);
        }
        ASSERT_EQ(run_sitecard(args).status, 0) << c.what;
        run_result r = run_sitecard({"-d", dir / "idx", "-C"});
        EXPECT_EQ(r.status, 0) << c.what;
        EXPECT_EQ(r.err, "") << c.what;
        EXPECT_EQ(r.out, heading + c.years) << c.what;
    }
}

// A directive up to a whole line read at once, newline included, opens a file
// as -H finds it, though the walk hands a line of that length out in two
// pieces; a longer one is no directive. No rebuild takes such a line, so the
// index is written by hand, as a map edited since would leave it.
TEST(census, directives_as_long_as_a_line_date_as_history_does)
{
    // An entry first, so that the directive alone begins a head.
    const std::string before = "#N\tgamma\ngamma\tbeta\n";
    const std::string head = "# Mon Apr 27 1987\n";
    const std::string entry = "#N\talpha\n#W\tann; Thu Apr 13 1989\nalpha\tbeta\n";
    const struct {
        std::size_t length; // of the directive, newline included
        bool dated_by_head;
    } cases[] = {{8191, true}, {8192, true}, {8193, false}};
    for (const auto &c : cases) {
        scratch_dir dir;
        const std::string directive = "file {u." + std::string(c.length - 10, 'a') + "}\n";
        write_file(dir / "stream", before + directive + head + entry);
        write_file(dir / "idx",
                   "alpha\t" + std::to_string(before.size() + directive.size() + head.size()) +
                       " " + dir / "stream\n");
        write_file(dir / "idx.links", "");
        run_result r = run_sitecard({"-d", dir / "idx", "-C"});
        EXPECT_EQ(r.status, 0) << c.length;
        EXPECT_EQ(r.err, "") << c.length;
        EXPECT_EQ(r.out, heading + (c.dated_by_head ? "1987" : "1989") + "\t1\t1\t1\t1\t1\n")
            << c.length;
        r = run_sitecard({"-d", dir / "idx", "-H", "alpha"});
        EXPECT_EQ(r.out.find("file of 1987-04-27") != std::string::npos, c.dated_by_head)
            << c.length << r.out << r.err;
    }
}

// A year's repeated pairs are folded as they come in as well as at the end:
// thousands of entries naming the same two sites are two links.
TEST(census, many_repeats_of_one_link)
{
    std::string stream = "# Mon Apr 27 1987\n";
    for (int i = 0; i < 5000; i++) {
        stream += "#N\talpha\nalpha\tbeta, gamma\n#U\tbeta\n";
    }
    stream += "#N\tomega\nomega\tbeta\n";
    scratch_dir dir;
    run_result r = census_of(dir, stream);
    EXPECT_EQ(r.out, heading + "1987\t2\t2\t2\t5001\t3\n");
}

// Lines the index records that are no longer there, and a map file that is
// gone, are reported as lookups report them and counted out.
TEST(census, stale_lines_and_missing_files_are_passed_over)
{
    scratch_dir dir;
    write_file(dir / "u.gone", "#N\tgone\n#W\tann; Mon Mar  2 1987\n");
    const std::string kept = "#N\tkept\n#W\tann; Mon Mar  2 1987\n";
    write_file(dir / "u.kept", kept + "#N\tmoved\n");
    ASSERT_EQ(run_sitecard({"-d", dir / "idx", "-i", dir / "u.gone", dir / "u.kept"}).status,
              0);
    std::remove((dir / "u.gone").c_str());
    write_file(dir / "u.kept", kept + "#N\tother\n");
    run_result r = run_sitecard({"-d", dir / "idx", "-C"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, heading + "1987\t1\t1\t1\t1\t0\n");
    EXPECT_EQ(r.err, "sitecard: Can't open data file " + dir / "u.gone\n" +
                         "sitecard: warning: sitecard database out of date: moved is not at "
                         "offset " +
                         std::to_string(kept.size()) + " of " + dir / "u.kept\n");
}

// A map file the index records under two names is one file: its entries are
// counted once.
TEST(census, one_file_under_two_names)
{
    scratch_dir dir;
    write_file(dir / "u.one", "#N\talpha\n#W\tann; Mon Mar  2 1987\nalpha\tbeta\n");
    ASSERT_EQ(symlink("u.one", (dir / "u.link").c_str()), 0);
    ASSERT_EQ(run_sitecard({"-d", dir / "idx", "-i", dir / "u.one", dir / "u.link"}).status, 0);
    ASSERT_NE(read_file(dir / "idx").find("u.link"), std::string::npos);
    run_result r = run_sitecard({"-d", dir / "idx", "-C"});
    EXPECT_EQ(r.out, heading + "1987\t1\t1\t1\t1\t1\n");
    EXPECT_EQ(r.err, "");
}

// The 1987-1992 archive of comp.mail.maps indexed as it stands: most entries
// dated by their postings' heads, some only by their own "#W" lines (as far
// back as 1984, and one mistyped into 1997), a few by neither.
TEST(census_of_the_archive, years_of_postings)
{
    const std::string archive = unpacked_archive();
    if (archive.empty()) {
        GTEST_SKIP() << "the archive of postings or xz is absent";
    }
    scratch_dir dir;
    ASSERT_EQ(run_sitecard({"-d", dir / "idx", "-p", "-i", archive}).status, 0);
    run_result r = run_sitecard({"-d", dir / "idx", "-C"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, heading + "1984\t51\t51\t27\t143\t104\n"
                               "1985\t223\t222\t92\t1067\t846\n"
                               "1986\t1248\t1246\t570\t6918\t7672\n"
                               "1987\t4919\t4358\t928\t26905\t30173\n"
                               "1988\t5915\t1858\t2639\t60423\t37793\n"
                               "1989\t126\t107\t91\t966\t307\n"
                               "1990\t1015\t767\t613\t8372\t2384\n"
                               "1991\t14755\t11632\t1419\t31319\t54636\n"
                               "1992\t20395\t6533\t20394\t93409\t73328\n"
                               "1997\t1\t0\t1\t15\t2\n"
                               "????\t157\t54\t54\t1115\t869\n");
}

// A mode of its own, with no operands; --help tells it.
TEST(census, usage_and_help)
{
    const struct {
        std::vector<std::string> args;
        std::string before = {};
    } cases[] = {
        {{"-C", "alpha"}, "sitecard: -C takes no site names\n"},
        {{"-C", "-n"}, "sitecard: -C and -n cannot be given together\n"},
        {{"-HC", "alpha"}, "sitecard: -H and -C cannot be given together\n"},
        {{"-C", "-i", "x"}, "sitecard: -C and -i cannot be given together\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(usage_error(c.args), c.before) << c.args[1];
    }
    run_result r = run_sitecard({"--help"});
    EXPECT_NE(r.out.find("\n       sitecard [-d index] -C\n"), std::string::npos);
    EXPECT_NE(r.out.find("\n  -C         "), std::string::npos);
}

} // namespace
