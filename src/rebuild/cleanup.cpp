#include "rebuild/cleanup.h"

#include "diagnostics.h"
#include "eintr.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Fixed tables, so that a signal handler may read them: a rebuild has at most
// five files at a time (three new ones and second names for the old index and
// links index) and two sorts.
constexpr int max_entries = 5;
const char *volatile files[max_entries];
volatile pid_t children[max_entries];
const char *volatile exit_line;

// How long a child has to end after SIGTERM before it is killed.
constexpr long stop_wait_ms = 2000;

template <class slot_type, class value_type>
bool put(slot_type (&table)[max_entries], value_type value, value_type empty)
{
    for (slot_type &slot : table) {
        if (slot == empty) {
            slot = value;
            return true;
        }
    }
    return false;
}

template <class slot_type, class value_type>
void take(slot_type (&table)[max_entries], value_type value, value_type empty)
{
    for (slot_type &slot : table) {
        if (slot == value) {
            slot = empty;
        }
    }
}

// Reaps `pids`, which have been sent SIGTERM, waiting at most stop_wait_ms for
// them to end; those left are killed. Async-signal-safe.
void reap_or_kill(pid_t *pids, int count)
{
    for (long waited = 0;; waited += 10) {
        bool left = false;
        for (int i = 0; i < count; i++) {
            int status;
            pid_t got = pids[i] > 0 ? waitpid(pids[i], &status, WNOHANG) : 0;
            if (got == pids[i] || (got < 0 && errno != EINTR)) {
                pids[i] = 0;
            }
            left |= pids[i] > 0;
        }
        if (!left || waited >= stop_wait_ms) {
            break;
        }
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    for (int i = 0; i < count; i++) {
        if (pids[i] > 0) {
            kill(pids[i], SIGKILL);
            int status;
            retry_on_eintr([&] { return waitpid(pids[i], &status, 0); });
        }
    }
}

// Removes the registered files, then stops the registered children.
// Async-signal-safe.
void clean_up_now()
{
    // The files first: a child slow to stop must not keep them on disk. Each
    // entry is taken out before it is acted on, so that a signal arriving
    // during the exit hook does not do the same again.
    for (const char *volatile &slot : files) {
        const char *path = slot;
        slot = nullptr;
        if (path != nullptr) {
            unlink(path);
        }
    }
    // All told to stop before any is waited for, so that the wait is one.
    pid_t stopping[max_entries];
    int count = 0;
    for (volatile pid_t &slot : children) {
        pid_t pid = slot;
        slot = 0;
        if (pid > 0) {
            kill(pid, SIGTERM);
            stopping[count++] = pid;
        }
    }
    reap_or_kill(stopping, count);
}

void clean_up_at_exit()
{
    clean_up_now();
    if (exit_line != nullptr) {
        warnx("%s", exit_line);
    }
}

void die_cleaning_up(int signal)
{
    clean_up_now();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

} // namespace

void cleanup_add_file(const char *path)
{
    if (!put(files, path, static_cast<const char *>(nullptr))) {
        errx("more than %d temporary files at once", max_entries);
    }
}

void cleanup_forget_file(const char *path)
{
    take(files, path, static_cast<const char *>(nullptr));
}

void cleanup_remove_file(const char *path)
{
    cleanup_forget_file(path);
    unlink(path);
}

void cleanup_add_child(pid_t pid)
{
    if (!put(children, pid, pid_t{0})) {
        errx("more than %d child processes at once", max_entries);
    }
}

void cleanup_forget_child(pid_t pid)
{
    take(children, pid, pid_t{0});
}

void stop_child(pid_t pid)
{
    kill(pid, SIGTERM);
    reap_or_kill(&pid, 1);
}

void cleanup_say_at_exit(const char *line)
{
    exit_line = line;
}

void clean_up_on_exit_and_signals()
{
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    std::atexit(clean_up_at_exit);
    // Every signal whose default ends the process and that can be caught.
    std::vector<int> deadly = {
        SIGHUP,    SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,
        SIGFPE,    SIGUSR1, SIGSEGV,   SIGUSR2, SIGPIPE, SIGALRM, SIGTERM,
        SIGXCPU,   SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGPOLL
        SIGPOLL,
#endif
#ifdef SIGSTKFLT
        SIGSTKFLT,
#endif
#ifdef SIGPWR
        SIGPWR,
#endif
#ifdef SIGEMT
        SIGEMT,
#endif
#ifdef SIGLOST
        SIGLOST,
#endif
    };
#ifdef SIGRTMIN
    for (int realtime = SIGRTMIN; realtime <= SIGRTMAX; realtime++) {
        deadly.push_back(realtime);
    }
#endif
    for (int signal : deadly) {
        struct sigaction old;
        if (sigaction(signal, nullptr, &old) == 0 && old.sa_handler != SIG_IGN) {
            struct sigaction action = {};
            action.sa_handler = die_cleaning_up;
            sigfillset(&action.sa_mask);
            sigaction(signal, &action, nullptr);
        }
    }
}
