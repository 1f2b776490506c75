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

    // Starts argv[0] from the PATH with `env`, and `in`, `out`, `errors` as
    // descriptors 0-2 (beside those the caller left without FD_CLOEXEC); with
    // SIGPIPE, SIGXFSZ and SIGTERM at their defaults and nothing blocked, so
    // that it can be stopped. 0, or the error number when it cannot start; a
    // setting that cannot be made ends the run.
    int start(char *const argv[], char *const env[], int in, int out, int errors = 2);

    // Waits for the child: its wait status. Ends the run if waiting fails.
    int finish();

  private:
    pid_t pid_ = -1;
};

// "exit status N" or "killed by signal N", for a wait status.
std::string exit_status_text(int status);

#endif
