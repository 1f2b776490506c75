#include "options.h"

#include "diagnostics.h"

#include <cstring>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

// Each long option is shown to getopt as an argument of one option letter of
// its own, which no option string names, so that getopt alone decides where
// options end, what is an option's argument and what it permutes, and never
// walks the long option's letters.
constexpr char stand_in_letter = '\x01';

struct stand_in {
    char text[3] = {'-', stand_in_letter, '\0'};
    char *original = nullptr;
    bool met = false; // returned already, as an option or an option's argument
};

std::unique_ptr<stand_in[]> stand_ins;
int stand_in_count = -1; // -1 until argv is prepared
std::string letters;

bool is_long_option(const char *argument)
{
    return argument[0] == '-' && argument[1] == '-' && argument[2] != '\0';
}

void prepare(int argc, char **argv, const char *options)
{
    stand_in_count = 0;
    for (int i = 1; i < argc; i++) {
        stand_in_count += is_long_option(argv[i]) ? 1 : 0;
    }
    stand_ins = std::make_unique<stand_in[]>(static_cast<std::size_t>(stand_in_count));
    for (int i = 1, next = 0; i < argc; i++) {
        if (is_long_option(argv[i])) {
            stand_ins[next].original = argv[i];
            argv[i] = stand_ins[next].text;
            next++;
        }
    }
    letters = std::string(options) + stand_in_letter;
}

stand_in *stand_in_at(const char *argument)
{
    for (int i = 0; i < stand_in_count; i++) {
        if (argument == stand_ins[i].text) {
            return &stand_ins[i];
        }
    }
    return nullptr;
}

// The operands getopt leaves are the arguments as given.
void restore(int argc, char **argv)
{
    for (int i = 1; i < argc; i++) {
        if (stand_in *s = stand_in_at(argv[i])) {
            argv[i] = s->original;
        }
    }
}

} // namespace

int next_option(int argc, char **argv, const char *options)
{
    if (stand_in_count < 0) {
        prepare(argc, argv, options);
    }
    int option = getopt(argc, argv, letters.c_str());
    if (option == -1) {
        restore(argc, argv);
        return -1;
    }
    if (option == stand_in_letter) {
        // A stand-in is an argument of its own, passed once; the letter met
        // anywhere else was given as it is.
        stand_in *s = optind > 0 ? stand_in_at(argv[optind - 1]) : nullptr;
        if (s == nullptr || s->met) {
            warnx("invalid option -- '\\%03o'", static_cast<unsigned char>(stand_in_letter));
            return '?';
        }
        s->met = true;
        optarg = s->original;
        return '-';
    }
    if (optarg != nullptr) {
        if (stand_in *s = stand_in_at(optarg)) {
            s->met = true;
            optarg = s->original;
        }
    }
    return option;
}
