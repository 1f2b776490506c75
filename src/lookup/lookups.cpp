#include "lookup/lookups.h"

#include "diagnostics.h"
#include "index_line.h"
#include "location.h"
#include "lookup/json_line.h"
#include "lookup/map_checks.h"
#include "lookup/map_reports.h"
#include "lookup/miss_hints.h"
#include "output.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// What became of one index line holding the name.
enum class outcome {
    printed,
    repeated,   // a place met already
    unopenable, // reported; not a sign that the name has no entry
    no_entry,   // malformed or out of date: reported
};

// Hands the offsets of lines in one file, by the path each resolves to, to
// `offsets`; `same` tells the file's paths.
template <class same_file> struct offsets_collector final : line_consumer {
    offsets_collector(std::set<off_t> &offsets, same_file same) : offsets(offsets), same(same)
    {
    }
    bool take(const found_line &line) override
    {
        std::optional<index_target> at = resolve(line.location, line.whole);
        if (at && same(at->path.c_str())) {
            offsets.insert(at->start);
        }
        return true;
    }
    std::set<off_t> &offsets;
    same_file same;
};

} // namespace

// What the lines of a name came to, over all its spellings.
struct lookups::tally {
    bool printed = false;
    bool lines = false;    // a line holds the name
    bool no_entry = false; // a line was malformed or out of date

    // Nothing printed, and not for want of a map file alone: a miss.
    bool missed() const { return !printed && (no_entry || !lines); }
};

// The lines of one key, each checked and, when it passes, printed, as the
// callers' target says: entries, links, or entries for a history.
class lookups::line_printer final : public line_consumer {
  public:
    line_printer(const target &what, lookups &self, std::string_view key,
                 lookup_options options, bool keep, tally &seen)
        : what_(what), self_(self), key_(key), options_(options), keep_(keep), seen_(seen)
    {
    }

    bool take(const found_line &line) override
    {
        seen_.lines = true;
        outcome result = print(line);
        seen_.printed |= result == outcome::printed;
        seen_.no_entry |= result == outcome::no_entry;
        return !seen_.printed || options_.every;
    }

    // False, printing nothing, when the entry or statement is not at `start`.
    bool print_entry(off_t start);
    bool print_link(off_t start);
    bool add_to_link_history(off_t start);
    bool add_to_history(off_t start);

  private:
    void print_entry_json(off_t start);
    void print_link_json(const naming &found, off_t line);
    // With -w, "path" and "line" of the line at `start`.
    void add_where(json_line &object, off_t start);
    // One line: its location read, its file opened, its place tried as new,
    // then what it leads to checked and printed.
    outcome print(const found_line &line);
    // The key's lines before `line` that lead into the file `same` tells.
    template <class same_file>
    offsets_met::earlier_offsets earlier(const found_line &line, same_file same)
    {
        return [this, &line, same](std::set<off_t> &offsets) {
            offsets_collector<same_file> collect(offsets, same);
            self_.index_.lines_between(key_, line.first, line.start, collect);
        };
    }

    void print_where(off_t start);
    // Whether the statement at `start`, or the news lines of the entry there,
    // name the key; `line` is then where the naming stands.
    bool link_at(off_t start, naming &found, off_t &line);

    const target &what_;
    lookups &self_;
    std::string_view key_;
    lookup_options options_;
    bool keep_; // another spelling follows
    tally &seen_;
};

// What tells an entry's lines from a link's.
struct lookups::target {
    const char *index_text; // how the reports name the index
    const char *not_there;  // what is not at a stale line's offset
    bool keeps_printed;     // a printed place is kept for the name's next spellings
    bool (line_printer::*print_at)(off_t start);
};

// An entry is printed once whatever its spelling; a statement gives a line for
// each spelling it names.
const lookups::target lookups::entries = {site_index_text, "not at", true,
                                          &line_printer::print_entry};
const lookups::target lookups::links = {links_index_text, "not named at", false,
                                        &line_printer::print_link};
const lookups::target lookups::histories = {site_index_text, "not at", true,
                                            &line_printer::add_to_history};
const lookups::target lookups::link_histories = {links_index_text, "not named at", false,
                                                 &line_printer::add_to_link_history};

