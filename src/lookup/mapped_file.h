// A file mapped into memory for reading, for as long as its owner lives.
#ifndef SITECARD_MAPPED_FILE_H
#define SITECARD_MAPPED_FILE_H

#include <functional>
#include <string_view>

class mapped_file {
  public:
    mapped_file() = default;
    ~mapped_file();
    mapped_file(const mapped_file &) = delete;
    mapped_file &operator=(const mapped_file &) = delete;

    // Maps the file at `path`, which must outlive the process. False, with errno
    // set, as open_regular_file() fails. A file that cannot be mapped ends the
    // run naming `path`, and so does one that shrinks while mapped, not a crash.
    bool open(const char *path);

    std::string_view text() const { return {data_, size_}; }

  private:
    const char *data_ = nullptr;
    std::size_t size_ = 0;
};

// Runs `body`, which reads mapped files, and returns null. When a mapped file
// shrinks under it, `body` is abandoned, its frames not unwound, and the file's
// name returned: the caller flushes what `body` printed, reports, and ends the
// run at once (_exit), as nothing of `body` may be used or unwound.
const char *read_mapped(const std::function<void()> &body);

// What is said of such a file, after its name.
inline constexpr char shrank_text[] = "the file shrank while it was read";

#endif
