#include "sort_command.h"

#include "common.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// The caller's environment, but LC_ALL=C: lookups compare names with strcmp, so
// the index must be in byte order whatever the caller's locale.
std::vector<char *> sort_environment()
{
    static char byte_order[] = "LC_ALL=C";
    std::vector<char *> env;
    for (char **setting = environ; *setting != nullptr; setting++) {
        if (std::strncmp(*setting, "LC_ALL=", 7) != 0) {
            env.push_back(*setting);
        }
    }
    env.push_back(byte_order);
    env.push_back(nullptr);
    return env;
}

} // namespace

void run_sort(int lines, int out)
{
    if (lseek(lines, 0, SEEK_SET) != 0) {
        fatal_error();
    }
    // A parent that ignores SIGCHLD would leave nothing to wait for.
    std::signal(SIGCHLD, SIG_DFL);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, lines, 0);
    posix_spawn_file_actions_adddup2(&actions, out, 1);
    // -k1,1 is the key of the traditional "+0 -1", which POSIX-mode sort refuses;
    // -s keeps the lines of a key in their order.
    char name[] = "sort";
    char stable[] = "-s";
    char key[] = "-k1,1";
    char *argv[] = {name, stable, key, nullptr};
    std::vector<char *> env = sort_environment();
    pid_t pid;
    int error = posix_spawnp(&pid, "sort", &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        fatal("sort: %s", std::strerror(error));
    }
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            fatal_error("sort");
        }
    }
    if (WIFSIGNALED(status)) {
        fatal("sort: killed by signal %d", WTERMSIG(status));
    }
    if (WEXITSTATUS(status) != 0) {
        fatal("sort: exit status %d", WEXITSTATUS(status));
    }
}
