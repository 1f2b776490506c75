#include "cleanup.h"

#include "diagnostics.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Fixed tables, so that a signal handler may read them: a rebuild has two new
// files and two sorts at a time.
constexpr int max_entries = 4;
const char *volatile files[max_entries];
volatile pid_t children[max_entries];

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
    int status;
    for (long waited = 0; waited < stop_wait_ms; waited += 10) {
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid || (got < 0 && errno != EINTR)) {
            return;
        }
        struct timespec pause = {0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
    kill(pid, SIGKILL);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

void clean_up_now()
{
    // The files first: a child slow to stop must not keep them on disk.
    for (const char *volatile &path : files) {
        if (path != nullptr) {
            unlink(path);
            path = nullptr;
        }
    }
    for (volatile pid_t &pid : children) {
        if (pid > 0) {
            stop_child(pid);
            pid = 0;
        }
    }
}

void clean_up_on_exit_and_signals()
{
    static bool installed = false;
    if (installed) {
        return;
    }
    installed = true;
    std::atexit(clean_up_now);
    // Every signal whose default ends the process and that can be caught.
    const int deadly[] = {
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
    };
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
