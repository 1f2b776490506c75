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
// Writes out what is buffered, a failure recorded as any other.
void flush_output();
// The reason of standard output's first failure (EIO for one no write of ours
// saw), or 0.
int output_error();

#endif
