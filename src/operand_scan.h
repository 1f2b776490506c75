// The scan of the map inputs given to -i, one after another in the order given.
#ifndef SITECARD_OPERAND_SCAN_H
#define SITECARD_OPERAND_SCAN_H

#include <cstddef>
#include <span>
#include <sys/stat.h>

class scan_output;

struct scan_totals {
    bool any_input = false; // at least one input was opened and read
    std::size_t lines = 0;  // index lines written
};

// Scans the map inputs that the operands name ("-" for standard input, taken
// once), each to its end before the next is opened, and writes their index
// and link lines and messages to `output`. Inputs that cannot be opened,
// directories, and inputs whose names the index cannot hold are reported and
// skipped.
// Anything else that goes wrong ends the run at once: a failed scan, or an open
// refused for want of descriptors or memory, or an input that is one of the
// `rebuilt` files, which their replacements would take the place of.
scan_totals scan_operands(std::span<char *const> operands, scan_output &output,
                          std::span<const struct stat> rebuilt = {});

#endif
