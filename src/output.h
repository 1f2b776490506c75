// Standard output, checked: what a run prints goes through these, which keep
// the errno of the first write that fails, taken as it fails. By the time the
// run checks its output, a map file that could not be opened has set errno to
// its own reason.
#ifndef SITECARD_OUTPUT_H
#define SITECARD_OUTPUT_H

#include <string_view>

void write_output(std::string_view text);
void write_output(char c);
// Records errno as standard output's failure unless one is recorded already,
// for a write made otherwise (printf) that failed.
void output_failed();
// When a write to standard output has failed, reports the first failure's
// reason and ends the run with status 1.
void check_output();
// Flushes standard output, then checks it.
void flush_output();

#endif
