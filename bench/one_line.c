/* The floor that process start-up sets: print one line and exit. */
#include <stdio.h>

int main(void)
{
    return puts("System name:     floor") == EOF;
}
