/*
 * Runs code under test in two ways: a function inside the test process with descriptors 1 and 2
 * pointed at temporary files, or the real program in a forked child whose streams, limits and
 * directory follow the run_options. For the child, run_sitecard prepares the streams, spawn forks
 * and execs, and the parent then feeds piped input, drains a terminal or pipe, waits, and reads
 * the output file last. start_sitecard shares spawn but leaves the waiting to its caller. The file
 * helpers around these report a failed open or write by throwing std::runtime_error.
 */
#include "test_util.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

scratch_dir::scratch_dir() : scratch_dir(std::string(SITECARD_TEST_SCRATCH) + "/t.") {}

scratch_dir::scratch_dir(const std::string &prefix)
{
    std::filesystem::create_directories(SITECARD_TEST_SCRATCH);
    // mkdtemp replaces the six X characters in place, so the string must be writable and holds the
    // real name only after the call.
    std::string pattern = prefix + "XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed for " + prefix);
    }
    path_ = pattern;
}

scratch_dir::~scratch_dir()
{
    // The error_code overload reports a failed removal here instead of throwing, since an
    // exception leaving a destructor would end the test process.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

scratch_file::scratch_file(const std::string &prefix, const std::string &content)
{
    std::string pattern = prefix + "XXXXXX";
    // mkstemp creates the file as it picks the name, so parallel tests with one prefix cannot get
    // the same file. Its descriptor is not needed further, as write_file opens the file again by
    // name.
    int fd = mkstemp(pattern.data());
    if (fd < 0) {
        throw std::runtime_error("mkstemp failed for " + prefix);
    }
    close(fd);
    path_ = pattern;
    write_file(path_, content);
}

scratch_file::~scratch_file()
{
    unlink(path_.c_str());
}

void write_file(const std::string &path, const std::string &content)
{
    std::FILE *f = std::fopen(path.c_str(), "wb");
    // The tests run left to right, so fwrite never gets a null stream. The result of fclose counts
    // too, because buffered bytes may reach the disk only there.
    if (f == nullptr || std::fwrite(content.data(), 1, content.size(), f) != content.size() ||
        std::fclose(f) != 0) {
        throw std::runtime_error("cannot write " + path);
    }
}

void put_file(const std::string &path, const std::string &content)
{
    // The temporary name lies beside the target, so rename stays within one directory and a reader
    // finds either the old file or the complete new one. The process id keeps parallel writers off
    // each other's temporary file.
    std::string temp = path + ".new" + std::to_string(getpid());
    write_file(temp, content);
    if (rename(temp.c_str(), path.c_str()) != 0) {
        throw std::runtime_error("cannot rename to " + path);
    }
}

std::string read_file(const std::string &path)
{
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) {
        throw std::runtime_error("cannot read " + path);
    }
    std::string content;
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) {
        content.append(buffer, n);
    }
    std::fclose(f);
    return content;
}

std::string find_on_path(const std::string &command)
{
    const char *path = std::getenv("PATH");
    std::string directories = path != nullptr ? path : "";
    // Takes the directories between colons in order. For "/bin:/usr/bin" (13 characters) the first
    // ends at 4 and the second runs from 5 to 13, where min turns a failed find into the string's
    // size; at then becomes 14 and the loop stops.
    for (std::size_t at = 0; at <= directories.size();) {
        std::size_t end = std::min(directories.find(':', at), directories.size());
        std::string candidate = directories.substr(at, end - at) + "/" + command;
        if (access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
        at = end + 1;
    }
    return command;
}

namespace {

std::string read_fd(int fd)
{
    std::string content;
    // The writer's descriptor shares its offset with this one, so after writing it stands at the
    // end and must be put back before reading.
    lseek(fd, 0, SEEK_SET);
    char buffer[65536];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) {
        content.append(buffer, static_cast<std::size_t>(n));
    }
    return content;
}

int temp_fd()
{
    std::FILE *f = std::tmpfile();
    if (f == nullptr) {
        throw std::runtime_error("tmpfile failed");
    }
    // A tmpfile has no lasting name and goes when its last descriptor closes; the duplicate keeps
    // it alive past fclose. The duplicate also stays open across exec.
    int fd = dup(fileno(f));
    std::fclose(f);
    return fd;
}

} // namespace

