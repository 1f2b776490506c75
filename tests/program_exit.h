// What exit_program throws in the tests and fuzz targets instead of ending the
// process, so that a path which ends a run can be exercised and its status seen.
#ifndef SITECARD_PROGRAM_EXIT_H
#define SITECARD_PROGRAM_EXIT_H

struct program_exit {
    int status;
};

#endif
