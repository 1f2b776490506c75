/*
 * Turns the argument vector into a command_line that says which task to run, on which index, and
 * with which options and operands. The program name is settled first because the messages print
 * it. A lone long option is tried next, then the option letters are gathered and judged together,
 * and last come the operands, the search pattern and the index path. Usage errors end the run on
 * the spot, so a returned value has passed these checks. The option reader hands over its results
 * through the globals optarg and optind, so operands can be taken only after its loop has
 * finished.
 */
#include "command_line.h"

#include "diagnostics.h"
#include "directories.h"
#include "options.h"
#include "output.h"
#include "path.h"
#include "shell_word.h"

#include <cstdio>
#include <cstring>

#ifndef SITECARD_VERSION
// Fallback for builds that do not define the macro; --version prints it.
#define SITECARD_VERSION "unknown"
#endif

namespace {

// Has no leading dot or slash, so without -d the index is looked for below config_dir.
constexpr const char *default_index_name = "sitecard";

// The usage lines ("dbmfile" among them) and status 255 (exit(-1)) are kept as
// they are because callers may rely on them; --help tells the real options.
[[noreturn]] void usage()
{
    report("usage: %s [-d dbmfile] -i mapfile ...", progname);
    report("usage: %s [-d dbmfile] [sitename ...]", progname);
    report("Try '%s --help' for more information.", progname);
    exit_program(-1);
}

// What is wrong, on a line before the usage lines.
[[noreturn]] void usage(const char *problem)
{
    warnx("%s", problem);
    usage();
}

void help()
{
    // The eight usage lines take one progname each, in order. After them the directory goes in as
    // a length and a pointer, the length cast because a printf precision must be an int. Adding a
    // usage line means adding an argument.
    int written = std::printf(
        "usage: %s [-afrw] [-d index] [sitename ...]\n"
        "       %s [-fw] [-d index] -n [sitename ...]\n"
        "       %s [-f] [-d index] -l [prefix ...]\n"
        "       %s [-f] [-d index] -H sitename ...\n"
        "       %s [-f] [-d index] -n -H sitename ...\n"
        "       %s [-fw] [-d index] -s pattern\n"
        "       %s [-d index] -C\n"
        "       %s [-p] [-d index] -i mapfile ...\n"
        "Prints what the UUCP maps say about each site, through a sorted site index.\n"
        "  -a         print every entry of each site, not only the first\n"
        "  -C         count the network year by year: sites, new and last seen sites,\n"
        "             entries and links of every entry, dated by its map file\n"
        "  -d index   use another index; a name not beginning with . or / is taken\n"
        "             in %.*s\n"
        "  -f         compare site names without regard to case\n"
        "  -H         print the history of each site: its entries by the map file\n"
        "             they were posted as, each version dated by its entries and\n"
        "             their files, and what it changed in lines, news links and links\n"
        "  -i         rebuild the index from the map files given (- for standard input)\n"
        "  -p         with -i, index each map file as it stands: file directives are\n"
        "             lines of it\n"
        "  -l         list the site names that begin with each prefix, or every name\n"
        "  -n         list sites whose connection or #U lines name each site, with the\n"
        "             cost they give; with -w, the map file and line of each; with -H,\n"
        "             who named each site when: a line per site, its first and last date\n"
        "  -r         print entries raw, as they stand in their map files\n"
        "  -s pattern print each line of every entry that the extended regular\n"
        "             expression matches, after the entry's site name and a tab;\n"
        "             with -w, a tab and the map file and line number after it\n"
        "  -w         print each entry's map file and line number before it\n"
        "  --json     print each entry, and each line of -l, -n, -H, -n -H, -s and -C,\n"
        "             as a JSON object, one a line (JSON Lines)\n"
        "  --help     print this help\n"
        "  --version  print the version\n",
        progname, progname, progname, progname, progname, progname, progname, progname,
        static_cast<int>(config_dir.size()), config_dir.data());
    if (written < 0) {
        output_failed();
    }
}

// Ends a run whose whole output is written, with the first write's failure if
// any.
[[noreturn]] void end_output()
{
    // Buffered text may fail to be written only at the flush, so the error is asked for after it;
    // asking earlier could end a failed run with status 0.
    flush_output();
    if (int error = output_error()) {
        errc(error, nullptr);
    }
    exit_program(0);
}

// getopt names the program by argv[0] in its own messages, so it is set there
// too; an empty name would leave messages without one.
void take_program_name(int argc, char **argv)
{
    // Static, because argv[0] and progname go on pointing at it after the return, and a writable
    // array because argv holds non-const pointers.
    static char default_name[] = "sitecard";
    if (argc > 0 && argv[0] != nullptr) {
        char *slash = std::strrchr(argv[0], '/');
        // "/usr/bin/sitecard" becomes "sitecard", while a name ending in a slash becomes empty and
        // gets the default. With no argv[0] at all, progname keeps the value it had.
        if (slash != nullptr) {
            argv[0] = slash + 1;
        }
        if (argv[0][0] == '\0') {
            argv[0] = default_name;
        }
        progname = argv[0];
    }
}

// Long options only as the sole argument; elsewhere a usage error, which
// names them whole.
void run_long_option(int argc, char **argv)
{
    // Two means the program name and one argument. With more, a long option is left to
    // read_options(), as is a lone word that matches neither test below.
    if (argc != 2) {
        return;
    }
    if (std::strcmp(argv[1], "--help") == 0) {
        help();
        end_output();
    }
    if (std::strcmp(argv[1], "--version") == 0) {
        if (std::printf("sitecard %s\n", SITECARD_VERSION) < 0) {
            output_failed();
        }
        end_output();
    }
}

// The modes the options ask for; one at most, entries without any.
struct modes {
    bool indexing = false; // -i
    bool listing = false;  // -l
    bool links = false;    // -n
    bool history = false;  // -H
    bool census = false;   // -C
    bool search = false;   // -s
    // The letter of the first mode given, and of the first given after it
    // that cannot go with it; -n with -H is a mode of its own.
    char first = '\0';
    char clash = '\0';
};

// Comparing with the first letter is enough: a later letter that passes is either the same one or
// the other half of -n with -H. For -l -n -H, first is l and clash is n, and H changes nothing
// more. Repeating a mode is allowed.
void give_mode(modes &given, char letter)
{
    auto links_or_history = [](char c) { return c == 'n' || c == 'H'; };
    if (given.first == '\0') {
        given.first = letter;
    } else if (given.clash == '\0' && letter != given.first &&
               !(links_or_history(letter) && links_or_history(given.first))) {
        given.clash = letter;
    }
}

task chosen_task(const modes &given)
{
    if (given.clash != '\0') {
        char problem[64];
        std::snprintf(problem, sizeof problem, "-%c and -%c cannot be given together",
                      given.first, given.clash);
        usage(problem);
    }
    // Clashes have ended the run by now, so at most one flag is set, or links and history
    // together. That pair is the only case where the order of these tests matters.
    return given.indexing  ? task::rebuild
           : given.listing ? task::listing
           : given.links   ? (given.history ? task::link_history : task::links)
           : given.history ? task::history
           : given.census  ? task::census
           : given.search  ? task::search
                           : task::entries;
}

// Every option letter is a case here and a line of help().
void read_options(int argc, char **argv, command_line &command)
{
    modes given;
    int option;
    while ((option = next_option(argc, argv, "aCfHilnprwd:s:")) != -1) {
        switch (option) {
        case 'a': command.lookup.every = true; break;
        case 'C': given.census = true; break;
        case 'f': command.lookup.fold_case = true; break;
        case 'H': given.history = true; break;
        case 'i': given.indexing = true; break;
        case 'l': given.listing = true; break;
        case 'n': given.links = true; break;
        case 'p': command.as_they_stand = true; break;
        case 'r': command.lookup.raw = true; break;
        case 's':
            // Kept as a pointer into argv, not a copy; when -s is repeated the last pattern
            // counts. The same holds for -d.
            command.search_text = optarg;
            given.search = true;
            break;
        case 'w': command.lookup.where = true; break;
        case 'd':
            command.index_operand = optarg;
            command.index_given = true;
            break;
        case '-':
            if (std::strcmp(optarg, "--json") == 0) {
                command.lookup.json = true;
                break;
            }
            // Given alone, these two have already ended the run in run_long_option(), so here
            // other arguments stand beside them.
            if (std::strcmp(optarg, "--help") == 0 || std::strcmp(optarg, "--version") == 0) {
                warnx("option '%s' must be given alone", optarg);
            } else {
                warnx("unrecognized option '%s'", optarg);
            }
            usage();
        default: usage();
        }
        // These are the letters that choose a task; a new mode letter must be added here too, or
        // its clashes go unnoticed.
        if (std::strchr("CHilns", option) != nullptr) {
            give_mode(given, static_cast<char>(option));
        }
    }
    command.what = chosen_task(given);
    // Checked after the loop, so -p -i and -i -p are treated alike.
    if (command.as_they_stand && command.what != task::rebuild) {
        usage("-p needs -i");
    }
    if (command.lookup.json && command.what == task::rebuild) {
        usage("--json is for lookups, not -i");
    }
}

} // namespace

