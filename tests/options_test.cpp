// Long options, which getopt would take apart letter by letter: named whole in
// their usage error wherever getopt would meet them, and nothing that only
// looks like one taken for one.
#include "directories.h"
#include "options.h"
#include "test_util.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <sys/wait.h>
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

// What `body` returns, run in a child of its own, so that getopt starts afresh
// each time; with `posix`, POSIXLY_CORRECT set there.
std::string in_child(const std::function<std::string()> &body, bool posix)
{
    int out[2];
    if (pipe(out) != 0) {
        return "no pipe";
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(out[0]);
        if (posix) {
            setenv("POSIXLY_CORRECT", "1", 1);
        }
        opterr = 0;
        std::string read = body();
        ssize_t written = write(out[1], read.data(), read.size());
        _exit(written == static_cast<ssize_t>(read.size()) ? 0 : 1);
    }
    close(out[1]);
    std::string read;
    char buffer[512];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) {
        read.append(buffer, static_cast<std::size_t>(n));
    }
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? read : "child failed";
}

// What `read` reads of `args` with `options`: each option's letter, with its
// argument in parentheses, then '|' and the operands.
std::string options_read(int (*read)(int, char **, const char *), const char *options,
                         const std::vector<std::string> &args, bool posix)
{
    return in_child(
        [&] {
            std::vector<std::string> owned = {"sitecard"};
            owned.insert(owned.end(), args.begin(), args.end());
            std::vector<char *> argv;
            for (std::string &arg : owned) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            int argc = static_cast<int>(owned.size());
            std::string text;
            int option;
            while ((option = read(argc, argv.data(), options)) != -1) {
                text += static_cast<char>(option);
                const char *letter = std::strchr(options, option);
                if (option == '-' || (letter != nullptr && letter[1] == ':')) {
                    text += std::string("(") + optarg + ")";
                }
                text += ' ';
            }
            text += '|';
            for (int i = optind; i < argc; i++) {
                text += std::string(" ") + argv[i];
            }
            return text;
        },
        posix);
}

int plain_getopt(int argc, char **argv, const char *options)
{
    return getopt(argc, argv, options);
}

// Whatever the letters of a long option are to getopt, it is read whole, and
// getopt alone decides whether an argument is an option: here its letters
// would take the next argument, or the rest of the long option, as theirs.
TEST(next_option, long_options_are_never_taken_apart)
{
    const struct {
        const char *options;
        std::vector<std::string> args;
        std::string permuting; // read by a getopt that permutes
        std::string posix;     // by one that stops at the first operand
    } cases[] = {
        {"n:", {"--json", "alpha"}, "-(--json) | alpha", "-(--json) | alpha"},
        {"as:", {"-a", "--json", "--jsn"}, "a -(--json) -(--jsn) |", "a -(--json) -(--jsn) |"},
        {"an:", {"alpha", "--json", "-a"}, "-(--json) a | alpha", "| alpha --json -a"},
        // As an option's argument, after "--", or within another argument, a
        // long option is none.
        {"n:", {"-n", "--json", "alpha"}, "n(--json) | alpha", "n(--json) | alpha"},
        {"an:", {"-an--json", "--", "--json"}, "a n(--json) | --json", "a n(--json) | --json"},
        {"n", {"-n", "-", "--json"}, "n -(--json) | -", "n | - --json"},
        // The letter that stands in for a long option, given itself, is an
        // unknown option.
        {"a", {"--json", "-a\x01", "-\x01"}, "-(--json) a ? ? |", "-(--json) a ? ? |"},
    };
    for (const bool posix : {false, true}) {
        // Whether this C library's getopt permutes, in this environment.
        const bool permutes = options_read(plain_getopt, "a", {"x", "-a"}, posix) == "a | x";
        for (const auto &c : cases) {
            EXPECT_EQ(options_read(next_option, c.options, c.args, posix),
                      permutes ? c.permuting : c.posix)
                << testing::PrintToString(c.args) << (posix ? " POSIXLY_CORRECT" : "");
        }
    }
}

} // namespace
