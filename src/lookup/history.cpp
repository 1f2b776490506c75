#include "lookup/history.h"

#include "ascii.h"
#include "connections.h"
#include "lookup/entry_printer.h"
#include "lookup/json_line.h"
#include "map_line.h"
#include "output.h"

#include <algorithm>
#include <cstdint>
#include <functional>

namespace {

// A blank line, white space only, or a comment line: '#' alone or before a
// blank or tab. Those at an entry's end are no part of its versions.
bool is_trailing(std::string_view line)
{
    if (line[0] == '#') {
        return line.size() == 1 || line[1] == '\n' || is_blank(line[1]);
    }
    return std::all_of(line.begin(), line.end(), is_c_space);
}

// Lines compared from where they start to the newline that ends each.
int compare_exact(const char *a, const char *b)
{
    for (; *a == *b; ++a, ++b) {
        if (*a == '\n') {
            return 0;
        }
    }
    return static_cast<unsigned char>(*a) - static_cast<unsigned char>(*b);
}

// The next byte of a line read with each run of blanks one space and none at
// its end, so that tabs turned into spaces make no new version; -1 at the end.
int next_folded(const char *&at)
{
    if (is_blank(*at)) {
        while (is_blank(*at)) {
            ++at;
        }
        return *at == '\n' ? -1 : ' ';
    }
    return *at == '\n' ? -1 : static_cast<unsigned char>(*at++);
}

int compare_folded(const char *a, const char *b)
{
    for (;;) {
        const int c = next_folded(a);
        const int d = next_folded(b);
        if (c != d || c < 0) {
            return c - d;
        }
    }
}

struct exact_less {
    bool operator()(const char *a, const char *b) const { return compare_exact(a, b) < 0; }
};

struct folded_less {
    bool operator()(const char *a, const char *b) const { return compare_folded(a, b) < 0; }
};

// Lines of a text, each ending '\n', by where they start: an entry of
// many short lines is compared without a string or a view for each.
struct line_set {
    std::string_view text;
    std::vector<std::size_t> starts;

    std::string_view operator[](std::size_t at) const
    {
        return text.substr(at, text.find('\n', at) + 1 - at);
    }
    const char *at(std::size_t start) const { return text.data() + start; }
};

// Every line of `text`, or those `keep` keeps.
template <class filter> line_set lines_in(std::string_view text, filter keep)
{
    line_set set{text, {}};
    set.starts.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')));
    for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        if (keep(set[at])) {
            set.starts.push_back(at);
        }
    }
    return set;
}

line_set lines_in(std::string_view text)
{
    return lines_in(text, [](std::string_view) { return true; });
}

line_set compared_lines(const entry_text &e, bool authors)
{
    return lines_in(
        e.lines, [authors](std::string_view line) { return authors || !is_author_line(line); });
}

// Where the lines of each set that the other lacks start, in order. Of a
// line k times in one and j < k times in the other, its last k - j places.
template <class less>
std::pair<std::vector<std::size_t>, std::vector<std::size_t>>
differences(line_set a, line_set b, less before)
{
    // Stable: a line's repeats stay in their order.
    for (line_set *set : {&a, &b}) {
        std::stable_sort(
            set->starts.begin(), set->starts.end(),
            [&](std::size_t x, std::size_t y) { return before(set->at(x), set->at(y)); });
    }
    std::pair<std::vector<std::size_t>, std::vector<std::size_t>> out;
    auto run_end = [&](line_set &set, std::vector<std::size_t>::iterator from) {
        return std::find_if(from, set.starts.end(),
                            [&](std::size_t at) { return before(set.at(*from), set.at(at)); });
    };
    for (auto x = a.starts.begin(), y = b.starts.begin();
         x != a.starts.end() || y != b.starts.end();) {
        const bool take_a =
            y == b.starts.end() || (x != a.starts.end() && !before(b.at(*y), a.at(*x)));
        const bool take_b =
            x == a.starts.end() || (y != b.starts.end() && !before(a.at(*x), b.at(*y)));
        auto x_end = take_a ? run_end(a, x) : x;
        auto y_end = take_b ? run_end(b, y) : y;
        const auto matched = std::min(x_end - x, y_end - y);
        out.first.insert(out.first.end(), x + matched, x_end);
        out.second.insert(out.second.end(), y + matched, y_end);
        x = x_end;
        y = y_end;
    }
    std::sort(out.first.begin(), out.first.end());
    std::sort(out.second.begin(), out.second.end());
    return out;
}

