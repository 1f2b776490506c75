// A run's lookups: the index lines of each name, found by the search, and
// what they lead to, checked and printed; what a name's lines came to.
#ifndef SITECARD_LOOKUPS_H
#define SITECARD_LOOKUPS_H

#include "connections.h"
#include "lookup/entry_printer.h"
#include "lookup/file_date.h"
#include "lookup/history.h"
#include "lookup/link_history.h"
#include "lookup/map_checks.h"
#include "lookup/map_file.h"
#include "lookup/places.h"
#include "lookup/site_index.h"

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct lookup_options {
    bool raw = false;       // -r: entries as they stand in their map files
    bool every = false;     // -a: every entry of the name, not only the first
    bool fold_case = false; // -f: names compared without regard to ASCII case
    bool where = false;     // -w: the map file and line number of each entry or link
    bool json = false;      // --json: each line of output a JSON object
    const char *index_operand = nullptr; // -d's operand, for the commands hints show
};

// What `name` is looked up by in `index`: the name itself, or with
// `fold_case` its spellings there (`whole`: those that are a key, else those
// that begin one).
std::vector<std::string> name_keys(site_index &index, std::string_view name, bool fold_case,
                                   bool whole = true);

class miss_hints;

class lookups {
  public:
    lookups();
    ~lookups();
    lookups(const lookups &) = delete;
    lookups &operator=(const lookups &) = delete;

    // `path` must outlive the lookups. False, with errno set, when it cannot
    // be opened or is no regular file.
    bool open(const char *path)
    {
        path_ = path;
        return index_.open(path);
    }
    // The line checkpoints file of the index, which -w's line numbers start
    // from where it may.
    void use_line_checkpoints(std::string path) { map_.use_checkpoints(std::move(path)); }

    // Prints the entry of the first line of `site` that yields one (with -a, of
    // each), in index order. Failing lines are reported as they are met; then,
    // when nothing printed, a miss, unless only unopenable files stood in the way,
    // and on a terminal its hints.
    void print_site(const char *site, lookup_options options);

    // For the links index: a line per statement, and per entry's news lines,
    // naming `name` (each spelling, with -f), in index order; failures and a
    // miss reported as print_site's.
    void print_links(const char *name, lookup_options options);

    // -n -H: the lines print_links prints, gathered by the site naming the
    // name, with the dates of the first and last; failures and a miss
    // reported as print_links's.
    void print_link_history(const char *name, lookup_options options);

    // -H: the entries print_site prints with -a, as the history of each map
    // file they were posted as; failures and a miss reported as print_site's.
    void print_history(const char *site, lookup_options options);

    // Each distinct name beginning with `prefix`, one a line, in index order;
    // a prefix that begins none is reported; with `json`, each an object.
    void list_names(const char *prefix, bool fold_case, bool json = false);

  private:
    struct tally;
    class line_printer;
    // Entries, links, histories or link histories: what print_site,
    // print_links, print_history and print_link_history choose.
    struct target;
    static const target entries;
    static const target links;
    static const target histories;
    static const target link_histories;
    // The lines of each spelling of `name`, printed as `what` says.
    void print_name(const char *name, lookup_options options, const target &what, tally &seen);

    // Made at the first miss that wants them.
    miss_hints &hints(const char *index_operand);
    // "no site entry", and on a terminal what the name may have meant.
    void report_site_miss(const char *site, lookup_options options);
    // The lines of the links index naming `name`, as `what` says; a miss
    // reported, and on a terminal what the name may have meant.
    void links_of(const char *name, lookup_options options, const target &what);

    const char *path_ = nullptr;
    site_index index_;
    map_file map_;
    places_used places_;
    entry_printer printer_;
    statement_check statements_;
    file_dates file_dates_; // kept for the run, as each map file's directives are
    entry_history history_;
    link_history link_history_;
    std::unique_ptr<miss_hints> hints_;
};

#endif
