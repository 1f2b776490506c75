#include "diagnostics.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

void write_line(bool named, const char *format, va_list args)
{
    if (named) {
        std::fprintf(stderr, "%s: ", progname);
    }
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
}

// strerror_r is the XSI one or, where the C library prefers it, the GNU one that
// returns its text; whichever is declared, one of these takes its result.
[[maybe_unused]] const char *strerror_result(int status, const char *buffer)
{
    return status == 0 ? buffer : "Unknown error";
}
[[maybe_unused]] const char *strerror_result(const char *text, const char *)
{
    return text;
}

} // namespace

void fatal(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    write_line(true, format, args);
    va_end(args);
    exit_program(1);
}

void fatal_errno(const char *object)
{
    if (object != nullptr) {
        std::fprintf(stderr, "%s: %s: %s\n", progname, object, error_text(errno));
    } else {
        std::fprintf(stderr, "%s: %s\n", progname, error_text(errno));
    }
    exit_program(1);
}

void warn(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    write_line(true, format, args);
    va_end(args);
}

void report(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    write_line(false, format, args);
    va_end(args);
}

std::string warning_line(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string line = std::string(progname) + ": ";
    if (length < 0) {
        va_end(again);
        return line + "?\n";
    }
    std::size_t prefix = line.size();
    line.resize(prefix + static_cast<std::size_t>(length) + 1);
    std::vsnprintf(line.data() + prefix, static_cast<std::size_t>(length) + 1, format, again);
    va_end(again);
    line.back() = '\n';
    return line;
}

const char *error_text(int error)
{
    static char buffer[128];
    return strerror_result(strerror_r(error, buffer, sizeof buffer), buffer);
}
