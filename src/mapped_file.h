// A file mapped into memory for reading, for as long as its owner lives.
#ifndef SITECARD_MAPPED_FILE_H
#define SITECARD_MAPPED_FILE_H

#include <string_view>

class mapped_file {
  public:
    mapped_file() = default;
    ~mapped_file();
    mapped_file(const mapped_file &) = delete;
    mapped_file &operator=(const mapped_file &) = delete;

    // Maps the regular file open at `fd`, which it closes. False, with errno
    // set, when the file is not regular (EISDIR for a directory, ESPIPE for a
    // pipe or anything else that cannot seek) or cannot be mapped. A file that
    // shrinks while it is mapped ends the run with a message naming `name`,
    // instead of a crash; `name` must outlive the process.
    bool map(int fd, const char *name);

    std::string_view text() const { return {data_, size_}; }

  private:
    const char *data_ = nullptr;
    std::size_t size_ = 0;
};

#endif
