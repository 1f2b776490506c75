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

    // Opens the file at `path` and maps it. False, with errno set, when it
    // cannot be opened or is not a regular file (EISDIR for a directory,
    // ESPIPE for anything else); a FIFO is refused without waiting for a
    // writer. A regular file that cannot be mapped (memory exhausted) ends the
    // run with a message naming `path`, and so does one that shrinks while it
    // is mapped, instead of a crash; `path` must outlive the process.
    bool open(const char *path);

    std::string_view text() const { return {data_, size_}; }

  private:
    const char *data_ = nullptr;
    std::size_t size_ = 0;
};

// Runs `body`, which reads mapped files, and returns null. When a mapped file
// shrinks under it, `body` is left where it stands, its frames not unwound,
// and the file's name is returned, so that the caller can flush what `body`
// printed before it reports; the caller then ends the run at once (_exit), as
// nothing of `body` may be used or unwound.
const char *read_mapped(const std::function<void()> &body);

// What is said of such a file, after its name.
inline constexpr char shrank_text[] = "the file shrank while it was read";

#endif
