#include "program_exit.h"

#include "common.h"

void exit_program(int status)
{
    throw program_exit{status};
}
