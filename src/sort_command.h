// The system's sort command, which puts the index lines in the order lookups
// search them.
#ifndef SITECARD_SORT_COMMAND_H
#define SITECARD_SORT_COMMAND_H

#include "common.h"

#include <cstdint>
#include <memory>
#include <string_view>
#include <sys/types.h>

// A sort command reading index lines from a pipe while the scan writes them,
// and writing them, sorted by their first field in byte order, to the file
// open at `out`: the new index at `index`. Lines of one name keep the order
// they were written in. No shell is involved: both files are handed over open,
// so that no name is reopened or quoted. However the run ends, no sort command
// is left running.
class sort_command {
  public:
    sort_command(int out, const char *index);
    ~sort_command();
    sort_command(const sort_command &) = delete;
    sort_command &operator=(const sort_command &) = delete;

    // One or more whole lines, newline included. A write that fails ends the
    // run: with the sort command's own end when it has gone away.
    void write(std::string_view lines);

    // Ends the input and waits for the sort command. Ends the run unless it
    // exited cleanly having written every line; one killed for the size of
    // what it wrote is reported as that write's failure.
    void finish();

  private:
    void flush();
    void write_all(std::string_view bytes);
    [[noreturn]] void input_failed(int error);
    void reap();

    int out_;
    const char *index_;
    fd_owner input_{-1};
    pid_t pid_ = -1;
    std::unique_ptr<char[]> buffer_;
    std::size_t used_ = 0;
    std::uint64_t written_ = 0;
};

// Stops the sort commands still running and waits for them; safe in a signal
// handler, for a run killed on its way.
void abandon_sorts();

#endif
