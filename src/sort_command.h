// The system's sort command, which puts the index lines in the order lookups
// search them.
#ifndef SITECARD_SORT_COMMAND_H
#define SITECARD_SORT_COMMAND_H

#include <sys/types.h>

// A sort command reading index lines from a pipe while the scan writes them,
// and writing them sorted by their first field, in byte order, to the file open
// at `out`, the new index at `index`. Lines of one name keep the order they were read in: the
// first map file given that names a site is the first of its lines. No shell is involved: both
// files are handed over open, so that no name is reopened or quoted. A run that ends before
// finish() leaves no sort command running.
class sort_command {
  public:
    sort_command(int out, const char *index);
    ~sort_command();
    sort_command(const sort_command &) = delete;
    sort_command &operator=(const sort_command &) = delete;

    // The writing end of the pipe.
    int input() const { return input_; }

    // Ends the input and waits for the sort command. Any outcome but a clean
    // exit ends the run; one killed for the size of what it wrote is reported
    // as that write's failure.
    void finish();

    // A write into the pipe failed with `error`: ends the run, with the sort
    // command's own end when it has gone away, else with the write's failure.
    [[noreturn]] void input_failed(int error);

  private:
    // Waits for the sort command and ends the run unless it exited cleanly.
    void reap();

    const char *index_;
    int out_;
    int input_ = -1;
    pid_t pid_ = -1;
};

#endif