captured capture(const std::function<void()> &body)
{
    captured result;
    // Text buffered before the body runs must go to the real outputs now, or it would be flushed
    // into the captured files later.
    std::fflush(stdout);
    std::fflush(stderr);
    int out = temp_fd();
    int err = temp_fd();
    int saved_out = dup(1);
    int saved_err = dup(2);
    dup2(out, 1);
    dup2(err, 2);
    std::clearerr(stdout);
    try {
        body();
    } catch (const program_exit &e) {
        result.exit_status = e.status;
    }
    // What the body left in the stdio buffers has to be flushed while 1 and 2 still lead to the
    // temporary files; after the restore it would escape the capture.
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    result.out = read_fd(out);
    result.err = read_fd(err);
    close(out);
    close(err);
    return result;
}

namespace {

// The emulator a program built for another machine runs under, word by word;
// empty for a native build.
std::vector<std::string> emulator_command()
{
    std::vector<std::string> words;
    std::string text = SITECARD_EMULATOR;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = std::min(text.find(' ', at), text.size());
        // Skips the empty words that repeated spaces give: "a  b" yields "a" and "b" only.
        if (end > at) {
            words.push_back(text.substr(at, end - at));
        }
        at = end + 1;
    }
    // Found on the test's own PATH: a test may give the program another.
    if (!words.empty() && words[0].find('/') == std::string::npos) {
        words[0] = find_on_path(words[0]);
    }
    return words;
}

pid_t spawn(const std::vector<std::string> &args, const run_options &options, int in, int out,
            int err)
{
    // The pointers borrow the strings of args and options, which outlive the fork; the child execs
    // from its own copy of that memory.
    std::vector<char *> argv;
    argv.push_back(const_cast<char *>(options.argv0.c_str()));
    for (const std::string &arg : args) {
        argv.push_back(const_cast<char *>(arg.c_str()));
    }
    argv.push_back(nullptr);

    std::vector<std::string> emulator = emulator_command();
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (!options.stdin_path.empty()) {
            dup2(open(options.stdin_path.c_str(), O_RDONLY), 0);
            lseek(0, static_cast<off_t>(options.stdin_offset), SEEK_SET);
        } else {
            dup2(in, 0);
        }
        if (options.close_stderr) {
            close(2);
        } else {
            dup2(err, 2);
        }
        if (options.close_stdout) {
            close(1);
        } else if (!options.stdout_path.empty()) {
            // Opened without O_CREAT or O_TRUNC: the file must already exist, and old bytes past
            // what the program writes stay in it.
            dup2(open(options.stdout_path.c_str(),
                      O_WRONLY | (options.stdout_append ? O_APPEND : 0)),
                 1);
        } else {
            dup2(out, 1);
        }
        // Comes after descriptor 1 has its final target, so both streams share one open file and
        // one offset.
        if (options.stderr_to_stdout) {
            dup2(1, 2);
        }
        for (const std::string &setting : options.env) {
            // putenv keeps the pointer, not a copy; the strings in options last until exec
            // replaces the process.
            putenv(const_cast<char *>(setting.c_str()));
        }
        if (options.umask != -1) {
            umask(static_cast<mode_t>(options.umask));
        }
        if (options.ignore_sigchld) {
            // An ignored signal stays ignored across exec, whereas a handler would be reset.
            signal(SIGCHLD, SIG_IGN);
        }
        if (options.stack_limit != -1) {
            struct rlimit limit;
            // Only the soft limit changes here, so the hard limit is read first and kept. The
            // memory and file size limits below set both.
            getrlimit(RLIMIT_STACK, &limit);
            limit.rlim_cur = static_cast<rlim_t>(options.stack_limit);
            setrlimit(RLIMIT_STACK, &limit);
        }
        if (options.memory_limit != -1) {
            struct rlimit limit = {static_cast<rlim_t>(options.memory_limit),
                                   static_cast<rlim_t>(options.memory_limit)};
            setrlimit(RLIMIT_AS, &limit);
        }
        if (options.file_size_limit != -1) {
            struct rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                                   static_cast<rlim_t>(options.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        if (options.descriptor_limit != -1) {
            // Lowering the limit does not close descriptors already open, so inherited ones are
            // closed first. This must follow the redirections, which still use the original
            // descriptors. A limit of 5 then leaves the program 3 and 4 to open.
            for (int fd = 3; fd < 1024; fd++) {
                close(fd);
            }
            struct rlimit limit;
            getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = static_cast<rlim_t>(options.descriptor_limit);
            setrlimit(RLIMIT_NOFILE, &limit);
        }
        // The directory changes after the redirections, so relative stdin_path and stdout_path are
        // taken from the test's own directory. Status 126 marks a failed change and 127 a failed
        // exec; _exit avoids running the test process's exit handlers in the child.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) {
            _exit(126);
        }
        if (emulator.empty()) {
            execv(SITECARD_PROGRAM, argv.data());
        } else {
            // qemu-user takes the program's argv[0] apart from its path.
            std::vector<char *> with;
            for (std::string &word : emulator) {
                with.push_back(word.data());
            }
            with.push_back(const_cast<char *>("-0"));
            with.push_back(argv[0]);
            with.push_back(const_cast<char *>(SITECARD_PROGRAM));
            // The copied range includes argv's closing null, which ends this list too. For the
            // arguments -i and map, the order is emulator words, -0, argv[0], program path, -i,
            // map, null.
            with.insert(with.end(), argv.begin() + 1, argv.end());
            execv(with[0], with.data());
        }
        _exit(127);
    }
    return pid;
}

