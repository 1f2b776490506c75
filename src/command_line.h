// The command line read into what the run is to do: usage errors, --help and
// --version end the run here, so that what is returned is a run to make.
#ifndef SITECARD_COMMAND_LINE_H
#define SITECARD_COMMAND_LINE_H

#include "lookup/entry_search.h"
#include "lookup/lookups.h"

#include <cstdlib>
#include <memory>
#include <span>
#include <string>

enum class task { entries, listing, links, history, link_history, census, search, rebuild };

struct free_deleter {
    void operator()(void *p) const { std::free(p); }
};

struct command_line {
    task what = task::entries;
    lookup_options lookup;      // -a -f -r -w, and -d's operand for the hints
    bool as_they_stand = false; // -p: with -i, file directives are lines of the inputs
    bool index_given = false;   // -d
    // -d's operand, or the default name; `index_path` is where it leads.
    const char *index_operand = nullptr;
    std::string index_path;
    // -d's operand, or none without -d: what messages show as the index given.
    const char *given_index() const { return index_given ? index_operand : nullptr; }
    std::span<char *const> operands;
    // -s: the pattern as given, and compiled.
    const char *search_text = nullptr;
    std::unique_ptr<line_pattern> pattern;
    // Without operands, the host's name is the one site; its buffer is taken
    // here, its name only once the index is open.
    std::unique_ptr<char, free_deleter> host_name;
};

// The host name length given to gethostname(), which may fill it without a
// NUL; the buffer holds one more byte for it.
constexpr std::size_t host_name_max = 513;

// Names the program by argv[0] (argv[0] itself is cut to it, for getopt's own
// messages), then reads the options and operands.
command_line parse_command_line(int argc, char **argv);

#endif