command_line parse_command_line(int argc, char **argv)
{
    take_program_name(argc, argv);
    run_long_option(argc, argv);

    command_line command;
    // Set before the options are read, so that -d replaces it.
    command.index_operand = default_index_name;
    read_options(argc, argv, command);
    // A view into argv. The guard covers an empty argv, where optind exceeds argc and the negative
    // difference would turn into a huge size.
    command.operands = std::span<char *const>(argv + optind, argc > optind ? argc - optind : 0);
    if (command.what == task::census && !command.operands.empty()) {
        usage("-C takes no site names");
    }
    if (command.what == task::search) {
        if (!command.operands.empty()) {
            usage("-s takes no site names");
        }
        // Compiled once all options are read, so -f counts even after -s, and a bad pattern is
        // reported as a usage error before any index is opened.
        command.pattern = std::make_unique<line_pattern>();
        std::string reason;
        if (!command.pattern->compile(command.search_text, command.lookup.fold_case, reason)) {
            warnx("-s %s: %s", shell_word(command.search_text).c_str(), reason.c_str());
            usage();
        }
    }
    if (command.operands.empty()) {
        switch (command.what) {
        case task::rebuild: usage("-i needs map files");
        case task::history:
        case task::link_history: usage("-H needs site names");
        case task::listing:
        case task::census:
        case task::search: break;
        case task::entries:
        case task::links:
            // Only room is taken here; the bytes stay unset until the name is filled in.
            command.host_name.reset(static_cast<char *>(std::malloc(host_name_max + 1)));
            // The misspelt message and status 3 are kept as they are because
            // callers may rely on them.
            if (!command.host_name) {
                warnx("bad mallof of hostname");
                exit_program(3);
            }
            break;
        }
    }

    command.lookup.index_operand = command.given_index();
    command.index_path = command.index_operand;
    // Only the first character decides: ".maps" and "./maps" are used as given, while "old/maps"
    // is taken below config_dir.
    if (command.index_operand[0] != '.' && command.index_operand[0] != '/') {
        command.index_path = join_path(config_dir, command.index_operand);
    }
    return command;
}
