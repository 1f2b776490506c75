/*
 * Walks the entries of the index once and totals them by year: distinct names, entries, distinct
 * links, and the names that first or last appear in that year. A visitor turns each name into a
 * small number, gathers one entry's names, links and dates as its lines pass, and adds them to a
 * year's tally when the entry ends. The year lines can be made only after the whole walk, because
 * any later entry may still move a name's first or last year. The result is then written as
 * tab-separated text or as JSON objects.
 */
#include "lookup/census.h"

#include "connections.h"
#include "lookup/entry_date.h"
#include "lookup/file_date.h"
#include "lookup/json_line.h"
#include "map_line.h"
#include "output.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

// Tens of thousands of names and hundreds of thousands of pairs: each name
// held once, a pair as two of its numbers in 64 bits.
class name_numbers {
  public:
    // Numbers run from 0 in order of first sight: the size is read before the insertion, so the
    // first name gets 0 and the next new one 1. They can therefore index plain vectors.
    std::uint32_t number(std::string_view name)
    {
        auto it = numbers_.find(name);
        if (it == numbers_.end()) {
            it =
                numbers_.emplace(std::string(name), static_cast<std::uint32_t>(numbers_.size()))
                    .first;
        }
        return it->second;
    }
    std::size_t size() const { return numbers_.size(); }
    void reserve(std::size_t names) { numbers_.reserve(names); }

  private:
    // Together with std::equal_to<> this lets find() take a string_view, so a string is built only
    // for a name not yet held.
    struct hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const
        {
            return std::hash<std::string_view>{}(s);
        }
    };
    std::unordered_map<std::string, std::uint32_t, hash, std::equal_to<>> numbers_;
};

// The site takes the high half: site 2 and named 5 give 0x0000000200000005. Equal numbers mean
// equal pairs, so sorting brings repeats together.
std::uint64_t pair_of(std::uint32_t site, std::uint32_t named)
{
    return (std::uint64_t{site} << 32) | named;
}

template <typename T> void sort_unique(std::vector<T> &v)
{
    std::sort(v.begin(), v.end());
    v.erase(std::unique(v.begin(), v.end()), v.end());
}

// What one year has gathered. Names repeat in `sites`, once for each entry that has them, until
// line_of() folds them.
struct tally {
    std::vector<std::uint32_t> sites;
    std::vector<std::uint64_t> links;
    std::size_t entries = 0;
    std::size_t unique_links = 0; // links[0, unique_links) are sorted, each once

    // Repeats folded once the pairs double, so that a year holds not much
    // more than its distinct pairs.
    void add_links(const std::vector<std::uint64_t> &more)
    {
        links.insert(links.end(), more.begin(), more.end());
        // The first fold comes at 4097 links. If 3000 distinct ones remain, the next comes once
        // there are more than 10096. The constant keeps small years from being sorted at every
        // entry.
        if (links.size() > 2 * unique_links + 4096) {
            sort_unique(links);
            unique_links = links.size();
        }
    }
};

class census_taker final : public entry_visitor, link_sink {
  public:
    void start_file(const std::string &) override { heads_ = {}; }
    // A file's date from its head as the walk passes it, so that no map file
    // is read a second time.
    bool takes_outside_lines() const override { return true; }
    void outside(const entry_line &line) override { heads_.line(line.text, line.ahead); }

    void entry(const entry_line &name_line) override
    {
        names_.clear();
        links_.clear();
        entry_date_.reset();
        file_date_.reset();
        name_reader reader(name_line.text);
        for (std::string_view name; !(name = reader.next()).empty();) {
            names_.push_back(numbers_.number(name));
        }
        // The first name stands for the entry as the site of its news links. An entry without
        // names has no site, yet still counts as an entry.
        site_ = names_.empty() ? std::nullopt : std::optional(names_.front());
        heads_.line(name_line.text);
        file_date_ = heads_.date();
    }

    void line(const entry_line &given) override
    {
        const std::string_view line = given.text;
        // As the rebuild reads statements for the links index.
        statement_.line(line, *this);
        if (is_news_line(line) && site_) {
            name_reader reader(line);
            for (std::string_view name; !(name = reader.next()).empty();) {
                // With site 3, a news line naming 3 and 7 adds the pairs (3,3) and (3,7).
                links_.push_back(pair_of(*site_, numbers_.number(name)));
            }
        } else if (is_author_line(line)) {
            keep_latest(entry_date_, latest_date(line));
        }
    }

