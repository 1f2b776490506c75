/*
 * Throws the status, so destructors between here and the catcher run.
 */
#include "program_exit.h"

#include "diagnostics.h"

void exit_program(int status)
{
    throw program_exit{status};
}
