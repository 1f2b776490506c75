// Line numbers for -w.
#ifndef SITECARD_NEWLINE_COUNTS_H
#define SITECARD_NEWLINE_COUNTS_H

#include "file_reader.h"

#include <span>
#include <sys/types.h>
#include <vector>

// The newlines before positions of one file. However many positions are asked
// for, in whatever order, the file is read through once: a position past those
// counted is counted forward from the furthest, and one before it from the
// checkpoint at or before it, by one read of less than checkpoint_span bytes.
class newline_counts {
  public:
    static constexpr off_t checkpoint_span = 4096;

    // The newlines of `file` before `position` (all of them past its end), read
    // through `block` of at least checkpoint_span bytes; -1 when a read fails.
    off_t before(file_reader &file, off_t position, std::span<char> block);

  private:
    // [k]: the newlines before k * checkpoint_span, up to counted_.
    std::vector<off_t> checkpoints_{0};
    off_t counted_ = 0;  // the furthest position counted
    off_t newlines_ = 0; // the newlines before it
};

#endif
