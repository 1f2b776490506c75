// The scan of the map inputs given to -i: several at a time, reported as a scan
// of one after another would be.
#ifndef SITECARD_OPERAND_SCAN_H
#define SITECARD_OPERAND_SCAN_H

#include <cstddef>
#include <cstdio>
#include <span>

struct scan_totals {
    bool any_input = false; // at least one input was opened and read
    std::size_t lines = 0;  // index lines written
};

// Scans the map inputs that the operands name ("-" for standard input, taken
// once) and writes their index lines to `index_lines` in operand order. Inputs
// that cannot be opened, directories, and inputs whose names the index cannot
// hold are reported and skipped. Messages come in operand order, and the first
// input in that order whose scan fails ends the run, exactly as if they were
// scanned one by one: no later input is started.
//
// Regular files are scanned side by side by worker threads; standard input,
// FIFOs, devices and whatever else might block are read by the caller's thread
// in their turn. The workers hold at most scan_memory_limit bytes of index lines
// and messages that have not been written yet.
scan_totals scan_operands(std::span<char *const> operands, std::FILE *index_lines);

inline constexpr std::size_t scan_memory_limit = 64 << 20;

#endif