// A pseudo-terminal's two sides; what is written to the other side comes out
// unchanged, newlines not made CR LF.
struct terminal {
    int master = -1;
    int other = -1;
};
terminal open_terminal()
{
    terminal t;
    t.master = posix_openpt(O_RDWR | O_NOCTTY);
    if (t.master < 0 || grantpt(t.master) != 0 || unlockpt(t.master) != 0) {
        throw std::runtime_error("cannot open a pseudo-terminal");
    }
    fcntl(t.master, F_SETFD, FD_CLOEXEC);
    // Close-on-exec does not carry over to the copy dup2 makes, so after exec the child holds this
    // side only as its standard error.
    t.other = open(ptsname(t.master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    struct termios modes;
    if (t.other < 0 || tcgetattr(t.other, &modes) != 0) {
        throw std::runtime_error("cannot open a pseudo-terminal's other side");
    }
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(t.other, TCSANOW, &modes);
    return t;
}

// What the other side was given, until no one holds it any more.
std::string drain(int master)
{
    std::string content;
    char buffer[4096];
    for (;;) {
        // A pipe ends with a read of 0, while a pseudo-terminal on Linux reports an error once its
        // other side is closed; both finish the loop, and only an interrupted read is retried.
        ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0) {
            content.append(buffer, static_cast<std::size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            return content;
        }
    }
}

} // namespace

int wait_sitecard(int pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // An exit with 3 gives 3; death by SIGKILL, signal 9, gives 137.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int wait_sitecard_for(int pid, int seconds)
{
    // Each turn sleeps 10 milliseconds, so 2 seconds means 200 polls. After -1 the child is still
    // not reaped and has to be waited for again.
    for (int waited = 0; waited < seconds * 100; waited++) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        usleep(10000);
    }
    return -1;
}

int start_sitecard(const std::vector<std::string> &args, const run_options &options)
{
    // Opened for reading and writing because the one descriptor serves as all three standard
    // streams.
    int null = open("/dev/null", O_RDWR);
    pid_t pid = spawn(args, options, null, null, null);
    close(null);
    return pid;
}

const std::string usage_lines = "usage: sitecard [-d dbmfile] -i mapfile ...\n"
                                "usage: sitecard [-d dbmfile] [sitename ...]\n"
                                "Try 'sitecard --help' for more information.\n";

std::string before_usage(const std::string &err, const std::string &usage)
{
    // The length is compared first, since subtracting a longer usage would wrap around and make
    // substr throw. A mismatch records a failure without stopping the test, and the whole text is
    // returned.
    if (err.size() < usage.size() || err.substr(err.size() - usage.size()) != usage) {
        ADD_FAILURE() << "no usage lines at the end of: " << err;
        return err;
    }
    return err.substr(0, err.size() - usage.size());
}

std::string usage_error(const std::vector<std::string> &args, const run_options &options)
{
    // args must not be empty: its first element labels the failed checks.
    run_result r = run_sitecard(args, options);
    EXPECT_EQ(r.status, 255) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
    return before_usage(r.err);
}

run_result run_sitecard(const std::vector<std::string> &args, const run_options &options)
{
    int in = -1;
    int feed = -1;
    if (options.input_through_pipe) {
        int ends[2];
        if (pipe(ends) != 0) {
            throw std::runtime_error("cannot make a pipe");
        }
        in = ends[0];
        feed = ends[1];
        // The child must not keep the pipe's write end, or it would never see the end of its own
        // standard input.
        fcntl(feed, F_SETFD, FD_CLOEXEC);
    } else {
        in = temp_fd();
        if (write(in, options.input.data(), options.input.size()) !=
            static_cast<ssize_t>(options.input.size())) {
            throw std::runtime_error("cannot write input");
        }
        // The child inherits the offset, so it must be set back to the start of the input.
        lseek(in, 0, SEEK_SET);
    }
    int out = temp_fd();
    // Standard error a terminal or a pipe, read from `tty.master` once the
    // child alone holds the other side; else a file.
    terminal tty;
    if (options.stderr_terminal) {
        tty = open_terminal();
    } else if (options.stderr_through_pipe) {
        int ends[2];
        if (pipe(ends) != 0) {
            throw std::runtime_error("cannot make a pipe");
        }
        tty = {ends[0], ends[1]};
        fcntl(ends[0], F_SETFD, FD_CLOEXEC);
        fcntl(ends[1], F_SETFD, FD_CLOEXEC);
    }
    int err = tty.other >= 0 ? tty.other : temp_fd();
    run_result result;
    pid_t pid = spawn(args, options, in, out, err);
    if (tty.other >= 0) {
        // While the parent held this side too, drain would never see its end. Setting err to -1
        // then records that the text comes from drain and not from a file.
        close(tty.other);
        err = -1;
    }
    if (feed >= 0) {
        // The program may stop reading early; a broken pipe is no test failure.
        std::signal(SIGPIPE, SIG_IGN);
        for (std::size_t at = 0; at < options.input.size();) {
            // With SIGPIPE ignored, a write to a closed pipe returns -1 and ends the loop. A short
            // write just moves at forward.
            ssize_t n = write(feed, options.input.data() + at, options.input.size() - at);
            if (n <= 0) {
                break;
            }
            at += static_cast<std::size_t>(n);
        }
        close(feed);
    }
    if (tty.master >= 0) {
        // Drained before waiting: a child blocked on a full pipe or terminal would never exit.
        result.err = drain(tty.master);
        close(tty.master);
    }
    if (options.seconds == -1) {
        result.status = wait_sitecard(pid);
    } else if ((result.status = wait_sitecard_for(pid, options.seconds)) == -1) {
        kill(pid, SIGKILL);
        // Reaps the killed child and drops its 137, so the status stays -1.
        wait_sitecard(pid);
    }
    // Read after the wait, when the program has finished writing.
    result.out = read_fd(out);
    if (err >= 0) {
        result.err = read_fd(err);
        close(err);
    }
    close(in);
    close(out);
    return result;
}

std::string unpacked_archive()
{
    const std::string packed =
        std::string(SITECARD_CORPUS_DIR) + "/comp-mail-maps-1987-1992.stream.xz";
    const std::string unpacked = std::string(SITECARD_TEST_SCRATCH) + "/archive.stream";
    // The final name appears only through the rename below, after xz has succeeded, so a readable
    // file here is complete.
    if (access(unpacked.c_str(), R_OK) == 0) {
        return unpacked;
    }
    // find_on_path gives back the bare command when it finds nothing, which is how a missing xz is
    // recognized.
    if (access(packed.c_str(), R_OK) != 0 || find_on_path("xz") == "xz") {
        return {};
    }
    std::filesystem::create_directories(SITECARD_TEST_SCRATCH);
    const std::string part = unpacked + "." + std::to_string(getpid());
    const std::string command = "xz -dc '" + packed + "' > '" + part + "'";
    // Either failure removes the partial file and throws, unlike an absent archive, which gives an
    // empty string.
    if (std::system(command.c_str()) != 0 || std::rename(part.c_str(), unpacked.c_str()) != 0) {
        std::remove(part.c_str());
        throw std::runtime_error("cannot unpack " + packed);
    }
    return unpacked;
}
