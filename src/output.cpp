/*
 * Passes text to stdout through stdio and keeps the errno of the first failure, so that one check
 * at the end can report it.
 */
#include "output.h"

#include <cerrno>
#include <cstdio>

namespace {

int first_error = 0;

} // namespace

void output_failed()
{
    if (first_error == 0) {
        first_error = errno;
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

void flush_output()
{
    if (std::fflush(stdout) != 0) {
        output_failed();
    }
}

int output_error()
{
    // The stream's own flag decides: an errno recorded while it is clear is not reported.
    if (!std::ferror(stdout)) {
        return 0;
    }
    return first_error != 0 ? first_error : EIO;
}
