// The site index: a line "name\toffset file\n" per site name, sorted by name in
// byte order, searched by bisection. The links index has the same form.
#ifndef SITECARD_SITE_INDEX_H
#define SITECARD_SITE_INDEX_H

#include "entry_fetch.h"
#include "mapped_file.h"

#include <string>
#include <string_view>

// Beside the index: a line per name a connection statement names, at the
// statement's first line.
inline std::string links_index_path(std::string_view index_path)
{
    return std::string(index_path) + ".links";
}

// What an index line leads to: a site's entry, or a statement naming a site.
enum class line_target { entry, statement };

struct lookup_options {
    bool raw = false;       // -r: entries as they stand in their map files
    bool every = false;     // -a: every entry of the name, not only the first
    bool fold_case = false; // -f: names compared without regard to ASCII case
    bool where = false;     // -w: the map file and line number of each entry or link
};

// An index open for a run's lookups, mapped so that a probe costs no system call.
class site_index {
  public:
    // `path` must outlive the index. False, with errno set, when it cannot be
    // opened or is no regular file; one that cannot be mapped ends the run.
    bool open(const char *path);

    // Prints the entry of the first line of `site` that yields one (with -a, of
    // each), in index order. Failing lines are reported as they are met; then,
    // when nothing printed, a miss, unless only unopenable files stood in the way.
    void print_site(const char *site, lookup_options options);

    // For the links index: a line per statement naming `name` (each spelling,
    // with -f), in index order; failures and a miss reported as print_site's.
    void print_links(const char *name, lookup_options options);

    // Each distinct name beginning with `prefix`, one a line, in index order;
    // a prefix that begins none is reported.
    void list_names(const char *prefix, bool fold_case);

  private:
    struct tally;
    // What the lines whose key is exactly `key` lead to; without -a up to the
    // first that prints.
    void print_lines_of(std::string_view key, lookup_options options, tally &seen,
                        line_target target);
    // The lines of each spelling of `name` (one without -f), tallied in `seen`.
    void print_spellings(const char *name, lookup_options options, tally &seen,
                         line_target target);

    mapped_file index_;
    entry_fetcher fetcher_;
};

#endif
