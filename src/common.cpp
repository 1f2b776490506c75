/*
 * Reports errors on standard error under progname, tracks failed writes to standard output, and
 * hands out malloc memory that callers need not test for null. The write functions return nothing
 * and let the run go on: the first errno is kept in output_error, and check_output later makes it
 * a fatal message. flush_output therefore belongs after the last write.
 */
#include "common.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>

void fatal_error(const char *object)
{
    if (object != nullptr) {
        std::fprintf(stderr, "%s: %s: %s\n", progname, object, error_text(errno));
    } else {
        std::perror(progname);
    }
    exit_program(1);
}

void fatal(const char *format, ...)
{
    std::fprintf(stderr, "%s: ", progname);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    exit_program(1);
}

namespace {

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

const char *error_text(int error)
{
    static char buffer[128];
    // The text may lie in the static buffer, which the next call overwrites.
    return strerror_result(strerror_r(error, buffer, sizeof buffer), buffer);
}

namespace {

// The errno of standard output's first failed write, or 0.
int output_error = 0;

} // namespace

void output_failed()
{
    // Later failures may set another errno; the first one is kept.
    if (output_error == 0) {
        output_error = errno;
    }
}

void write_output(std::string_view text)
{
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size()) {
        output_failed();
    }
}

void write_output(char c)
{
    if (std::putchar(static_cast<unsigned char>(c)) == EOF) {
        output_failed();
    }
}

void check_output()
{
    if (std::ferror(stdout)) {
        if (output_error != 0) {
            // Calls since the failed write may have changed errno, which fatal_error reads.
            errno = output_error;
        }
        fatal_error();
    }
}

void flush_output()
{
    // Buffered bytes may fail only now, so the check follows the flush.
    if (std::fflush(stdout) != 0) {
        output_failed();
    }
    check_output();
}

malloc_ptr allocate(std::size_t size)
{
    malloc_ptr memory(static_cast<char *>(std::malloc(size)));
    if (!memory) {
        fatal_error();
    }
    return memory;
}

malloc_ptr copy_text(std::string_view text)
{
    malloc_ptr owner = allocate(text.size() + 1);
    char *copy = owner.get();
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    return owner;
}
