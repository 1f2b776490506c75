// Standard output, checked. The first failed write's errno is kept as it
// fails: by the time the run checks, errno may hold a map file's reason.
#ifndef SITECARD_OUTPUT_H
#define SITECARD_OUTPUT_H

#include <string_view>

void write_output(std::string_view text);
void write_output(char c);
// Records errno as standard output's failure unless one is recorded already,
// for a write made otherwise (printf) that failed.
void output_failed();
// After a failed write, reports the first failure's reason and ends the run.
void check_output();
// Flushes standard output, then checks it.
void flush_output();

#endif
