// One child process owned by the run, started without a shell and never left
// running: registered for clean-up while it runs, stopped if dropped unreaped.
#ifndef SITECARD_CHILD_PROCESS_H
#define SITECARD_CHILD_PROCESS_H

#include <string>
#include <sys/types.h>

class child_process {
  public:
    child_process() = default;
    // Stops a child not yet reaped: SIGTERM, a bounded wait, SIGKILL.
    ~child_process();
    child_process(const child_process &) = delete;
    child_process &operator=(const child_process &) = delete;

    // Starts argv[0], found on the PATH, with `env` as its environment and
    // `in`, `out` and `errors` as its descriptors 0, 1 and 2; every other
    // descriptor it
    // gets is one the caller left open without FD_CLOEXEC. SIGPIPE, SIGXFSZ
    // and SIGTERM have their default actions and no signal is blocked, so
    // that it can be stopped whatever the caller ignores or blocks. 0, or the
    // error number when it cannot be started.
    int start(char *const argv[], char *const env[], int in, int out, int errors = 2);

    // Waits for the child: its wait status. Ends the run if waiting fails.
    int finish();

  private:
    pid_t pid_ = -1;
};

// "exit status N" or "killed by signal N", for a wait status.
std::string exit_status_text(int status);

#endif
