// sitecard: prints what the UUCP maps say about a site, through a sorted index.
#include "common.h"
#include "index_builder.h"
#include "site_index.h"

#include <cstring>
#include <span>
#include <string_view>
#include <unistd.h>

#ifndef SITECARD_CONFIG_DIR
#define SITECARD_CONFIG_DIR "/etc/velmor"
#endif

namespace {

// Where relative index paths live; fixed when the program is built.
constexpr std::string_view config_dir = SITECARD_CONFIG_DIR;
constexpr const char *default_index_name = "sitecard";
// The host name buffer, and the length the system is allowed to fill.
constexpr std::size_t hostname_buffer_size = 514;
constexpr std::size_t hostname_max = 513;

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: %s [-d dbmfile] -i mapfile ...\n", progname);
    std::fprintf(stderr, "usage: %s [-d dbmfile] [sitename ...]\n", progname);
    exit_program(-1);
}

// An entry that did not reach standard output is a failure, not a success.
void check_output()
{
    if (std::ferror(stdout)) {
        fatal_error();
    }
}

} // namespace

void exit_program(int status)
{
    std::exit(status);
}

int main(int argc, char **argv)
{
    if (argc > 0 && argv[0] != nullptr) {
        const char *slash = std::strrchr(argv[0], '/');
        progname = slash != nullptr ? slash + 1 : argv[0];
    }

    bool indexing = false;
    lookup_options lookup;
    const char *index_path = default_index_name;
    int option;
    while ((option = getopt(argc, argv, "aird:")) != -1) {
        switch (option) {
        case 'a': lookup.every = true; break;
        case 'i': indexing = true; break;
        case 'r': lookup.raw = true; break;
        case 'd': index_path = optarg; break;
        default: usage();
        }
    }
    std::span<char *const> operands(argv + optind, argc > optind ? argc - optind : 0);

    // The buffer comes first, the name itself only once the index is open, so
    // that a missing index is reported before a host name problem.
    malloc_ptr hostname;
    if (operands.empty()) {
        if (indexing) {
            usage();
        }
        hostname.reset(static_cast<char *>(std::malloc(hostname_buffer_size)));
        if (!hostname) {
            std::fprintf(stderr, "%s: bad mallof of hostname\n", progname);
            exit_program(3);
        }
    }

    malloc_ptr joined;
    if (index_path[0] != '.' && index_path[0] != '/') {
        joined = join_path(config_dir, index_path);
        index_path = joined.get();
    }

    if (indexing) {
        build_index(index_path, operands);
    }

    site_index index;
    if (!index.open(index_path)) {
        std::perror(index_path);
        exit_program(1);
    }
    if (hostname) {
        if (gethostname(hostname.get(), hostname_max) != 0) {
            fatal_error();
        }
        hostname.get()[hostname_max] = '\0';
        index.find_site(hostname.get(), lookup);
    }
    for (const char *site : operands) {
        index.find_site(site, lookup);
        check_output();
    }
    std::fflush(stdout);
    check_output();
    exit_program(0);
}
