// Messages on standard error with err(3)'s names and meanings: the program's
// name, ": ", the text, and for err and errc ": " and the reason for errno or
// the error number given. The err forms end the run with status 1.
// A null format leaves only the reason, as err(3)'s does.
#ifndef SITECARD_DIAGNOSTICS_H
#define SITECARD_DIAGNOSTICS_H

#include <string>

// Last component of argv[0], set once by parse_command_line; the prefix of every
// message.
inline const char *progname = "sitecard";

// Ends the run: exit() in the program. The tests and fuzz targets unwind
// instead, so that a path that ends the run can be exercised in one process.
[[noreturn]] void exit_program(int status);

[[noreturn, gnu::format(printf, 1, 2)]] void err(const char *format, ...);
[[noreturn, gnu::format(printf, 2, 3)]] void errc(int error, const char *format, ...);
[[noreturn, gnu::format(printf, 1, 2)]] void errx(const char *format, ...);
[[gnu::format(printf, 1, 2)]] void warnx(const char *format, ...);

// A line without the program's name before it.
[[gnu::format(printf, 1, 2)]] void report(const char *format, ...);

// The line warnx() would write, for output that gathers messages.
[[gnu::format(printf, 1, 2)]] std::string warning_line(const char *format, ...);

// The system's text for an error number, good until the next call.
const char *error_text(int error);

#endif