template <class less> bool same_items(line_set a, line_set b, less before)
{
    return a.starts.size() == b.starts.size() &&
           differences(std::move(a), std::move(b), before).first.empty();
}

// A line as -r shows it, up to a NUL, and always ending with a newline.
void show(std::string_view prefix, std::string_view line, std::string &out)
{
    std::string_view shown = line.substr(0, line.find('\0'));
    out += prefix;
    out += shown;
    if (shown.empty() || shown.back() != '\n') {
        out += '\n';
    }
}

void show(const change_line &c, std::string &out)
{
    out += c.change;
    show(c.label, c.text, out);
}

// The lines `before` has and `after` lacks, then those `after` has and
// `before` lacks, each after its sign and `label`.
template <class less>
void mark(line_set before, line_set after, std::string_view label, less order, change_list &out)
{
    const line_set was{before.text, {}}, is{after.text, {}};
    const auto [dropped, added] = differences(std::move(before), std::move(after), order);
    for (std::size_t at : dropped) {
        out.push_back({'-', label, std::string(was[at])});
    }
    for (std::size_t at : added) {
        out.push_back({'+', label, std::string(is[at])});
    }
}

// A field line whose key has text after it, but "#N" and "#W": what a site
// that moved keeps, and one that only shares its name lacks.
bool is_telling_field(std::string_view line)
{
    if (line.size() < 2 || line[0] != '#' || is_c_space(line[1]) || line[1] == 'N' ||
        line[1] == 'W') {
        return false;
    }
    return std::any_of(line.begin() + 2, line.end(), [](char c) { return !is_c_space(c); });
}

template <class less> bool share_any(line_set a, line_set b, less before)
{
    std::sort(a.starts.begin(), a.starts.end(),
              [&](std::size_t x, std::size_t y) { return before(a.at(x), a.at(y)); });
    std::sort(b.starts.begin(), b.starts.end(),
              [&](std::size_t x, std::size_t y) { return before(b.at(x), b.at(y)); });
    for (auto x = a.starts.begin(), y = b.starts.begin();
         x != a.starts.end() && y != b.starts.end();) {
        if (before(a.at(*x), b.at(*y))) {
            ++x;
        } else if (before(b.at(*y), a.at(*x))) {
            ++y;
        } else {
            return true;
        }
    }
    return false;
}

// Each naming of a statement as -n prints it. The lines of a statement that
// names nobody are compared as lines: they are held until it names someone.
class link_lines final : public link_sink {
  public:
    link_lines(const statement_reader &reader, entry_text &e) : reader_(reader), e_(e) {}
    void named(std::string_view name, std::string_view cost) override
    {
        std::string &out = e_.links;
        out.append(name).append(1, '\t').append(reader_.site()).append(1, '\t').append(cost);
        out += '\n';
        named_ = true;
        lines_.clear();
    }
    void statement_begins() override { named_ = false; }
    // A line of the statement, once read.
    void hold(std::string_view line)
    {
        if (!named_) {
            lines_ += line;
        }
    }
    void statement_ended() override
    {
        e_.lines += lines_;
        lines_.clear();
    }

  private:
    const statement_reader &reader_;
    entry_text &e_;
    bool named_ = false;
    std::string lines_;
};

// Leaves each line of `names` at its first place only. Sorted starts, not a
// set of strings: an entry of many news names holds little beyond them.
void keep_first_of_each(std::string &names)
{
    line_set set = lines_in(names);
    std::stable_sort(set.starts.begin(), set.starts.end(), [&](std::size_t x, std::size_t y) {
        return compare_exact(set.at(x), set.at(y)) < 0;
    });
    std::vector<std::size_t> kept;
    for (std::size_t i = 0; i < set.starts.size(); ++i) {
        if (i == 0 || compare_exact(set.at(set.starts[i - 1]), set.at(set.starts[i])) != 0) {
            kept.push_back(set.starts[i]);
        }
    }
    if (kept.size() == set.starts.size()) {
        return;
    }
    std::sort(kept.begin(), kept.end());
    std::string once;
    for (std::size_t at : kept) {
        once += set[at];
    }
    names = std::move(once);
}

// A news line that names a neighbour; one naming none is a field line.
bool names_news(std::string_view line)
{
    return is_news_line(line) && !name_reader(line).next().empty();
}

