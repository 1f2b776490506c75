// Map files and indexes read a line at a time, in the manner of fgets: every
// reader of line-oriented text in the program goes through this one.
#ifndef SITECARD_LINE_READER_H
#define SITECARD_LINE_READER_H

#include <cstddef>
#include <limits>
#include <memory>
#include <string_view>
#include <sys/types.h>

// The most a line reader hands out at once: a longer line comes in pieces of
// this many bytes, and every buffer that holds a line follows from it.
inline constexpr std::size_t line_max = 8192;

// Whether `piece`, as next() hands it out, is a whole line: through its
// newline, or the input's last line, shorter than a piece of a longer one.
inline bool is_whole_line(std::string_view piece)
{
    return !piece.empty() && (piece.back() == '\n' || piece.size() < line_max);
}

class line_reader {
  public:
    // Reads `fd`, which it does not own, through a buffer of `buffer_size`
    // bytes (at least line_max). `positioned`: by pread() from position 0 or
    // where seek() puts it, never past `limit`, so that what the file grows by
    // meanwhile (a lookup's own output appended to it) is not read; else by
    // read() from the descriptor's own position, as a pipe must be read.
    line_reader(int fd, std::size_t buffer_size, bool positioned,
                off_t limit = std::numeric_limits<off_t>::max());

    // The next line through its newline, or line_max bytes of a longer one;
    // every byte counts, NULs included. Empty at the end of the input, and after
    // a read that failed (see error()). Good until the next call. `most` cuts
    // pieces shorter, as a smaller buffer would.
    std::string_view next(std::size_t most = line_max);

    // As next(), but every whole line the buffer holds from there on, at
    // least one, in one piece: for a reader that goes through many short
    // lines. A piece that does not end in a newline is what next() would
    // have handed out.
    std::string_view next_lines();

    // Positioned readers only: the next line starts at `position`. Within what
    // the buffer holds, no read is made.
    void seek(off_t position);
    // The input's position of the next byte next() hands out.
    off_t position() const { return base_ + static_cast<off_t>(start_); }

    // The errno of a read that failed, or 0.
    int error() const { return error_; }
    // Whether a positioned read met the end of the file before `limit`: the
    // file was cut short after the reader was given its size.
    bool cut_short() const { return cut_short_; }

  private:
    void refill();

    int fd_;
    std::size_t size_;
    bool positioned_;
    off_t limit_;
    std::unique_ptr<char[]> buffer_; // on the heap: a small stack must not end a run
    off_t base_ = 0;                 // the input's position of buffer_[0]
    std::size_t start_ = 0;          // the next byte to hand out
    std::size_t end_ = 0;            // the end of what the buffer holds
    bool at_end_ = false;            // nothing more to read, or a read failed
    int error_ = 0;
    bool cut_short_ = false;
};

#endif
