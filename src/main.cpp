// sitecard: prints what the UUCP maps say about a site, through a sorted index.
#include "diagnostics.h"
#include "directories.h"
#include "entry_search.h"
#include "index_builder.h"
#include "index_line.h"
#include "line_checkpoints.h"
#include "lookups.h"
#include "missing_directory.h"
#include "options.h"
#include "output.h"
#include "path.h"
#include "shell_word.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>

namespace {

constexpr const char *default_index_name = "sitecard";

struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};
// gethostname() may fill hostname_max bytes without a NUL; the last is ours.
constexpr std::size_t hostname_buffer_size = 514;
constexpr std::size_t hostname_max = 513;

// The usage lines ("dbmfile" among them) and status 255 (exit(-1)) are kept as
// they are because callers may rely on them; --help tells the real options.
[[noreturn]] void usage()
{
    report("usage: %s [-d dbmfile] -i mapfile ...", progname);
    report("usage: %s [-d dbmfile] [sitename ...]", progname);
    report("Try '%s --help' for more information.", progname);
    exit_program(-1);
}

#ifndef SITECARD_VERSION
#define SITECARD_VERSION "unknown"
#endif

void help()
{
    int written = std::printf(
        "usage: %s [-afrw] [-d index] [sitename ...]\n"
        "       %s [-fw] [-d index] -n [sitename ...]\n"
        "       %s [-f] [-d index] -l [prefix ...]\n"
        "       %s [-f] [-d index] -H sitename ...\n"
        "       %s [-fw] [-d index] -s pattern\n"
        "       %s [-p] [-d index] -i mapfile ...\n"
        "Prints what the UUCP maps say about each site, through a sorted site index.\n"
        "  -a         print every entry of each site, not only the first\n"
        "  -d index   use another index; a name not beginning with . or / is taken\n"
        "             in %.*s\n"
        "  -f         compare site names without regard to case\n"
        "  -H         print the history of each site: its entries by the map file\n"
        "             they were posted as, and what each version changed\n"
        "  -i         rebuild the index from the map files given (- for standard input)\n"
        "  -p         with -i, index each map file as it stands: file directives are\n"
        "             lines of it\n"
        "  -l         list the site names that begin with each prefix, or every name\n"
        "  -n         list sites whose connection or #U lines name each site, with the\n"
        "             cost they give; with -w, the map file and line of each\n"
        "  -r         print entries raw, as they stand in their map files\n"
        "  -s pattern print each line of every entry that the extended regular\n"
        "             expression matches, after the entry's site name and a tab;\n"
        "             with -w, a tab and the map file and line number after it\n"
        "  -w         print each entry's map file and line number before it\n"
        "  --help     print this help\n"
        "  --version  print the version\n",
        progname, progname, progname, progname, progname, progname,
        static_cast<int>(config_dir.size()), config_dir.data());
    if (written < 0) {
        output_failed();
    }
}

// After a failed write, reports the first failure's reason and ends the run.
void check_output()
{
    if (int error = output_error()) {
        errc(error, nullptr);
    }
}

enum class task { entries, listing, links, history };

// Output is checked after each operand, so that a failed write ends the run
// there rather than after every lookup.
void look_up(lookups &index, std::span<char *const> operands, const char *hostname, task what,
             lookup_options lookup)
{
    auto one = [&](const char *name) {
        switch (what) {
        case task::entries: index.print_site(name, lookup); break;
        case task::links: index.print_links(name, lookup); break;
        case task::history: index.print_history(name, lookup); break;
        case task::listing: index.list_names(name, lookup.fold_case); break;
        }
    };
    // Without operands: the host, or with -l every name.
    if (hostname != nullptr) {
        one(hostname);
    } else if (operands.empty()) {
        one("");
    }
    for (const char *name : operands) {
        one(name);
        check_output();
    }
}

