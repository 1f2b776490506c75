// What the fuzz targets share: the program's ending paths turned into an
// exception, and output sent nowhere.
#ifndef SITECARD_FUZZ_SUPPORT_H
#define SITECARD_FUZZ_SUPPORT_H

#include "common.h"

#include <cstdio>
#include <string_view>

struct program_exit {
    int status;
};

// Each target is one source file, which defines this once.
void exit_program(int status)
{
    throw program_exit{status};
}

// A real file holding `bytes`, read from its start: the program seeks and
// stats its inputs, which memory streams would not model.
inline std::FILE *file_with(std::string_view bytes)
{
    std::FILE *f = std::tmpfile();
    if (f == nullptr) {
        std::perror("tmpfile");
        std::abort();
    }
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

// Entries go to /dev/null; messages stay, for reproducing a finding, unless the
// run closes them (-close_fd_mask=2).
inline void silence_output()
{
    if (std::freopen("/dev/null", "w", stdout) == nullptr) {
        std::abort();
    }
}

#endif
