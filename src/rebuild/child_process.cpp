#include "rebuild/child_process.h"

#include "diagnostics.h"
#include "eintr.h"
#include "rebuild/cleanup.h"

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>

namespace {

// A setting that cannot be made would start the child wrongly: the run ends,
// as it does when the settings cannot be had.
void check_spawn(int error)
{
    if (error != 0) {
        errc(error, "posix_spawn");
    }
}

class spawn_settings {
  public:
    spawn_settings()
    {
        check_spawn(posix_spawn_file_actions_init(&actions_));
        if (int error = posix_spawnattr_init(&attributes_); error != 0) {
            posix_spawn_file_actions_destroy(&actions_);
            errc(error, "posix_spawn");
        }
    }
    ~spawn_settings()
    {
        posix_spawnattr_destroy(&attributes_);
        posix_spawn_file_actions_destroy(&actions_);
    }
    spawn_settings(const spawn_settings &) = delete;
    spawn_settings &operator=(const spawn_settings &) = delete;

    void dup(int from, int to)
    {
        check_spawn(posix_spawn_file_actions_adddup2(&actions_, from, to));
    }

    posix_spawn_file_actions_t actions_;
    posix_spawnattr_t attributes_;
};

} // namespace

child_process::~child_process()
{
    if (pid_ > 0) {
        stop_child(pid_);
        cleanup_forget_child(pid_);
    }
}

int child_process::start(char *const argv[], char *const env[], int in, int out, int errors)
{
    // A parent that ignores SIGCHLD would leave nothing to wait for.
    std::signal(SIGCHLD, SIG_DFL);
    spawn_settings settings;
    settings.dup(in, 0);
    settings.dup(out, 1);
    if (errors != 2) {
        settings.dup(errors, 2);
    }
    // The rebuild ignores the first two so that a failed write is an error it
    // can report; a caller that ignores or blocks SIGTERM must not keep the
    // child from being stopped.
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGXFSZ);
    sigaddset(&defaults, SIGTERM);
    sigset_t none;
    sigemptyset(&none);
    check_spawn(posix_spawnattr_setsigdefault(&settings.attributes_, &defaults));
    check_spawn(posix_spawnattr_setsigmask(&settings.attributes_, &none));
    check_spawn(posix_spawnattr_setflags(&settings.attributes_,
                                         POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));

    // No signal between the spawn and the registration, which would leave the
    // child running.
    sigset_t all;
    sigset_t old;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, &old);
    pid_t pid;
    int error =
        posix_spawnp(&pid, argv[0], &settings.actions_, &settings.attributes_, argv, env);
    if (error == 0) {
        pid_ = pid;
        cleanup_add_child(pid);
    }
    sigprocmask(SIG_SETMASK, &old, nullptr);
    return error;
}

int child_process::finish()
{
    int status;
    pid_t got = retry_on_eintr([&] { return waitpid(pid_, &status, 0); });
    cleanup_forget_child(pid_);
    pid_ = -1;
    if (got < 0) {
        err("waitpid");
    }
    return status;
}

std::string exit_status_text(int status)
{
    if (WIFSIGNALED(status)) {
        return "killed by signal " + std::to_string(WTERMSIG(status));
    }
    return "exit status " + std::to_string(WEXITSTATUS(status));
}
