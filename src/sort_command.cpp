#include "sort_command.h"

#include "common.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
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

// posix_spawn's settings, released with them.
struct spawn_settings {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    spawn_settings()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
        // The builder ignores these so that a failed write is an error it can
        // report; the sort command gets them back.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGXFSZ);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    }
    ~spawn_settings()
    {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    spawn_settings(const spawn_settings &) = delete;
    spawn_settings &operator=(const spawn_settings &) = delete;
};

// -k1,1 is the key of the traditional "+0 -1", which POSIX-mode sort refuses;
// -s keeps the lines of a key in their order.
char sort_name[] = "sort";
char stable[] = "-s";
char first_field[] = "-k1,1";
char buffer_size_option[] = "-S";

// Read from a pipe, GNU sort guesses its input small and merges many runs
// through temporary files, which made a rebuild of 1M sites 1.6 times slower
// (bench/README.md); told that it may take a share of memory, it sorts as fast
// as from a file, taking only what the lines need. The share is a quarter of
// physical memory, or of the address space or data size the run is limited
// to: sort is held to the same limits, and a buffer near them leaves it no
// room for the rest.
std::string buffer_share()
{
    rlim_t limit = RLIM_INFINITY;
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit given;
        if (getrlimit(resource, &given) == 0 && given.rlim_cur != RLIM_INFINITY &&
            (limit == RLIM_INFINITY || given.rlim_cur < limit)) {
            limit = given.rlim_cur;
        }
    }
    if (limit == RLIM_INFINITY) {
        return "25%";
    }
    return std::to_string(static_cast<std::uintmax_t>(limit / 4 / 1024)) + "k";
}

int exit_status(pid_t pid)
{
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            fatal_errno("sort");
        }
    }
    return status;
}

// Waits for the sort command like exit_status(). Where Linux can be asked to,
// what sort has written to `out` so far is meanwhile sent on to the disk, so
// that the fsync that makes the index durable has less left to wait for.
int wait_writing_back(pid_t pid, [[maybe_unused]] int out)
{
#ifdef SYNC_FILE_RANGE_WRITE
    off_t started = 0;
    for (;;) {
        int status;
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) {
            return status;
        }
        if (got < 0 && errno != EINTR) {
            fatal_errno("sort");
        }
        struct stat st;
        if (fstat(out, &st) == 0 && st.st_size - started >= (1 << 20)) {
            sync_file_range(out, started, st.st_size - started, SYNC_FILE_RANGE_WRITE);
            started = st.st_size;
        }
        struct timespec pause = {0, 2000000};
        nanosleep(&pause, nullptr);
    }
#else
    return exit_status(pid);
#endif
}

// Whether this system's sort command takes a buffer size, asked of it once on
// empty input.
bool sort_takes_buffer_size(char *share, char **env)
{
    spawn_settings settings;
    posix_spawn_file_actions_addopen(&settings.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&settings.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&settings.actions, 2, "/dev/null", O_WRONLY, 0);
    char *argv[] = {sort_name, buffer_size_option, share, stable, first_field, nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "sort", &settings.actions, &settings.attributes, argv, env) != 0) {
        return false;
    }
    int status = exit_status(pid);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The sort command still running when the run ends early; it is stopped then,
// so that a failed run leaves nothing behind working for it.
pid_t unfinished_sort = -1;

void stop_unfinished_sort()
{
    if (unfinished_sort > 0) {
        kill(unfinished_sort, SIGTERM);
    }
}

} // namespace

sort_command::sort_command(int out, const char *index) : index_(index), out_(out)
{
    // A parent that ignores SIGCHLD would leave nothing to wait for.
    std::signal(SIGCHLD, SIG_DFL);
    int ends[2];
    if (pipe(ends) != 0) {
        fatal_errno("sort");
    }
    fd_owner read_end(ends[0]);
    input_ = ends[1];
    if (fcntl(ends[0], F_SETFD, FD_CLOEXEC) != 0 || fcntl(ends[1], F_SETFD, FD_CLOEXEC) != 0) {
        fatal_errno("sort");
    }
#ifdef F_SETPIPE_SZ
    // Linux: a larger pipe, so that the scan and sort wake each other less.
    fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
#endif
    std::vector<char *> env = sort_environment();
    std::vector<char *> argv = {sort_name};
    std::string share = buffer_share();
    if (sort_takes_buffer_size(share.data(), env.data())) {
        argv.insert(argv.end(), {buffer_size_option, share.data()});
    }
    argv.insert(argv.end(), {stable, first_field, nullptr});
    spawn_settings settings;
    posix_spawn_file_actions_adddup2(&settings.actions, ends[0], 0);
    posix_spawn_file_actions_adddup2(&settings.actions, out, 1);
    int error = posix_spawnp(&pid_, "sort", &settings.actions, &settings.attributes,
                             argv.data(), env.data());
    if (error != 0) {
        pid_ = -1;
        fatal("sort: %s", std::strerror(error));
    }
    static bool registered = false;
    if (!registered) {
        std::atexit(stop_unfinished_sort);
        registered = true;
    }
    unfinished_sort = pid_;
}

sort_command::~sort_command()
{
    if (input_ >= 0) {
        close(input_);
    }
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        exit_status(pid_);
        unfinished_sort = -1;
    }
}

void sort_command::finish()
{
    close(input_);
    input_ = -1;
    reap();
}

void sort_command::input_failed(int error)
{
    if (error == EPIPE) {
        close(input_);
        input_ = -1;
        reap();
    }
    errno = error;
    fatal_errno("sort");
}

void sort_command::reap()
{
    int status = wait_writing_back(pid_, out_);
    pid_ = -1;
    unfinished_sort = -1;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) {
        errno = EFBIG;
        fatal_errno(index_);
    }
    if (WIFSIGNALED(status)) {
        fatal("sort: killed by signal %d", WTERMSIG(status));
    }
    if (WEXITSTATUS(status) != 0) {
        fatal("sort: exit status %d", WEXITSTATUS(status));
    }
}
