// Helpers shared by the tests: scratch directories, files, captured output and
// runs of the real executable.
#ifndef SITECARD_TEST_UTIL_H
#define SITECARD_TEST_UTIL_H

#include "program_exit.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

// A fresh directory below the build tree, removed with everything in it; its
// name is `prefix` and six characters more, when a prefix is given.
class scratch_dir {
  public:
    scratch_dir();
    explicit scratch_dir(const std::string &prefix);
    ~scratch_dir();
    scratch_dir(const scratch_dir &) = delete;
    scratch_dir &operator=(const scratch_dir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// A fresh file holding `content`, named `prefix` and six characters more,
// removed at the end: for a file a test must put in a shared directory.
class scratch_file {
  public:
    scratch_file(const std::string &prefix, const std::string &content);
    ~scratch_file();
    scratch_file(const scratch_file &) = delete;
    scratch_file &operator=(const scratch_file &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

void write_file(const std::string &path, const std::string &content);
// Replaces the file at once: for the shared maps directory, which tests running
// in parallel read while others put the same files there.
void put_file(const std::string &path, const std::string &content);
std::string read_file(const std::string &path);

// The first executable `command` on the PATH; the command itself when none is.
std::string find_on_path(const std::string &command);

// Runs `body` with standard output and standard error captured; a program_exit
// thrown by it is caught and its status returned, else -1.
struct captured {
    std::string out;
    std::string err;
    int exit_status = -1;
};
captured capture(const std::function<void()> &body);

// A run of the test build of the program. stdout_path, when set, replaces the
// captured standard output (for example "/dev/full"); close_stdout closes it.
// Every member has an initializer of its own, so that a case may name only the
// members it sets, as in {.umask = 077}, and GCC not warn of the others.
struct run_options {
    std::string input{};
    bool input_through_pipe = false; // standard input a pipe, not a file
    std::string stdin_path{};        // opened as standard input instead of `input`, when set
    long long stdin_offset = 0;      // where standard input opened from stdin_path starts
    std::string cwd{};
    std::string argv0 = "sitecard";
    std::string stdout_path{};
    bool close_stdout = false;
    bool stdout_append = false;    // stdout_path opened for appending
    bool stderr_to_stdout = false; // as 2>&1 leaves them
    bool close_stderr = false;
    bool stderr_terminal = false;     // standard error a pseudo-terminal, as a user's is
    bool stderr_through_pipe = false; // standard error a pipe, as a script's may be
    bool ignore_sigchld = false;      // as a parent that ignores it leaves the child
    std::vector<std::string> env{};   // "NAME=value", set in the child
    int umask = -1;                   // the child's umask, when not -1
    long stack_limit = -1;            // the child's stack limit in bytes, when not -1
    long memory_limit = -1;           // the child's address space limit, when not -1
    long file_size_limit = -1;        // the child's limit on the size of files it writes
    int descriptor_limit = -1;        // the child's limit of open files, when not -1; it then
                                      // starts with descriptors 0 to 2 alone
    int seconds = -1; // when not -1, how long the run may take: then killed, status -1
};
struct run_result {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};
run_result run_sitecard(const std::vector<std::string> &args, const run_options &options = {});

// The lines every usage error ends with, the program named sitecard.
extern const std::string usage_lines;
// What a usage error printed before `usage`, which must end it.
std::string before_usage(const std::string &err, const std::string &usage = usage_lines);
// Runs a usage error, checking its status and that nothing was printed on
// standard output: what came before the usage lines.
std::string usage_error(const std::vector<std::string> &args, const run_options &options = {});

// Starts the program without waiting for it; its output goes nowhere.
int start_sitecard(const std::vector<std::string> &args, const run_options &options = {});
// Waits for a started program: its exit status, or 128 + signal.
int wait_sitecard(int pid);
// Waits at most `seconds`; -1 when the program is still running then.
int wait_sitecard_for(int pid, int seconds);

// The 1987-1992 archive of map postings, unpacked once below the build tree
// for every test that reads it (each test a process of its own, so the first
// to get here unpacks it under a temporary name and renames it). Empty when
// the archive or xz is absent.
std::string unpacked_archive();

// Whether the program's memory and descriptors cannot be measured or limited
// as its own: under a sanitizer, whose runtime takes more, or under an
// emulator, which takes its own.
constexpr bool runtime_not_its_own = std::string_view(SITECARD_EMULATOR) != "" ||
#if defined(__SANITIZE_ADDRESS__)
                                     true;
#elif defined(__has_feature)
                                     __has_feature(address_sanitizer);
#else
                                     false;
#endif
// Whether its speed is not its own, for the same reasons or for want of
// optimization: a bound on a run's time is for the optimized program run
// natively, without a sanitizer.
#ifdef __OPTIMIZE__
constexpr bool speed_not_its_own = runtime_not_its_own;
#else
constexpr bool speed_not_its_own = true;
#endif

#endif
