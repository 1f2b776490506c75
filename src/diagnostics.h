// Messages on standard error, in the manner of err(3) and warn(3): the
// program's name, ": " and the text, a newline. The _errno forms end the text
// with ": " and errno's reason; the fatal forms end the run with status 1.
#ifndef SITECARD_DIAGNOSTICS_H
#define SITECARD_DIAGNOSTICS_H

#include <string>

// Last component of argv[0], set once by main; the prefix of every message.
inline const char *progname = "sitecard";

// Ends the run: exit() in the program. The tests and fuzz targets unwind
// instead, so that a path that ends the run can be exercised in one process.
[[noreturn]] void exit_program(int status);

[[noreturn, gnu::format(printf, 1, 2)]] void fatal(const char *format, ...);
// "sitecard: OBJECT: reason", or "sitecard: reason" without an object.
[[noreturn]] void fatal_errno(const char *object = nullptr);
[[gnu::format(printf, 1, 2)]] void warn(const char *format, ...);

// A line without the program's name before it.
[[gnu::format(printf, 1, 2)]] void report(const char *format, ...);

// The line warn() would write, for output that gathers messages.
[[gnu::format(printf, 1, 2)]] std::string warning_line(const char *format, ...);

// The system's text for an error number, good until the next call.
const char *error_text(int error);

#endif
