#include "rebuild/child_process.h"

#include "fd_owner.h"
#include "test_util.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

fd_owner open_file(const std::string &path, int flags)
{
    return fd_owner(open(path.c_str(), flags | O_CLOEXEC, 0600));
}

// `script` run by sh with `env`, reading `input` and writing `out_path`: what
// finish() says of it.
std::string run_script(const char *script, const std::string &input,
                       const std::string &out_path, std::vector<std::string> env = {})
{
    scratch_dir dir;
    write_file(dir / "in", input);
    fd_owner in = open_file(dir / "in", O_RDONLY);
    fd_owner out = open_file(out_path, O_WRONLY | O_CREAT | O_TRUNC);
    std::vector<char *> envp;
    for (std::string &entry : env) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    char sh[] = "sh";
    char dash_c[] = "-c";
    std::string text = script;
    char *argv[] = {sh, dash_c, text.data(), nullptr};
    child_process child;
    int error = child.start(argv, envp.data(), in.get(), out.get());
    if (error != 0) {
        return std::string("not started: ") + std::strerror(error);
    }
    return exit_status_text(child.finish());
}

TEST(child_process, descriptors_environment_and_exit_status)
{
    scratch_dir dir;
    EXPECT_EQ(run_script("cat; echo \"$WORD\"; exit 3", "read\n", dir / "out", {"WORD=given"}),
              "exit status 3");
    EXPECT_EQ(read_file(dir / "out"), "read\ngiven\n");
    EXPECT_EQ(run_script("echo \"${HOME-none}\"", "", dir / "out"), "exit status 0");
    EXPECT_EQ(read_file(dir / "out"), "none\n") << "only the environment given";
}

// What the caller ignores or blocks, the child has at its default: here a
// SIGTERM it sends itself, which a shell that started with it ignored could
// not undo.
TEST(child_process, signals_at_their_defaults_whatever_the_caller_did)
{
    scratch_dir dir;
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old_term;
    struct sigaction old_pipe;
    sigaction(SIGTERM, &ignore, &old_term);
    sigaction(SIGPIPE, &ignore, &old_pipe);
    sigset_t term;
    sigemptyset(&term);
    sigaddset(&term, SIGTERM);
    sigset_t old_mask;
    sigprocmask(SIG_BLOCK, &term, &old_mask);
    std::string term_self = run_script("kill -TERM $$; exit 0", "", dir / "out");
    std::string pipe_self = run_script("kill -PIPE $$; exit 0", "", dir / "out");
    sigprocmask(SIG_SETMASK, &old_mask, nullptr);
    sigaction(SIGTERM, &old_term, nullptr);
    sigaction(SIGPIPE, &old_pipe, nullptr);
    EXPECT_EQ(term_self, "killed by signal " + std::to_string(SIGTERM));
    EXPECT_EQ(pipe_self, "killed by signal " + std::to_string(SIGPIPE));
}

// A program that is not there is not started, or, where the system finds that
// out only in the child, exits 127 as a shell's would.
TEST(child_process, a_program_not_on_the_path)
{
    scratch_dir dir;
    fd_owner in = open_file("/dev/null", O_RDONLY);
    fd_owner out = open_file(dir / "out", O_WRONLY | O_CREAT | O_TRUNC);
    char name[] = "sitecard-no-such-program";
    char *argv[] = {name, nullptr};
    char *env[] = {nullptr};
    child_process child;
    int error = child.start(argv, env, in.get(), out.get());
    if (error == 0) {
        EXPECT_EQ(exit_status_text(child.finish()), "exit status 127");
    } else {
        EXPECT_EQ(error, ENOENT);
    }
}

// A descriptor the child cannot be given ends the run, rather than starting
// it with the caller's own in its place.
TEST(child_process, a_setting_that_cannot_be_made_ends_the_run)
{
    scratch_dir dir;
    fd_owner out = open_file(dir / "out", O_WRONLY | O_CREAT | O_TRUNC);
    char program[] = "true";
    char *argv[] = {program, nullptr};
    char *env[] = {nullptr};
    captured c = capture([&] {
        child_process child;
        child.start(argv, env, -1, out.get());
        child.finish();
    });
    EXPECT_EQ(c.exit_status, 1);
    EXPECT_EQ(c.err, std::string("sitecard: posix_spawn: ") + std::strerror(EBADF) + "\n");
}

} // namespace
