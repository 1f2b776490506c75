// Long options, which getopt would take apart letter by letter: named whole in
// their usage error wherever getopt would meet them, and nothing that only
// looks like one taken for one.
#include "directories.h"
#include "test_util.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

const std::string config(config_dir);

class options : public testing::Test {
  protected:
    void SetUp() override
    {
        write_file(dir / "m", "#N\talpha\n");
        write_file(dir / "index", "alpha\t0 " + dir / "m" + "\n");
    }
    std::vector<std::string> with_index(const std::vector<std::string> &args) const
    {
        std::vector<std::string> all = {"-d", dir / "index"};
        all.insert(all.end(), args.begin(), args.end());
        return all;
    }
    scratch_dir dir;
    const std::string alpha = "System name:     alpha\n";
};

TEST_F(options, a_long_option_is_named_whole_wherever_getopt_meets_it)
{
    const std::string index = dir / "index";
    const struct {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{"--helpme"}, "sitecard: unrecognized option '--helpme'\n"},
        {{"-a", "--name=x", "-x"}, "sitecard: unrecognized option '--name=x'\n"},
        // After an argument of several letters, whether the last takes an
        // argument or not, and after an operand.
        {{"-ar", "--x"}, "sitecard: unrecognized option '--x'\n"},
        {{"-arw", "alpha", "--x"}, "sitecard: unrecognized option '--x'\n"},
        {{"-ad", index, "--x"}, "sitecard: unrecognized option '--x'\n"},
        {{"-ar", "-d", index, "--x"}, "sitecard: unrecognized option '--x'\n"},
        {{"alpha", "---"}, "sitecard: unrecognized option '---'\n"},
        {{"--help", "alpha"}, "sitecard: option '--help' must be given alone\n"},
        {{"-r", "--version"}, "sitecard: option '--version' must be given alone\n"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(usage_error(c.args), c.err) << testing::PrintToString(c.args);
    }
    // A letter getopt does not know comes first: getopt's own line, in its
    // own words.
    std::string before = usage_error({"-ax", "--name"});
    EXPECT_EQ(before.rfind("sitecard: ", 0), 0U) << before;
    EXPECT_NE(before.find('x'), std::string::npos) << before;
    EXPECT_EQ(before.find("--name"), std::string::npos) << before;
    EXPECT_EQ(std::count(before.begin(), before.end(), '\n'), 1) << before;
}

// A getopt that stops at the first operand, as the BSDs' and musl's do (and
// glibc's under POSIXLY_CORRECT): what follows an operand is an operand, "--x"
// among them, and a long option before it is still named whole.
TEST_F(options, options_after_an_operand_where_getopt_does_not_permute)
{
    const run_options posix = {.env = {"POSIXLY_CORRECT=1"}};
    run_result r = run_sitecard(with_index({"alpha", "---", "-x"}), posix);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, alpha);
    EXPECT_EQ(r.err, "no site entry for ---\nno site entry for -x\n");
    r = run_sitecard(with_index({"--x", "alpha"}), posix);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(before_usage(r.err), "sitecard: unrecognized option '--x'\n");
}

// What only looks like a long option is none: an operand after "--", or the
// argument of -d.
TEST_F(options, arguments_that_only_look_like_long_options)
{
    run_result r = run_sitecard({"-d", dir / "index", "--", "--name", "alpha"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, alpha);
    EXPECT_EQ(r.err, "no site entry for --name\n");
    r = run_sitecard({"-ad", "--none-" + std::to_string(getpid()), "alpha"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind(config + "/--none-" + std::to_string(getpid()) +
                              ": No such file or directory\n",
                          0),
              0U)
        << r.err;
}

} // namespace
