#include "mapped_file.h"

#include "common.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file being read when a SIGBUS arrives: it has shrunk under the mapping.
const char *mapped_name = nullptr;

void report_shrunk(int)
{
    static const char text[] = ": the file shrank while it was read\n";
    // Only async-signal-safe calls here.
    if (write(STDERR_FILENO, progname, std::strlen(progname)) < 0 ||
        write(STDERR_FILENO, ": ", 2) < 0 ||
        write(STDERR_FILENO, mapped_name, std::strlen(mapped_name)) < 0 ||
        write(STDERR_FILENO, text, sizeof text - 1) < 0) {
        _exit(1);
    }
    _exit(1);
}

} // namespace

mapped_file::~mapped_file()
{
    if (size_ != 0) {
        munmap(const_cast<char *>(data_), size_);
    }
}

bool mapped_file::map(int fd, const char *name)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int error = errno;
        close(fd);
        errno = error;
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        errno = S_ISDIR(st.st_mode) ? EISDIR : ESPIPE;
        return false;
    }
    // On a 32-bit system an index may be larger than memory can address; cut
    // short, it would be searched wrongly.
    if (static_cast<std::uintmax_t>(st.st_size) > std::numeric_limits<std::size_t>::max()) {
        close(fd);
        errno = EFBIG;
        return false;
    }
    // An empty file has nothing to map; its text is empty.
    void *data = st.st_size == 0 ? nullptr
                                 : mmap(nullptr, static_cast<std::size_t>(st.st_size),
                                        PROT_READ, MAP_SHARED, fd, 0);
    int error = errno;
    close(fd);
    if (data == MAP_FAILED) {
        errno = error;
        return false;
    }
    if (data != nullptr) {
        data_ = static_cast<const char *>(data);
        size_ = static_cast<std::size_t>(st.st_size);
        mapped_name = name;
        struct sigaction action = {};
        action.sa_handler = report_shrunk;
        sigaction(SIGBUS, &action, nullptr);
    }
    return true;
}
