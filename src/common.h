// What every part of sitecard shares: the program name that prefixes its
// messages, the ways a run ends, and owners for what the C library hands out.
#ifndef SITECARD_COMMON_H
#define SITECARD_COMMON_H

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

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

// The system's text for an error number, safe to call from any thread.
const char *error_text(int error);

// Owners for what the C library hands out.
struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};
struct file_closer {
    void operator()(std::FILE *f) const { std::fclose(f); }
};
using malloc_ptr = std::unique_ptr<char, free_deleter>;
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// malloc that reports exhaustion and ends the run.
char *allocate(std::size_t size);

// A terminated copy of the text, in memory from allocate().
char *copy_text(std::string_view text);

// "dir/name" in memory from allocate().
char *join_path(std::string_view dir, std::string_view name);

#endif
