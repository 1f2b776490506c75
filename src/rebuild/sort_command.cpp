#include "sort_command.h"

#include "cleanup.h"
#include "diagnostics.h"
#include "fd_owner.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <iterator>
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

struct spawn_settings {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    spawn_settings()
    {
        int error = posix_spawn_file_actions_init(&actions);
        if (error == 0 && (error = posix_spawnattr_init(&attributes)) != 0) {
            posix_spawn_file_actions_destroy(&actions);
        }
        if (error != 0) {
            errc(error, "sort");
        }
        // The builder ignores the first two so that a failed write is an error
        // it can report; the sort command gets them back.
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGXFSZ);
        // A caller that ignores or blocks SIGTERM must not keep sort from being
        // stopped when the run fails.
        sigaddset(&defaults, SIGTERM);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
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

// Read from a pipe, GNU sort guesses its input small and merges through
// temporary files (13 % slower on 1M sites, bench/README.md); given a share of
// memory it sorts as fast as from a file, taking only what the lines need. A
// quarter of physical memory, or of the address space or data size the run is
// limited to: sort inherits those limits and needs room besides its buffer.
std::string buffer_share()
{
    rlim_t limit = RLIM_INFINITY;
    const int resources[] = {
#ifdef RLIMIT_AS
        RLIMIT_AS,
#endif
        RLIMIT_DATA};
    for (int resource : resources) {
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

// Lines go into the pipe a megabyte at a time.
constexpr std::size_t input_buffer_size = 1 << 20;

int wait_status(pid_t pid)
{
    int status;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            err("sort");
        }
    }
    return status;
}

// Kills and reaps sort at a failed run's end, which reports nothing more.
void stop(pid_t pid)
{
    kill(pid, SIGTERM);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

// wait_status(), but where Linux can be asked to, what sort has written so far
// is sent on to the disk meanwhile, leaving the index's fsync less to wait for
// (3.5 % of a rebuild of 1M sites, bench/README.md).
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
            err("sort");
        }
        struct stat st;
        if (fstat(out, &st) == 0 && st.st_size - started >= off_t{1 << 20}) {
            sync_file_range(out, started, st.st_size - started, SYNC_FILE_RANGE_WRITE);
            started = st.st_size;
        }
        struct timespec pause = {0, 2000000};
        nanosleep(&pause, nullptr);
    }
#else
    return wait_status(pid);
#endif
}

// Whether this system's sort takes -S, asked once on empty input.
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
    int status = wait_status(pid);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace

sort_command::sort_command(int out, const char *index)
    : out_(out), index_(index), buffer_(new char[input_buffer_size])
{
    // A parent that ignores SIGCHLD would leave nothing to wait for.
    std::signal(SIGCHLD, SIG_DFL);
    int ends[2];
    if (pipe(ends) != 0) {
        err("sort");
    }
    fd_owner read_end(ends[0]);
    input_.reset(ends[1]);
    if (fcntl(ends[0], F_SETFD, FD_CLOEXEC) != 0 || fcntl(ends[1], F_SETFD, FD_CLOEXEC) != 0) {
        err("sort");
    }
#ifdef F_SETPIPE_SZ
    // Linux: a larger pipe, so that the scan and sort wake each other less.
    fcntl(ends[1], F_SETPIPE_SZ, static_cast<int>(input_buffer_size));
#endif
    std::vector<char *> env = sort_environment();
    std::vector<char *> argv = {sort_name};
    // Asked once however many sort commands the run starts.
    static std::string share = buffer_share();
    static const bool takes_share = sort_takes_buffer_size(share.data(), env.data());
    if (takes_share) {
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
        errc(error, "sort");
    }
    cleanup_add_child(pid_);
}

sort_command::~sort_command()
{
    input_.reset();
    if (pid_ > 0) {
        stop(pid_);
        cleanup_forget_child(pid_);
    }
}

void sort_command::write(std::string_view lines)
{
    if (lines.size() > input_buffer_size - used_) {
        flush();
    }
    if (lines.size() > input_buffer_size) {
        write_all(lines);
        return;
    }
    std::memcpy(buffer_.get() + used_, lines.data(), lines.size());
    used_ += lines.size();
}

void sort_command::flush()
{
    write_all({buffer_.get(), used_});
    used_ = 0;
}

void sort_command::write_all(std::string_view bytes)
{
    while (!bytes.empty()) {
        ssize_t done = ::write(input_.get(), bytes.data(), bytes.size());
        if (done < 0 && errno == EINTR) {
            continue;
        }
        if (done < 0) {
            input_failed(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(done));
        written_ += static_cast<std::uint64_t>(done);
    }
}

void sort_command::end_input()
{
    if (input_.get() >= 0) {
        flush();
        input_.reset();
    }
}

void sort_command::finish()
{
    end_input();
    reap();
    struct stat sorted;
    if (fstat(out_, &sorted) != 0) {
        err("%s", index_);
    }
    if (static_cast<std::uint64_t>(sorted.st_size) != written_) {
        errx("sort: wrote %jd of %ju bytes; index not replaced",
             static_cast<std::intmax_t>(sorted.st_size), static_cast<std::uintmax_t>(written_));
    }
}

void sort_command::input_failed(int error)
{
    if (error == EPIPE) {
        input_.reset();
        reap();
    }
    errc(error, "sort");
}

void sort_command::reap()
{
    int status = wait_writing_back(pid_, out_);
    cleanup_forget_child(pid_);
    pid_ = -1;
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) {
        errc(EFBIG, "%s", index_);
    }
    if (WIFSIGNALED(status)) {
        errx("sort: killed by signal %d", WTERMSIG(status));
    }
    if (WEXITSTATUS(status) != 0) {
        errx("sort: exit status %d", WEXITSTATUS(status));
    }
}
