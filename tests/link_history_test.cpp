// -n -H end to end: who named a site, and when, from a stream of postings
// indexed as it stands.
#include "lookup/entry_date.h"
#include "test_util.h"

#include <gtest/gtest.h>

namespace {

// A map that begins without a directive, then postings of u.two.1, undated,
// and of u.three.1, dated in its head. Each site names target under a rule of
// its own; the table below says which.
class link_history : public testing::Test {
  protected:
    void SetUp() override
    {
        write_file(dir / "stream", stream);
        ASSERT_EQ(run_sitecard({"-d", dir / "idx", "-p", "-i", dir / "stream"}).status, 0);
    }
    run_result names(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"-d", dir / "idx"});
        return run_sitecard(args);
    }

    scratch_dir dir;
    std::string stream = "# the map's head: no entry holds the statement after it\n"
                         "eta\ttarget(HOURLY)\n"
                         "#N\talpha\n"
                         "#W\tann@alpha; Mon Mar  2 10:00:00 1987\n"
                         "alpha\ttarget(DAILY), other\n"
                         "alpha\ttarget\n"
                         "#N\tZed\n"
                         "#W\tzed@Zed; 2 Mar 87\n"
                         "Zed\ttarget(DAILY)\n"
                         "iota\ttarget(DEMAND)\n"
                         "#N\tgamma\n"
                         "#U\ttarget\n"
                         "gamma\tdelta,\n"
                         "\ttarget(WEEKLY)\n"
                         "#W\tgam@gamma; Tue May  3 1988\n"
                         "file {u.two.1}\n"
                         "# u.two.1's head, after gamma's entry in the stream\n"
                         "beta\ttarget(HOURLY)\n"
                         "#N\tzeta\n"
                         "#W\tzed@zeta; May 1988\n"
                         "zeta\ttarget(DAILY)\n"
                         "#N\tepsilon\n"
                         "epsilon\ttarget(DAILY)\n"
                         "#N\talpha\n"
                         "#W\tann@alpha; Fri Jun 10 1988\n"
                         "alpha\tother, target\n"
                         "file {u.three.1}\n"
                         "# start of u.three.1: Mon Apr 27 13:29:09 EDT 1987\n"
                         "kappa\ttarget(DIRECT)\n"
                         "#N\tlambda\n"
                         "#U\ttarget\n"
                         "#W\tlam@lambda; Tue Sep 16 1997\n"
                         "lambda\ttarget(EVENING)\n";
};

const std::string undated = date_text(std::nullopt);

struct naming_site {
    std::string site, first, last, lines, costs;
    const char *rule;
};
const naming_site target_lines[] = {
    {"Zed", "1987-03-02", "1987-03-02", "1", "DAILY",
     "of one first date, the sites in byte order: Zed before alpha"},
    {"alpha", "1987-03-02", "1988-06-10", "3", "DAILY, ",
     "dated by the entries of two files; costs each once, an empty one an empty item"},
    {"iota", "1987-03-02", "1987-03-02", "1", "DEMAND",
     "a statement of a site of its own, dated by the entry it stands in"},
    {"kappa", "1987-04-27", "1987-04-27", "1", "DIRECT",
     "in a dated file's head: dated by the file, though no entry holds it"},
    {"lambda", "1987-04-27", "1987-04-27", "2", "#U, EVENING",
     "dated by the file, not by the \"#W\" line of the entry"},
    {"zeta", "1988-05", "1988-05", "1", "DAILY",
     "a month without a day before that month's days"},
    {"gamma", "1988-05-03", "1988-05-03", "2", "#U, WEEKLY",
     "a news link dated by its entry, a statement by the entry it stands in, by its "
     "\"#W\" line after it"},
    {"beta", undated, undated, "1", "HOURLY",
     "in a posting's head: no entry, not even the one before its directive; undated last"},
    {"epsilon", undated, undated, "1", "DAILY", "an entry without a \"#W\" line"},
    {"eta", undated, undated, "1", "HOURLY", "in the head of the map file"},
};

std::string target_line(const std::string &name, const naming_site &row)
{
    return name + "\t" + row.site + "\t" + row.first + "\t" + row.last + "\t" + row.lines +
           "\t" + row.costs + "\n";
}

std::string target_history(const std::string &name = "target")
{
    std::string out = "== links to " + name + ": sites 10, 1987-03-02 to 1988-06-10\n";
    for (const auto &row : target_lines) {
        out += target_line(name, row);
    }
    return out;
}

// Each site's line, in its place; -a, -r and -w change nothing, nor a name
// before it whose lines were dated first, one of them in gamma's statement.
TEST_F(link_history, each_naming_site_with_its_dates)
{
    const std::string delta = "== links to delta: sites 1, 1988-05-03 to 1988-05-03\n"
                              "delta\tgamma\t1988-05-03\t1988-05-03\t1\t\n";
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"-n", "-H", "target"}, {"-arwHn", "target"}}) {
        run_result r = names(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.out, target_history()) << args[0];
        for (const auto &row : target_lines) {
            EXPECT_NE(r.out.find(target_line("target", row)), std::string::npos) << row.rule;
        }
    }
    run_result r = names({"-nH", "delta", "target"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, delta + target_history());
}

