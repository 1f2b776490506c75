#include "diagnostics.h"

#include "output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

constexpr int no_reason = 0;

// `named`: with the program's name first; `error`: the reason to end with, or
// no_reason.
std::string format_line(bool named, int error, const char *format, va_list args)
{
    std::string line = named ? std::string(progname) + ": " : std::string();
    if (format != nullptr) {
        va_list again;
        va_copy(again, args);
        int length = std::vsnprintf(nullptr, 0, format, args);
        if (length < 0) {
            line += '?';
        } else {
            std::size_t prefix = line.size();
            line.resize(prefix + static_cast<std::size_t>(length) + 1);
            std::vsnprintf(line.data() + prefix, static_cast<std::size_t>(length) + 1, format,
                           again);
            line.pop_back();
        }
        va_end(again);
        if (error != no_reason) {
            line += ": ";
        }
    }
    if (error != no_reason) {
        line += error_text(error);
    }
    return line += '\n';
}

// Standard output is flushed first, so that under 2>&1 a message follows what
// was printed before it; one write keeps runs side by side from mixing lines.
void write_line(bool named, int error, const char *format, va_list args)
{
    std::string line = format_line(named, error, format, args);
    flush_output();
    std::fwrite(line.data(), 1, line.size(), stderr);
}

// strerror_r is the XSI one or the GNU one that returns its text, whichever the
// C library declares; overloading takes either result.
[[maybe_unused]] const char *strerror_result(int status, const char *buffer)
{
    return status == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char *strerror_result(const char *text, const char *)
{
    return text;
}

} // namespace

// What every form does with its arguments: one line, formatted. A macro, since
// va_start and va_end must stand in the variadic function itself.
#define SITECARD_WRITE_LINE(named, error)                                                      \
    do {                                                                                       \
        va_list args;                                                                          \
        va_start(args, format);                                                                \
        write_line(named, error, format, args);                                                \
        va_end(args);                                                                          \
    } while (false)

void err(const char *format, ...)
{
    SITECARD_WRITE_LINE(true, errno);
    exit_program(1);
}

void errc(int error, const char *format, ...)
{
    SITECARD_WRITE_LINE(true, error);
    exit_program(1);
}

void errx(const char *format, ...)
{
    SITECARD_WRITE_LINE(true, no_reason);
    exit_program(1);
}

void warnx(const char *format, ...)
{
    SITECARD_WRITE_LINE(true, no_reason);
}

void report(const char *format, ...)
{
    SITECARD_WRITE_LINE(false, no_reason);
}

std::string warning_line(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string line = format_line(true, no_reason, format, args);
    va_end(args);
    return line;
}

const char *error_text(int error)
{
    static char buffer[128];
    return strerror_result(strerror_r(error, buffer, sizeof buffer), buffer);
}