// An entry's lines, in order, read into the kinds they are compared as. The
// lines of a statement are held only until it names someone.
class entry_reader {
  public:
    entry_reader(entry_text &e, change_list *shown)
        : e_(e), shown_(shown), links_(statement_, e)
    {
    }

    // `line` ends with a newline.
    void line(std::string_view line)
    {
        // Lines that would end the entry wait for one that does not.
        if (is_trailing(line)) {
            held_ += line;
            return;
        }
        for (std::size_t at = 0; at < held_.size();) {
            const std::size_t end = held_.find('\n', at) + 1;
            take(std::string_view(held_).substr(at, end - at));
            at = end;
        }
        held_.clear();
        take(line);
    }

    void finish()
    {
        statement_.finish(links_);
        keep_first_of_each(e_.news);
    }

  private:
    void take(std::string_view line)
    {
        if (shown_ != nullptr) {
            shown_->push_back({'+', "", std::string(line)});
        }
        if (statement_.line(line, links_) != statement_line::outside) {
            links_.hold(line);
        } else if (line[0] == '#' && names_news(line)) {
            name_reader names(line);
            for (std::string_view name; !(name = names.next()).empty();) {
                e_.news.append(name).append(1, '\n');
            }
        } else {
            e_.lines += line;
        }
    }

    entry_text &e_;
    change_list *shown_;
    statement_reader statement_;
    link_lines links_;
    std::string held_;
};

// The same kinds in the same order: most entries reposted unchanged.
bool same_in_order(const entry_text &a, const entry_text &b)
{
    if (a.links != b.links || a.news != b.news) {
        return false;
    }
    std::string_view x = a.lines, y = b.lines;
    auto next = [](std::string_view &text) {
        while (!text.empty()) {
            std::string_view line = text.substr(0, text.find('\n') + 1);
            text.remove_prefix(line.size());
            if (!is_author_line(line)) {
                return line;
            }
        }
        return std::string_view();
    };
    for (;;) {
        std::string_view c = next(x), d = next(y);
        if (c.empty() || d.empty()) {
            return c.empty() && d.empty();
        }
        if (compare_folded(c.data(), d.data()) != 0) {
            return false;
        }
    }
}

} // namespace

entry_text read_entry(map_file &map, off_t start, change_list *shown)
{
    entry_text e;
    entry_reader reader(e, shown);
    map.reader().seek(start);
    std::string line;
    for_each_entry_piece(map.reader(), [&](std::string_view piece) {
        line.assign(piece);
        if (line.back() != '\n') {
            line += '\n';
        }
        reader.line(line);
    });
    reader.finish();
    for (std::string_view rest = e.lines; !rest.empty();) {
        std::string_view line = rest.substr(0, rest.find('\n') + 1);
        rest.remove_prefix(line.size());
        if (is_author_line(line)) {
            keep_latest(e.date, latest_date(line));
        }
    }
    return e;
}

bool same_version(const entry_text &a, const entry_text &b)
{
    if (same_in_order(a, b)) {
        return true;
    }
    return same_items(lines_in(a.links), lines_in(b.links), exact_less()) &&
           same_items(lines_in(a.news), lines_in(b.news), exact_less()) &&
           same_items(compared_lines(a, false), compared_lines(b, false), folded_less());
}

change_list change_lines(const entry_text &before, const entry_text &after)
{
    change_list out;
    mark(compared_lines(before, true), compared_lines(after, true), "", folded_less(), out);
    mark(lines_in(before.news), lines_in(after.news), "#U ", exact_less(), out);
    mark(lines_in(before.links), lines_in(after.links), "link ", exact_less(), out);
    return out;
}

std::string changes(const entry_text &before, const entry_text &after)
{
    std::string out;
    for (const change_line &c : change_lines(before, after)) {
        show(c, out);
    }
    return out;
}

bool carries_on(const entry_text &earlier, const entry_text &later)
{
    if (share_any(lines_in(earlier.links), lines_in(later.links), exact_less())) {
        return true;
    }
    const auto telling = [](std::string_view line) {
        return !is_author_line(line) && is_telling_field(line);
    };
    return share_any(lines_in(earlier.lines, telling), lines_in(later.lines, telling),
                     folded_less());
}

