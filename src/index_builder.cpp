#include "index_builder.h"

#include "common.h"

void build_index(const char *, char **, int)
{
    std::fprintf(stderr, "%s: index mode is not built yet\n", progname);
    exit_program(1);
}
