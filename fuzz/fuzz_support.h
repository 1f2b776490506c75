// What the fuzz targets share: files holding the input, and output sent nowhere.
// The program's ending paths throw program_exit here, as in the tests.
#ifndef SITECARD_FUZZ_SUPPORT_H
#define SITECARD_FUZZ_SUPPORT_H

#include "program_exit.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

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