namespace {

// What carries_on() looks for in an entry, each as a hash, each once: its
// links, and its telling field lines with their blanks folded.
std::vector<std::uint64_t> carry_hashes(const entry_text &e)
{
    std::vector<std::uint64_t> hashes;
    std::string key;
    const auto each_line = [](std::string_view text, auto take) {
        for (std::size_t at = 0; at < text.size();) {
            const std::size_t end = text.find('\n', at) + 1;
            take(text.substr(at, end - at));
            at = end;
        }
    };
    each_line(e.links, [&](std::string_view line) {
        key.assign(1, 'L').append(line);
        hashes.push_back(std::hash<std::string>{}(key));
    });
    each_line(e.lines, [&](std::string_view line) {
        if (is_author_line(line) || !is_telling_field(line)) {
            return;
        }
        key.assign(1, 'F');
        const char *at = line.data();
        for (int c; (c = next_folded(at)) >= 0;) {
            key += static_cast<char>(c);
        }
        hashes.push_back(std::hash<std::string>{}(key));
    });
    std::sort(hashes.begin(), hashes.end());
    hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
    return hashes;
}

constexpr std::size_t few_groups = 16;

// One of those hashes of a group's last entry.
struct carry_key {
    std::uint64_t hash;
    off_t last;
    std::size_t group;
};

bool by_hash_and_last(const carry_key &a, const carry_key &b)
{
    return a.hash != b.hash ? a.hash < b.hash : a.last < b.last;
}

} // namespace

void entry_history::start(std::string_view name)
{
    name_.assign(name);
    groups_.clear();
    by_posting_.clear();
}

std::string entry_history::heading(const version &v)
{
    std::string text =
        "@ " + date_text(v.date) + " " + v.path + ":" + std::to_string(v.line) + ", ";
    if (v.last_file_date == v.file_date) {
        text += "file of " + date_text(v.file_date);
    } else {
        text += "files of " + date_text(v.file_date) + " to " + date_text(v.last_file_date);
    }
    if (v.entries > 1) {
        text += " (" + std::to_string(v.entries) + " entries";
        if (v.last_date != v.date) {
            text += " to " + date_text(v.last_date);
        }
        text += ")";
    }
    text += '\n';
    return text;
}

void entry_history::add(map_file &map, file_dates &files, off_t start)
{
    const posted_file file = files.file_of(map, start);
    auto [it, added] = by_posting_.try_emplace(file.name, groups_.size());
    const struct stat &st = map.status();
    if (added) {
        group &g = groups_.emplace_back();
        g.posted_as = file.name;
        g.path = map.path();
        g.device = st.st_dev;
        g.inode = st.st_ino;
        g.first = start;
    }
    group &g = groups_[it->second];
    // Unless it turns out to carry on another group, the first version is
    // all additions.
    change_list shown;
    entry_text entry = read_entry(map, start, g.versions.empty() ? &shown : nullptr);
    g.one_file = g.one_file && g.device == st.st_dev && g.inode == st.st_ino;
    g.last = start;
    g.entries++;
    if (!g.versions.empty() && same_version(g.last_entry, entry)) {
        version &v = g.versions.back();
        v.entries++;
        v.last_date = entry.date;
        v.last_file_date = file.date;
        g.last_entry = std::move(entry);
        return;
    }
    change_list changed =
        g.versions.empty() ? std::move(shown) : change_lines(g.last_entry, entry);
    version &v = g.versions.emplace_back();
    v.path = map.path();
    v.line = map.line_number(start);
    v.date = v.last_date = entry.date;
    v.file_date = v.last_file_date = file.date;
    v.entries = 1;
    v.changes = std::move(changed);
    g.last_entry = std::move(entry);
}

