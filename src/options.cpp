#include "options.h"

#include <cstring>
#include <unistd.h>

namespace {

// Where getopt is: inside argument `element` at `at`, or between arguments
// when `element` is -1. Followed here, since getopt does not tell.
int element = -1;
int at = 0;

bool is_option_argument(const char *argument)
{
    return argument[0] == '-' && argument[1] != '\0';
}

} // namespace

int next_option(int argc, char *const argv[], const char *options)
{
    if (element < 0) {
        // A getopt that permutes passes over operands to the next option; one
        // that does not stops at the operand, and then nothing is reported.
        int next = optind;
        while (next < argc && !is_option_argument(argv[next])) {
            next++;
        }
        if (next < argc && argv[next][1] == '-' && argv[next][2] != '\0') {
            int reports = opterr;
            opterr = 0;
            int option = getopt(argc, argv, options);
            opterr = reports;
            if (option == -1) {
                return -1;
            }
            optarg = argv[next];
            return '-';
        }
        element = next;
        at = 1;
    }
    int option = getopt(argc, argv, options);
    if (option == -1 || option == '?' || option == ':') {
        element = -1;
        return option;
    }
    const char *letter = std::strchr(options, option);
    bool takes_argument = letter != nullptr && letter[1] == ':';
    if (takes_argument || argv[element][at + 1] == '\0') {
        element = -1;
    } else {
        at++;
    }
    return option;
}
