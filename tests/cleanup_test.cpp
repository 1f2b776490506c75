// The clean-up registry, run in a process of its own as a rebuild's would be:
// what its exit hook and its signal path leave behind.
#include "rebuild/cleanup.h"

#include "test_util.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

// A child that stays until it is killed, ignoring SIGTERM when told to; back
// once it is ready.
pid_t start_lingering_child(bool ignore_term)
{
    int ready[2];
    if (pipe(ready) != 0) {
        return -1;
    }
    pid_t pid = fork();
    if (pid == 0) {
        if (ignore_term) {
            std::signal(SIGTERM, SIG_IGN);
        }
        close(ready[0]);
        close(ready[1]);
        for (;;) {
            pause();
        }
    }
    close(ready[1]);
    // The end of the pipe, once the child has closed its copy.
    char byte;
    ssize_t got = read(ready[0], &byte, 1);
    close(ready[0]);
    return got == 0 ? pid : -1;
}

// A run that registers two files and a child, forgets one file and ends by
// exit(1) or by `signal`: the files removed and the child stopped whichever
// way, the exit line written only on exit.
TEST(cleanup, exit_and_signals_remove_the_files_and_stop_the_children)
{
    const struct {
        const char *name;
        int signal; // 0: exit(1)
        bool child_ignores_term;
    } cases[] = {
        {"exit", 0, true},
        {"SIGTERM", SIGTERM, false},
        {"SIGHUP", SIGHUP, false},
        {"SIGINT", SIGINT, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        const std::string removed = dir / "removed";
        const std::string forgotten = dir / "forgotten";
        write_file(removed, "");
        write_file(forgotten, "");
        pid_t run = fork();
        ASSERT_GE(run, 0);
        if (run == 0) {
            int err = open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, 2);
            clean_up_on_exit_and_signals();
            cleanup_add_file(removed.c_str());
            cleanup_add_file(forgotten.c_str());
            cleanup_forget_file(forgotten.c_str());
            pid_t child = start_lingering_child(c.child_ignores_term);
            cleanup_add_child(child);
            write_file(dir / "child", std::to_string(child));
            cleanup_say_at_exit("index not replaced");
            if (c.signal != 0) {
                std::raise(c.signal);
            }
            std::exit(1);
        }
        int status;
        ASSERT_EQ(waitpid(run, &status, 0), run);
        if (c.signal == 0) {
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
            EXPECT_EQ(read_file(dir / "err"), "sitecard: index not replaced\n");
        } else {
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
            EXPECT_EQ(read_file(dir / "err"), "");
        }
        EXPECT_FALSE(exists(removed));
        EXPECT_TRUE(exists(forgotten));
        pid_t child = std::stoi(read_file(dir / "child"));
        EXPECT_TRUE(kill(child, 0) == -1 && errno == ESRCH) << "child " << child << " left";
        if (kill(child, SIGKILL) == 0) {
            waitpid(child, nullptr, 0);
        }
    }
}

// A child that ignores SIGTERM is killed and reaped all the same.
TEST(cleanup, stop_child_reaps_a_child_that_ignores_sigterm)
{
    pid_t child = start_lingering_child(true);
    ASSERT_GT(child, 0);
    stop_child(child);
    EXPECT_EQ(waitpid(child, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// A file removed by its owner before the end is no longer the registry's.
TEST(cleanup, a_file_removed_early_is_forgotten)
{
    scratch_dir dir;
    const std::string path = dir / "early";
    write_file(path, "");
    cleanup_add_file(path.c_str());
    cleanup_remove_file(path.c_str());
    EXPECT_FALSE(exists(path));
    // Registered again and forgotten: the table has room for as many as ever.
    for (int round = 0; round < 10; round++) {
        cleanup_add_file(path.c_str());
        cleanup_forget_file(path.c_str());
    }
}

} // namespace