// A name no line names is a miss, as -n's; a stale line is reported and passed
// over; with -f each spelling's lines count for the name as asked.
TEST_F(link_history, misses_stale_lines_and_any_case)
{
    const std::size_t weekly = stream.find("target(WEEKLY)");
    write_file(dir / "stream", stream.replace(weekly, 6, "TARGET"));
    run_result r = names({"-nH", "nowhere", "target"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "sitecard: no site links to nowhere\n"
                     "sitecard: warning: sitecard links index out of date: target is not "
                     "named at offset " +
                         std::to_string(stream.rfind("gamma\tdelta")) + " of " +
                         dir / "stream\n");
    std::string out = target_history();
    out.replace(out.find("2\t#U, WEEKLY"), 12, "1\t#U");
    EXPECT_EQ(r.out, out);

    ASSERT_EQ(run_sitecard({"-d", dir / "idx", "-p", "-i", dir / "stream"}).status, 0);
    r = names({"-fnH", "tarGET"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // TARGET's lines come before target's, as the index orders them.
    out = target_history("tarGET");
    out.replace(out.find("#U, WEEKLY"), 10, "WEEKLY, #U");
    EXPECT_EQ(r.out, out);
}

// Sites and costs past what the first tables hold: each site once, in byte
// order, each cost once, in the order met, a cost known by its site as well
// as its text, whatever its length.
TEST(link_history_of_many, sites_and_costs)
{
    scratch_dir dir;
    std::string map = "#N\tmany\n";
    std::string sites, costs;
    for (int i = 0; i < 300; i++) {
        const std::string n = std::to_string(1000 + i);
        map += "s" + n + "\thub\nmany\thub(" + n + ")\nmany\thub(1000)\n";
        sites += "hub\ts" + n + "\t" + undated + "\t" + undated + "\t1\t\n";
        costs += (i == 0 ? "" : ", ") + n;
    }
    map += "#N\ttwin\ntwin\thub(1001)\ntwin\thub(1000)\n";
    std::string twin = "1001, 1000";
    // A size in a byte, then in five, either side of where one turns to the other.
    for (std::size_t size : {254, 255, 256, 3000}) {
        const std::string cost(size, '7');
        map += "twin\thub(" + cost + ")\ntwin\thub(1000)\n";
        twin += ", " + cost;
    }
    map += "twin\thub(" + std::string(255, '7') + ")\n";
    sites += "hub\ttwin\t" + undated + "\t" + undated + "\t11\t" + twin + "\n";
    write_file(dir / "map", map);
    ASSERT_EQ(run_sitecard({"-d", dir / "idx", "-i", dir / "map"}).status, 0);
    run_result r = run_sitecard({"-d", dir / "idx", "-nH", "hub"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // Undated all, "many" comes first.
    EXPECT_EQ(r.out, "== links to hub: sites 302, " + undated + " to " + undated +
                         "\nhub\tmany\t" + undated + "\t" + undated + "\t600\t" + costs + "\n" +
                         sites);
}

// With another mode, or without a name, a usage error; --help tells it.
TEST(link_history_options, usage_and_help)
{
    const struct {
        std::vector<std::string> args;
        std::string before = {};
    } cases[] = {
        {{"-nH"}, "sitecard: -H needs site names\n"},
        {{"-nHl", "x"}, "sitecard: -n and -l cannot be given together\n"},
        {{"-n", "-H", "-i", "x"}, "sitecard: -n and -i cannot be given together\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(usage_error(c.args), c.before) << c.args[0];
    }
    run_result r = run_sitecard({"--help"});
    EXPECT_NE(r.out.find("\n       sitecard [-f] [-d index] -n -H sitename ...\n"),
              std::string::npos);
}

// The 1987-1992 archive of comp.mail.maps indexed as it stands: who named
// ihnp4, with seismo in three dated postings of 1987 and att the last to.
TEST(link_history_of_the_archive, who_named_ihnp4)
{
    const std::string archive = unpacked_archive();
    if (archive.empty()) {
        GTEST_SKIP() << "the archive of postings or xz is absent";
    }
    scratch_dir dir;
    run_result r = run_sitecard({"-d", dir / "history", "-p", "-i", archive});
    ASSERT_EQ(r.status, 0) << r.err;
    r = run_sitecard({"-d", dir / "history", "-n", "-H", "ihnp4"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
              "== links to ihnp4: sites 280, 1984-03-10 to 1992-10-21\n");
    for (const char *line : {"\nihnp4\tseismo\t1987-04-27\t1987-07-22\t3\tDAILY\n",
                             "\nihnp4\tatt\t1988-06-21\t1992-10-21\t8\tDEDICATED\n"}) {
        EXPECT_NE(r.out.find(line), std::string::npos) << line;
    }
}

} // namespace