void entry_history::finish(map_file &map, bool json)
{
    // A group carries on the one before it in the same stream of postings,
    // whose order is time, when its first entry keeps something of that
    // one's last: of several, the latest.
    // Among more than a few, looked up by the hashes of what each group's
    // last entry keeps, not sought among every group before it: a name may
    // have thousands. Among a few, the hashes would cost more than the search.
    std::vector<std::optional<std::size_t>> after(groups_.size());
    std::vector<carry_key> keys;
    for (std::size_t i = 0; i < groups_.size(); ++i) {
        group &g = groups_[i];
        const auto earlier = [&](const group &h) {
            return h.one_file && h.device == g.device && h.inode == g.inode && h.last < g.first;
        };
        if (!g.one_file || std::none_of(groups_.begin(), groups_.end(), earlier) ||
            !map.open(g.path.c_str()) || map.status().st_dev != g.device ||
            map.status().st_ino != g.inode) {
            continue;
        }
        const entry_text first = read_entry(map, g.first);
        std::optional<std::size_t> best;
        bool sought = groups_.size() <= few_groups;
        if (!sought) {
            if (keys.empty()) {
                for (std::size_t j = 0; j < groups_.size(); ++j) {
                    if (groups_[j].one_file) {
                        for (std::uint64_t hash : carry_hashes(groups_[j].last_entry)) {
                            keys.push_back({hash, groups_[j].last, j});
                        }
                    }
                }
                std::sort(keys.begin(), keys.end(), by_hash_and_last);
            }
            for (std::uint64_t hash : carry_hashes(first)) {
                auto from = std::lower_bound(keys.begin(), keys.end(), carry_key{hash, 0, 0},
                                             by_hash_and_last);
                auto to = std::lower_bound(from, keys.end(), carry_key{hash, g.first, 0},
                                           by_hash_and_last);
                while (to != from) {
                    const std::size_t j = (--to)->group;
                    if (earlier(groups_[j])) {
                        if (!best || groups_[*best].last < groups_[j].last) {
                            best = j;
                        }
                        break;
                    }
                }
            }
            // A hash shared by chance: sought among them all.
            sought = best && !carries_on(groups_[*best].last_entry, first);
        }
        if (sought) {
            best.reset();
            for (std::size_t j = 0; j < groups_.size(); ++j) {
                if (earlier(groups_[j]) && (!best || groups_[*best].last < groups_[j].last) &&
                    carries_on(groups_[j].last_entry, first)) {
                    best = j;
                }
            }
        }
        if (best) {
            after[i] = best;
            g.versions.front().changes = change_lines(groups_[*best].last_entry, first);
        }
    }
    for (std::size_t i = 0; i < groups_.size(); ++i) {
        const group &g = groups_[i];
        if (json) {
            print_json(g, after[i] ? &groups_[*after[i]] : nullptr);
            continue;
        }
        std::string out = "== " + name_ + " in " + g.posted_as + ": entries " +
                          std::to_string(g.entries) + ", versions " +
                          std::to_string(g.versions.size());
        if (after[i]) {
            out += ", after " + groups_[*after[i]].posted_as;
        }
        out += '\n';
        for (const version &v : g.versions) {
            out += heading(v);
            for (const change_line &c : v.changes) {
                show(c, out);
            }
        }
        write_output(out);
    }
    start({});
}

namespace {

// A date as the text gives it, or null for none.
void add_date(json_line &object, std::string_view key, const std::optional<entry_date> &date)
{
    if (date) {
        object.string(key, date_text(date));
    } else {
        object.null(key);
    }
}

// What a change's mark says: "+" or "-", and the kind after it.
void add_change(json_line &object, const change_line &c)
{
    std::string_view text = c.text;
    if (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    const std::string_view kind = c.label.empty()            ? "line"
                                  : c.label.starts_with('#') ? "news"
                                                             : "link";
    object.open_element_object()
        .string("change", {&c.change, 1})
        .string("kind", kind)
        .string("text", text)
        .close_object();
}

} // namespace

void entry_history::print_json(const group &g, const group *after) const
{
    json_line heading;
    heading.string("type", "group")
        .string("site", name_)
        .string("file", g.posted_as)
        .number("entries", static_cast<std::int64_t>(g.entries))
        .number("versions", static_cast<std::int64_t>(g.versions.size()));
    if (after != nullptr) {
        heading.string("after", after->posted_as);
    } else {
        heading.null("after");
    }
    write_output(heading.finish());
    for (const version &v : g.versions) {
        json_line object;
        object.string("type", "version").string("site", name_).string("file", g.posted_as);
        add_date(object, "date", v.date);
        object.string("path", v.path).number("line", v.line);
        add_date(object, "file_date", v.file_date);
        object.number("entries", static_cast<std::int64_t>(v.entries));
        add_date(object, "last_date", v.last_date);
        add_date(object, "last_file_date", v.last_file_date);
        object.open_array("changes");
        for (const change_line &c : v.changes) {
            add_change(object, c);
        }
        write_output(object.close_array().finish());
    }
}