bool lookups::line_printer::print_entry(off_t start)
{
    map_file &map = self_.map_;
    if (!entry_is_there(map, start, key_)) {
        return false;
    }
    if (options_.json) {
        print_entry_json(start);
        return true;
    }
    if (options_.where) {
        print_where(start);
    }
    map.reader().seek(start);
    self_.printer_.print(map.reader(), options_.raw);
    return true;
}

bool lookups::line_printer::add_to_history(off_t start)
{
    if (!entry_is_there(self_.map_, start, key_)) {
        return false;
    }
    self_.history_.add(self_.map_, self_.file_dates_, start);
    return true;
}

bool lookups::line_printer::link_at(off_t start, naming &found, off_t &line)
{
    map_file &map = self_.map_;
    // The line at `start` begins a statement or is an entry's name line, never
    // both: a statement never begins with '#'. Statements, which the check
    // keeps a memo of, are tried first.
    line = start;
    return self_.statements_.names(map, start, key_, found) ||
           news_link_is_there(map, start, key_, found, line);
}

bool lookups::line_printer::add_to_link_history(off_t start)
{
    naming found;
    off_t line = start;
    if (!link_at(start, found, line)) {
        return false;
    }
    // A news line always follows its entry's name line.
    self_.link_history_.add(self_.map_, self_.file_dates_, start, line != start, found);
    return true;
}

bool lookups::line_printer::print_link(off_t start)
{
    map_file &map = self_.map_;
    naming found;
    off_t line = start;
    if (!link_at(start, found, line)) {
        return false;
    }
    if (options_.json) {
        print_link_json(found, line);
        return true;
    }
    std::string text;
    text.append(key_).append("\t").append(found.site).append("\t").append(found.cost);
    if (options_.where) {
        text.append("\t")
            .append(map.path())
            .append(":")
            .append(std::to_string(map.line_number(line)));
    }
    text += '\n';
    write_output(text);
    return true;
}

// The whole object is formed before it is written, so that a read that fails
// leaves no part of it.
void lookups::line_printer::print_entry_json(off_t start)
{
    map_file &map = self_.map_;
    json_line object;
    object.string("type", "entry").string("site", key_);
    add_where(object, start);
    map.reader().seek(start);
    const std::vector<std::string> lines = entry_lines(map.reader());
    append_entry_json(object, lines);
    write_output(object.finish());
}

// The cost's text tells aliases and news links from links: here they are
// named, and a link without a cost has none.
void lookups::line_printer::print_link_json(const naming &found, off_t line)
{
    json_line object;
    object.string("type", "link").string("name", key_).string("site", found.site);
    if (found.cost == "=") {
        object.string("kind", "alias").null("cost");
    } else if (found.cost == "#U") {
        object.string("kind", "news").null("cost");
    } else if (found.cost.empty()) {
        object.string("kind", "link").null("cost");
    } else {
        object.string("kind", "link").string("cost", found.cost);
    }
    add_where(object, line);
    write_output(object.finish());
}

void lookups::line_printer::add_where(json_line &object, off_t start)
{
    if (options_.where) {
        object.string("path", self_.map_.path()).number("line", self_.map_.line_number(start));
    }
}

void lookups::line_printer::print_where(off_t start)
{
    off_t number = self_.map_.line_number(start);
    self_.printer_.start_line();
    write_output(std::string(self_.map_.path()) + ":" + std::to_string(number) + "\n");
}

