// What every part of sitecard shares: the program name that prefixes its
// messages, the ways a run ends, and owners for what the C library hands out.
#ifndef SITECARD_COMMON_H
#define SITECARD_COMMON_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <unistd.h>

// Last component of argv[0], set once by main; the prefix of every message.
inline const char *progname = "sitecard";

// Ends the process with this status. The program defines it as exit(); the tests
// and fuzz targets define it to unwind instead, so that paths which end a run can
// be exercised inside one process.
[[noreturn]] void exit_program(int status);

// Reports errno as "sitecard: OBJECT: reason", or "sitecard: reason" without an
// object, and ends the run with status 1.
[[noreturn]] void fatal_error(const char *object = nullptr);

// Reports a fatal condition in the program's own words, "sitecard: " and the
// formatted text and a newline, and ends the run with status 1.
[[noreturn, gnu::format(printf, 1, 2)]] void fatal(const char *format, ...);

// The system's text for an error number.
const char *error_text(int error);

// Standard output. What a run prints goes through these, which keep the errno
// of the first write that fails, taken as it fails: by the time the run checks
// its output, a map file that could not be opened has set errno to its own
// reason.
void write_output(std::string_view text);
void write_output(char c);
// Records errno as standard output's failure unless one is recorded already,
// for a write made otherwise (printf) that failed.
void output_failed();
// When a write to standard output has failed, reports the first failure's
// reason and ends the run with status 1.
void check_output();
// Flushes standard output, then checks it.
void flush_output();

// Owners for what the C library hands out.
struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};
struct file_closer {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using malloc_ptr = std::unique_ptr<char, free_deleter>;
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Closes a descriptor when it goes out of scope.
class fd_owner {
  public:
    explicit fd_owner(int fd) : fd_(fd) {}
    ~fd_owner()
    {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    fd_owner(const fd_owner &) = delete;
    fd_owner &operator=(const fd_owner &) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// malloc that reports exhaustion and ends the run.
malloc_ptr allocate(std::size_t size);

// A terminated copy of the text.
malloc_ptr copy_text(std::string_view text);

#endif
