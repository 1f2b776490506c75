// Map files and indexes read a line at a time, in the manner of fgets: every
// reader of line-oriented text in the program goes through this one, but the
// rebuild's read-back of its sorted files, which compares keys in its blocks.
#ifndef SITECARD_LINE_READER_H
#define SITECARD_LINE_READER_H

#include <cstddef>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

// The longest line a reader hands out whole: next() hands out a longer one in
// pieces of this many bytes, and every buffer that holds a line follows from it.
inline constexpr std::size_t line_max = 8192;

// A line as next_line() hands it out.
struct input_line {
    // Through its newline; the input's last line may have none. Empty at the end.
    std::string_view text;
    // False for a line longer than line_max: `text` is its start, as much as
    // was asked for, and the rest of it has been passed over.
    bool whole = true;
    // Whether it ended in a newline, as every line but the input's last does.
    bool ended = false;
};

class line_reader {
  public:
    // Reads `fd`, which it does not own, through a buffer of `buffer_size`
    // bytes (at least line_max). `positioned`: by pread() of `buffer_size`
    // bytes at a time, from position 0 or where seek() puts it, never past
    // `limit`, so that what the file grows by meanwhile (a lookup's own output
    // appended to it) is not read; else by read() from the descriptor's own
    // position, as a pipe must be read. Given `path`, a read that fails, or a
    // positioned one that meets the end of the file before `limit`, ends the
    // run there, naming it, so that no caller need ask; without one it only
    // ends the input, as for a reader that must not end the run, and
    // error() and failed() tell.
    line_reader(int fd, std::size_t buffer_size, bool positioned,
                off_t limit = std::numeric_limits<off_t>::max(), const char *path = nullptr);

    // The next line, or of a longer one its first `most` bytes (at least
    // line_max), the rest passed over; every byte counts, NULs included. Empty
    // at the end of the input, and after a read that failed (see failed()).
    // Good until the next call.
    input_line next_line(std::size_t most = line_max);

    // As next_line(), but a longer line comes in pieces of line_max bytes, as
    // fgets would read it: for a reader that takes such pieces for lines.
    std::string_view next();
    // The piece next() would hand out, left where it is; skip() passes over
    // as much of it as was taken.
    std::string_view peek();
    void skip(std::size_t bytes);

    // As next(), but every whole line the buffer holds from there on, at
    // least one, in one piece: for a reader that goes through many short
    // lines. A piece that does not end in a newline is what next() would
    // have handed out.
    std::string_view next_lines();

    // Positioned readers only: the next line starts at `position`. Within what
    // the buffer holds, no read is made; past it, reads bring `expected` bytes
    // when given, as many as the caller needs there, until the next such seek.
    void seek(off_t position, std::size_t expected = 0);
    // Positioned readers only: puts the reader at the first line start at or
    // after `at` (the end of the input, or of what a failed read left, is
    // one), passing over the rest of the line that `at - 1` is in, up to
    // `limit` at most; returns where it is. `expected` as seek() takes it. A
    // limit a piece past `at - 1` makes a long line's pieces lines, as -H's
    // directive search reads them; without one, as the index search and
    // -n -H's search for name lines read them, only whole lines are.
    off_t line_start_from(off_t at, off_t limit = std::numeric_limits<off_t>::max(),
                          std::size_t expected = 0);
    // As seek(), but read again at once, from `position`.
    void reread(off_t position);
    // The input's position of the next byte next() hands out.
    off_t position() const { return base_ + static_cast<off_t>(start_); }

    // The errno of a read that failed, or 0.
    int error() const { return error_; }
    // Whether a read failed, or a positioned one met the end of the file
    // before `limit`: the file was cut short after the reader was given its size.
    bool failed() const { return error_ != 0 || cut_short_; }

  private:
    void refill();
    // A read failed, or met the end before `limit`: the run ends when a path
    // was given.
    void fail(int error);
    // Passes over the rest of the line, a buffer at a time whatever its
    // length, or up to `limit`: whether it passed a newline.
    bool pass_line(off_t limit);

    int fd_;
    std::size_t size_;
    std::size_t block_;     // what a positioned read brings
    std::size_t read_size_; // the same, or what the last seek() expected
    bool positioned_;
    off_t limit_;
    std::unique_ptr<char[]> buffer_; // on the heap: a small stack must not end a run
    off_t base_ = 0;                 // the input's position of buffer_[0]
    std::size_t start_ = 0;          // the next byte to hand out
    std::size_t end_ = 0;            // the end of what the buffer holds
    bool at_end_ = false;            // nothing more to read, or a read failed
    int error_ = 0;
    bool cut_short_ = false;
    std::string path_; // what a failed read names; empty when it ends only the input
    std::string long_; // a long line's start, kept while the rest is passed over
    // Input positions [from, end) that next_lines() found no newline in.
    off_t unbroken_from_ = 0;
    off_t unbroken_end_ = -1;
};

// Ends the run as a reader given `path` ends it at a failed read: for the
// caller of a reader without one, which has output to write out first.
[[noreturn]] void end_run_on_failed_read(const line_reader &reader, const char *path);

#endif
