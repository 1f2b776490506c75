#include "mapped_file.h"

#include "diagnostics.h"
#include "fd_owner.h"
#include "regular_file.h"

#include <cerrno>
#include <csetjmp>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The file being read when a SIGBUS arrives in its mapping: it has shrunk.
const char *mapped_name = nullptr;
const char *mapped_data = nullptr;
std::size_t mapped_size = 0;

// Where the handler goes while read_mapped runs its body.
sigjmp_buf shrunk_jump;
volatile std::sig_atomic_t jump_set = 0;

void report_shrunk(int signal, siginfo_t *info, void *)
{
    // A SIGBUS sent by kill(), or a fault elsewhere, is no shrunk index.
    bool sent = info->si_code == SI_USER || info->si_code == SI_QUEUE;
#ifdef SI_TKILL
    sent = sent || info->si_code == SI_TKILL;
#endif
    const char *at = static_cast<const char *>(info->si_addr);
    if (sent || at < mapped_data || at >= mapped_data + mapped_size) {
        std::signal(signal, SIG_DFL);
        std::raise(signal);
        return;
    }
    // What the run printed is still in the stdio buffer, and flushing it here
    // would not be async-signal-safe: so back to read_mapped's caller. The
    // fault comes from a read of the mapping, by the program or by memchr,
    // memcmp or memcpy, which are async-signal-safe; stdio is never handed
    // mapped bytes, so the jump leaves it whole. Jumping over frames with
    // destructors is undefined in C++; those frames hold only heap memory,
    // and the run ends (_exit) without unwinding them.
    if (jump_set) {
        jump_set = 0;
        siglongjmp(shrunk_jump, 1);
    }
    // Only async-signal-safe calls here.
    if (write(STDERR_FILENO, progname, std::strlen(progname)) < 0 ||
        write(STDERR_FILENO, ": ", 2) < 0 ||
        write(STDERR_FILENO, mapped_name, std::strlen(mapped_name)) < 0 ||
        write(STDERR_FILENO, ": ", 2) < 0 ||
        write(STDERR_FILENO, shrank_text, sizeof shrank_text - 1) < 0 ||
        write(STDERR_FILENO, "\n", 1) < 0) {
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

bool mapped_file::open(const char *path)
{
    // The mapping outlives the descriptor.
    struct stat st;
    fd_owner fd(open_regular_file(path, &st));
    if (fd.get() < 0) {
        return false;
    }
    // On a 32-bit system an index may be larger than memory can address; cut
    // short, it would be searched wrongly.
    if (static_cast<std::uintmax_t>(st.st_size) > std::numeric_limits<std::size_t>::max()) {
        errc(EFBIG, "%s", path);
    }
    // mmap takes no empty length; an empty file's text is empty.
    if (st.st_size == 0) {
        return true;
    }
    void *data =
        mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_SHARED, fd.get(), 0);
    if (data == MAP_FAILED) {
        err("%s", path);
    }
    data_ = static_cast<const char *>(data);
    size_ = static_cast<std::size_t>(st.st_size);
    mapped_name = path;
    mapped_data = data_;
    mapped_size = size_;
    struct sigaction action = {};
    action.sa_sigaction = report_shrunk;
    action.sa_flags = SA_SIGINFO;
    sigaction(SIGBUS, &action, nullptr);
    return true;
}

const char *read_mapped(const std::function<void()> &body)
{
    // Nothing here changes between sigsetjmp and the jump back.
    if (sigsetjmp(shrunk_jump, 1) != 0) {
        return mapped_name;
    }
    jump_set = 1;
    try {
        body();
    } catch (...) {
        jump_set = 0;
        throw;
    }
    jump_set = 0;
    return nullptr;
}