    void end_entry() override
    {
        // Must precede add_links() below: finish() is handed the sink too, and what it reports
        // through named() belongs to this entry.
        statement_.finish(*this);
        const std::optional<entry_date> &date = file_date_ ? file_date_ : entry_date_;
        const int year = date ? date->year : 0;
        tally &t = year == 0 ? undated_ : years_[year];
        t.entries++;
        t.sites.insert(t.sites.end(), names_.begin(), names_.end());
        t.add_links(links_);
        // Linked names take numbers as well, so the vectors grow to cover every number given so
        // far. New places start at 0, for no dated year.
        if (first_.size() < numbers_.size()) {
            first_.resize(numbers_.size(), 0);
            last_.resize(numbers_.size(), 0);
        }
        if (year != 0) {
            for (std::uint32_t name : names_) {
                // Files need not come in order of date: a name met in 1988, 1985 and 1990 ends
                // with first 1985 and last 1990. Here 0 needs its own test, being below every
                // year; for the maximum it serves as the start.
                if (first_[name] == 0 || year < first_[name]) {
                    first_[name] = static_cast<std::int16_t>(year);
                }
                last_[name] = std::max(last_[name], static_cast<std::int16_t>(year));
            }
        }
    }

    void reserve(std::size_t names) { numbers_.reserve(names); }

    std::vector<census_year> result()
    {
        std::vector<census_year> lines;
        for (auto &[year, t] : years_) {
            lines.push_back(line_of(year, t));
        }
        if (undated_.entries > 0) {
            lines.push_back(line_of(0, undated_));
        }
        return lines;
    }

  private:
    // Called back by statement_ while it reads. The site is the statement's own, not site_, and
    // the pair waits in links_ for the end of the entry.
    void named(std::string_view name, std::string_view) override
    {
        links_.push_back(pair_of(numbers_.number(statement_.site()), numbers_.number(name)));
    }

    // Folds the tally in place, then compares each distinct name's years with this one. A name
    // dated 1985 and 1990 counts as new in 1985 and as last in 1990. For year 0 the same test
    // picks the names whose years are still 0.
    census_year line_of(int year, tally &t)
    {
        sort_unique(t.sites);
        sort_unique(t.links);
        census_year line{.year = year,
                         .sites = t.sites.size(),
                         .entries = t.entries,
                         .links = t.links.size()};
        for (std::uint32_t name : t.sites) {
            line.first += first_[name] == year;
            line.last += last_[name] == year;
        }
        return line;
    }

    name_numbers numbers_;
    // Each name's first and last dated year, 0 for none.
    std::vector<std::int16_t> first_, last_;
    // Ordered by year, which gives result() its order without a sort.
    std::map<int, tally> years_;
    tally undated_;

    file_heads heads_;

    // The entry being read.
    std::vector<std::uint32_t> names_;
    std::optional<std::uint32_t> site_;
    std::vector<std::uint64_t> links_;
    std::optional<entry_date> entry_date_, file_date_;
    statement_reader statement_{false};
};

} // namespace

std::vector<census_year> take_census(const indexed_files &files)
{
    census_taker taker;
    // Every key of the index is a name of a name line: room for all at once.
    taker.reserve(files.keys.size());
    walk_entries(files, taker);
    return taker.result();
}

namespace {

void print_census_json(const std::vector<census_year> &years)
{
    for (const census_year &y : years) {
        json_line object;
        object.string("type", "year");
        if (y.year == 0) {
            object.null("year");
        } else {
            object.number("year", y.year);
        }
        const auto count = [](std::size_t n) { return static_cast<std::int64_t>(n); };
        object.number("sites", count(y.sites))
            .number("new", count(y.first))
            .number("last", count(y.last))
            .number("entries", count(y.entries))
            .number("links", count(y.links));
        write_output(object.finish());
    }
}

} // namespace

void print_census(const std::vector<census_year> &years, bool json)
{
    if (json) {
        print_census_json(years);
        return;
    }
    write_output("YEAR\tSITES\tNEW\tLAST\tENTRIES\tLINKS\n");
    for (const census_year &y : years) {
        std::string text = y.year == 0 ? "????" : std::to_string(y.year);
        for (std::size_t n : {y.sites, y.first, y.last, y.entries, y.links}) {
            text.append(1, '\t').append(std::to_string(n));
        }
        text += '\n';
        write_output(text);
    }
}
