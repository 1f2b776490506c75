#include "output.h"

#include "diagnostics.h"

#include <cerrno>
#include <cstdio>

namespace {

int output_error = 0;

} // namespace

void output_failed()
{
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
        // A failure no write of ours saw has no reason of its own to give.
        errno = output_error != 0 ? output_error : EIO;
        fatal_errno();
    }
}

void flush_output()
{
    if (std::fflush(stdout) != 0) {
        output_failed();
    }
    check_output();
}