int run(int argc, char **argv)
{
    // getopt names the program by argv[0] in its own messages, so it is set
    // there too; an empty name would leave messages without one.
    static char default_name[] = "sitecard";
    if (argc > 0 && argv[0] != nullptr) {
        char *slash = std::strrchr(argv[0], '/');
        if (slash != nullptr) {
            argv[0] = slash + 1;
        }
        if (argv[0][0] == '\0') {
            argv[0] = default_name;
        }
        progname = argv[0];
    }

    // Long options only as the sole argument; elsewhere a usage error, which
    // names them whole.
    if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
        help();
        flush_output();
        check_output();
        exit_program(0);
    }
    if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
        if (std::printf("sitecard %s\n", SITECARD_VERSION) < 0) {
            output_failed();
        }
        flush_output();
        check_output();
        exit_program(0);
    }

    bool indexing = false;
    bool as_they_stand = false;
    bool listing = false;
    bool links = false;
    bool history = false;
    lookup_options lookup;
    const char *index_path = default_index_name;
    const char *search = nullptr;
    int option;
    while ((option = next_option(argc, argv, "afHilnprwd:s:")) != -1) {
        switch (option) {
        case 'a': lookup.every = true; break;
        case 'f': lookup.fold_case = true; break;
        case 'H': history = true; break;
        case 'i': indexing = true; break;
        case 'l': listing = true; break;
        case 'n': links = true; break;
        case 'p': as_they_stand = true; break;
        case 'r': lookup.raw = true; break;
        case 's': search = optarg; break;
        case 'w': lookup.where = true; break;
        case 'd': index_path = optarg; break;
        case '-':
            if (std::strcmp(optarg, "--help") == 0 || std::strcmp(optarg, "--version") == 0) {
                warnx("option '%s' must be given alone", optarg);
            } else {
                warnx("unrecognized option '%s'", optarg);
            }
            usage();
        default: usage();
        }
    }
    std::span<char *const> operands(argv + optind, argc > optind ? argc - optind : 0);
    const bool searching = search != nullptr;
    if (int{indexing} + int{listing} + int{links} + int{history} + int{searching} > 1 ||
        (as_they_stand && !indexing) || (searching && !operands.empty())) {
        usage();
    }
    line_pattern pattern;
    std::string reason;
    if (searching && !pattern.compile(search, lookup.fold_case, reason)) {
        warnx("-s %s: %s", shell_word(search).c_str(), reason.c_str());
        usage();
    }

    // The buffer now, the name only once the index is open: a missing index
    // is reported before a host name problem.
    std::unique_ptr<char, free_deleter> hostname;
    if (operands.empty() && !listing && !searching) {
        if (indexing || history) {
            usage();
        }
        hostname.reset(static_cast<char *>(std::malloc(hostname_buffer_size)));
        // The misspelt message and status 3 are kept as they are because
        // callers may rely on them.
        if (!hostname) {
            warnx("bad mallof of hostname");
            exit_program(3);
        }
    }

    const char *index_operand = index_path;
    std::string joined;
    if (index_path[0] != '.' && index_path[0] != '/') {
        joined = join_path(config_dir, index_path);
        index_path = joined.c_str();
    }

    if (indexing) {
        build_index(index_path, operands,
                    as_they_stand ? directives::read_as_lines : directives::followed);
    }

    const task what = listing   ? task::listing
                      : links   ? task::links
                      : history ? task::history
                                : task::entries;
    std::string checkpoints_path = line_checkpoints_path(index_path);
    std::string links_path;
    const char *site_index_path = index_path;
    if (links) {
        links_path = links_index_path(index_path);
        index_path = links_path.c_str();
    }
    if (index_operand != default_index_name) {
        lookup.index_operand = index_operand;
    }
    lookups index;
    index.use_line_checkpoints(std::move(checkpoints_path));
    if (!index.open(index_path)) {
        // Named by the file opened (with -n, the links index), not by the
        // program: kept as it is because callers may rely on it.
        int error = errno;
        report("%s: %s", index_path, error_text(error));
        // The rebuild writes the site index too, through its links if any.
        if (error == ENOENT && !advise_missing_directory(index_path) &&
            (!links || !advise_missing_directory(site_index_path))) {
            if (index_operand == default_index_name) {
                warnx("build it with: %s -i MAPFILES...", progname);
            } else {
                warnx("build it with: %s -d %s -i MAPFILES...", progname,
                      shell_word(index_operand).c_str());
            }
        }
        exit_program(1);
    }
    if (searching) {
        if (!search_entries(index_path, pattern, lookup.where)) {
            flush_output();
            check_output();
            warnx("no entry line matches %s", search);
            exit_program(1);
        }
        flush_output();
        check_output();
        exit_program(0);
    }
    if (hostname) {
        if (gethostname(hostname.get(), hostname_max) != 0) {
            err(nullptr);
        }
        hostname.get()[hostname_max] = '\0';
    }
    look_up(index, operands, hostname.get(), what, lookup);
    flush_output();
    check_output();
    exit_program(0);
}

} // namespace

void exit_program(int status)
{
    std::exit(status);
}

// Memory that runs out in the C++ library is reported as any exhaustion is.
int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const std::bad_alloc &) {
        errc(ENOMEM, nullptr);
    }
}
