#include "index_builder.h"

#include "common.h"
#include "file_replacement.h"
#include "map_scanner.h"
#include "operand_scan.h"
#include "sort_command.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Descriptors 0 to 2 that the caller closed would otherwise be taken by the
// index's own files, and messages would land in them.
void open_standard_descriptors()
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd) {
            fatal_errno("/dev/null");
        }
    }
}

// The index lines on their way to the sort command, gathered into large writes;
// messages go straight to standard error.
class sort_input final : public scan_output {
  public:
    explicit sort_input(sort_command &sort) : sort_(sort), buffer_(new char[size]) {}
    ~sort_input() override = default;
    sort_input(const sort_input &) = delete;
    sort_input &operator=(const sort_input &) = delete;

    void index_line(std::string_view line) override
    {
        if (line.size() > size - used_) {
            flush();
            if (line.size() > size) {
                write_all(line.data(), line.size());
                return;
            }
        }
        std::memcpy(buffer_.get() + used_, line.data(), line.size());
        used_ += line.size();
    }
    void message(std::string_view line) override
    {
        std::fwrite(line.data(), 1, line.size(), stderr);
    }
    void flush()
    {
        write_all(buffer_.get(), used_);
        used_ = 0;
    }
    std::size_t written() const { return written_; }

  private:
    static constexpr std::size_t size = 1 << 20;

    void write_all(const char *bytes, std::size_t length)
    {
        while (length > 0) {
            ssize_t done = write(sort_.input(), bytes, length);
            if (done < 0 && errno == EINTR) {
                continue;
            }
            if (done < 0) {
                sort_.input_failed(errno);
            }
            bytes += done;
            length -= static_cast<std::size_t>(done);
            written_ += static_cast<std::size_t>(done);
        }
    }

    sort_command &sort_;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    std::size_t written_ = 0;
};

} // namespace

void build_index(const char *index_path, std::span<char *const> operands)
{
    open_standard_descriptors();
    file_replacement index(index_path);
    // Writes that fail are reported where they happen, not ended by a signal:
    // a sort command gone away, or a file size limit reached.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);

    sort_command sort(index.fd(), index_path);
    sort_input lines(sort);
    scan_totals totals = scan_operands(operands, lines);
    // Not one map could be read: each has been reported already.
    if (!totals.any_input) {
        fatal("no map file could be read; index not replaced");
    }
    if (totals.lines == 0) {
        fatal("no site names found; index not replaced");
    }
    lines.flush();
    sort.finish();
    struct stat sorted;
    if (fstat(index.fd(), &sorted) != 0) {
        fatal_errno(index_path);
    }
    if (static_cast<std::size_t>(sorted.st_size) != lines.written()) {
        fatal("sort: wrote %jd of %zu bytes; index not replaced",
              static_cast<std::intmax_t>(sorted.st_size), lines.written());
    }
    index.install();
    exit_program(0);
}
