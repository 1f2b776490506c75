#include "diagnostics.h"

#include "output.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

std::string format_line(bool named, const char *format, va_list args)
{
    va_list again;
    va_copy(again, args);
    int length = std::vsnprintf(nullptr, 0, format, args);
    std::string line = named ? std::string(progname) + ": " : std::string();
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

// Standard output is flushed first, so that under 2>&1 a message follows what
// was printed before it; one write keeps runs side by side from mixing lines.
void write_line(const std::string &line)
{
    if (std::fflush(stdout) != 0) {
        output_failed();
    }
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void write_line(bool named, const char *format, va_list args)
{
    write_line(format_line(named, format, args));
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
    const char *reason = error_text(errno);
    if (object != nullptr) {
        write_line(std::string(progname) + ": " + object + ": " + reason + "\n");
    } else {
        write_line(std::string(progname) + ": " + reason + "\n");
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
    std::string line = format_line(true, format, args);
    va_end(args);
    return line;
}

const char *error_text(int error)
{
    static char buffer[128];
    return strerror_result(strerror_r(error, buffer, sizeof buffer), buffer);
}
