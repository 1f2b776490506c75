// The site index: one line per site name, "name\toffset file\n", sorted by name in
// byte order. Lookups binary-search it, then check and print the entry each line
// points at. The links index is searched the same way.
#ifndef SITECARD_SITE_INDEX_H
#define SITECARD_SITE_INDEX_H

#include "entry_fetch.h"
#include "mapped_file.h"

#include <string>
#include <string_view>

// The links index, in the same format: for each name that a connection
// statement names, the statement's first line. It lies beside the index.
inline std::string links_index_path(std::string_view index_path)
{
    return std::string(index_path) + ".links";
}

// What an index line leads to: a site's entry, or a statement naming a site.
enum class line_target { entry, statement };

struct lookup_options {
    bool raw = false;       // entries copied line for line instead of formatted
    bool every = false;     // every line that holds the name, not only the first
    bool fold_case = false; // names compared without regard to ASCII case
    bool where = false;     // each entry preceded by its map file and line number
};

// An index open for the lookups of a run. It is mapped into memory, so that a
// probe costs no system call; what lookups keep between names lives here.
class site_index {
  public:
    // Opens the index at `path`, which must outlive the index. False, with
    // errno set, when it cannot be opened or is no regular file (a directory,
    // a pipe); one that cannot be mapped ends the run.
    bool open(const char *path);

    // Looks up one site and prints the entry of the first line holding its name
    // that yields one, or of every such line in index order. Misses, malformed
    // lines, map files that cannot be opened and entries no longer where the
    // index says are reported on standard error, each on its own line's behalf.
    void print_site(const char *site, lookup_options options);

    // For the links index: prints a line for each statement that names `name`
    // (each spelling of it, with fold_case), in index order. A name no
    // statement names is reported, as are the lines print_site reports.
    void print_links(const char *name, lookup_options options);

    // Prints every distinct site name of the index that begins with `prefix`
    // (every name for the empty prefix), one a line, in index order; a prefix
    // that begins none is reported.
    void list_names(const char *prefix, bool fold_case);

  private:
    struct tally;
    // Prints what the lines whose key is exactly `key` lead to; without -a
    // only the first that yields it.
    void print_lines_of(std::string_view key, lookup_options options, tally &seen,
                        line_target target);
    // The lines of every spelling of `name` (one, without fold_case), their
    // outcomes in `seen`.
    void print_spellings(const char *name, lookup_options options, tally &seen,
                         line_target target);

    mapped_file index_;
    entry_fetcher fetcher_;
};

#endif