outcome lookups::line_printer::print(const found_line &line)
{
    std::optional<index_target> at = resolve(line.location, line.whole);
    if (!at) {
        report_bad_format(what_.index_text);
        return outcome::no_entry;
    }
    const char *path = at->path.c_str();
    map_file &map = self_.map_;
    places_used &places = self_.places_;
    if (!map.open(path)) {
        std::string tried(path);
        if (!places.kept_unopened(tried, at->start) &&
            places.first_unopened(tried, at->start, earlier(line, [&](const char *other) {
                                      return tried == other;
                                  }))) {
            report_unopened(path);
            if (keep_) {
                places.keep_unopened(tried, at->start);
            }
        }
        return outcome::unopenable;
    }
    const struct stat file = map.status();
    const place here{file.st_dev, file.st_ino, at->start};
    // A run of earlier lines with one path, as a rebuild writes them, is
    // stat()ed once.
    auto same = [&file, last = std::string(), last_same = false](const char *other) mutable {
        if (last != other) {
            last = other;
            last_same = is_same_file(other, file);
        }
        return last_same;
    };
    if (places.kept(here) || !places.first(here, earlier(line, same))) {
        return outcome::repeated;
    }
    if (!(this->*what_.print_at)(at->start)) {
        report_stale_line(what_.index_text, key_, what_.not_there, at->offset, path);
        return outcome::no_entry;
    }
    if (keep_ && what_.keeps_printed) {
        places.keep(here);
    }
    return outcome::printed;
}

// Each spelling meets the places afresh, since it may yield what another did
// not; what printed, and a file that cannot be opened, are kept, to be told once.
void lookups::print_name(const char *name, lookup_options options, const target &what,
                         tally &seen)
{
    places_.clear();
    map_.close();
    const std::vector<std::string> keys = name_keys(index_, name, options.fold_case);
    for (std::size_t k = 0; k < keys.size(); k++) {
        places_.start_key();
        bool another = k + 1 < keys.size();
        line_printer lines(what, *this, keys[k], options, another, seen);
        index_.lines_of(keys[k], lines);
        if (seen.printed && !options.every) {
            break;
        }
    }
}

std::vector<std::string> name_keys(site_index &index, std::string_view name, bool fold_case,
                                   bool whole)
{
    if (fold_case) {
        return index.spellings(name, whole);
    }
    return {std::string(name)};
}

lookups::lookups() = default;
lookups::~lookups() = default;

miss_hints &lookups::hints(const char *index_operand)
{
    if (!hints_) {
        hints_ = std::make_unique<miss_hints>(path_, index_operand);
    }
    return *hints_;
}

void lookups::print_site(const char *site, lookup_options options)
{
    tally seen;
    print_name(site, options, entries, seen);
    if (seen.missed()) {
        report_site_miss(site, options);
    }
}

void lookups::report_site_miss(const char *site, lookup_options options)
{
    report("no site entry for %s", site);
    if (miss_hints::wanted()) {
        hints(options.index_operand).after_site_miss(site, options.fold_case);
    }
}

void lookups::print_history(const char *site, lookup_options options)
{
    tally seen;
    options.every = true;
    history_.start(site);
    print_name(site, options, histories, seen);
    history_.finish(map_, options.json);
    if (seen.missed()) {
        report_site_miss(site, options);
    }
}

void lookups::print_links(const char *name, lookup_options options)
{
    links_of(name, options, links);
}

void lookups::print_link_history(const char *name, lookup_options options)
{
    link_history_.start(name);
    links_of(name, options, link_histories);
    link_history_.finish(options.json);
}

void lookups::links_of(const char *name, lookup_options options, const target &what)
{
    tally seen;
    options.every = true;
    print_name(name, options, what, seen);
    if (seen.missed()) {
        warnx("no site links to %s", name);
        if (miss_hints::wanted()) {
            hints(options.index_operand).after_links_miss(name, options.fold_case);
        }
    }
}

namespace {

struct name_printer final : line_consumer {
    explicit name_printer(bool json) : json(json) {}
    bool take(const found_line &line) override
    {
        if (json) {
            write_output(json_line().string("type", "name").string("name", line.key).finish());
        } else {
            text.assign(line.key).append(1, '\n');
            write_output(text);
        }
        any = true;
        return true;
    }
    bool json;
    std::string text;
    bool any = false;
};

} // namespace

void lookups::list_names(const char *prefix, bool fold_case, bool json)
{
    const std::vector<std::string> starts = name_keys(index_, prefix, fold_case, false);
    // The names of each spelling stand together, and the spellings, all of one
    // length, come in index order.
    name_printer names(json);
    for (const std::string &start : starts) {
        index_.names_from(start, names);
    }
    if (!names.any) {
        report("no site name begins with %s", prefix);
    }
}
