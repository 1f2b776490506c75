#include "history.h"

#include "ascii.h"
#include "connections.h"
#include "entry_printer.h"
#include "json_line.h"
#include "map_line.h"
#include "output.h"

#include <algorithm>
#include <unordered_set>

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

bool is_author_line(std::string_view line)
{
    return line.starts_with("#W");
}

// A line read with each run of blanks one space and none at its end: tabs
// turned into spaces make no new version.
class folded {
  public:
    explicit folded(std::string_view line) : line_(line)
    {
        if (line_.ends_with('\n')) {
            line_.remove_suffix(1);
        }
        while (!line_.empty() && is_blank(line_.back())) {
            line_.remove_suffix(1);
        }
    }
    // The next byte, or -1 at the end.
    int next()
    {
        if (at_ == line_.size()) {
            return -1;
        }
        if (!is_blank(line_[at_])) {
            return static_cast<unsigned char>(line_[at_++]);
        }
        while (is_blank(line_[at_])) {
            ++at_;
        }
        return ' ';
    }

  private:
    std::string_view line_;
    std::size_t at_ = 0;
};

int compare_folded(std::string_view a, std::string_view b)
{
    folded x(a), y(b);
    for (;;) {
        const int c = x.next();
        const int d = y.next();
        if (c != d || c < 0) {
            return c - d;
        }
    }
}

struct folded_less {
    bool operator()(std::string_view a, std::string_view b) const
    {
        return compare_folded(a, b) < 0;
    }
};

// The items of a text of lines, each ending '\n'.
std::vector<std::string_view> items(std::string_view text)
{
    std::vector<std::string_view> out;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return out;
}

std::vector<std::string_view> compared_lines(const entry_text &e, bool authors)
{
    std::vector<std::string_view> out = items(e.lines);
    if (!authors) {
        std::erase_if(out, is_author_line);
    }
    return out;
}

// Which of `from` `against` lacks. Of an item k times in `from` and j < k
// times in `against`, the last k - j are marked.
template <class less>
std::vector<bool> unmatched(const std::vector<std::string_view> &from,
                            const std::vector<std::string_view> &against, less before)
{
    std::vector<std::uint32_t> order(from.size());
    for (std::uint32_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        return before(from[a], from[b]);
    });
    std::vector<std::string_view> other(against);
    std::sort(other.begin(), other.end(), before);
    std::vector<bool> marked(from.size());
    auto o = other.begin();
    for (auto run = order.begin(); run != order.end();) {
        auto run_end = std::find_if(
            run, order.end(), [&](std::uint32_t i) { return before(from[*run], from[i]); });
        while (o != other.end() && before(*o, from[*run])) {
            ++o;
        }
        auto o_end = o;
        while (o_end != other.end() && !before(from[*run], *o_end)) {
            ++o_end;
        }
        const auto matched = std::min(run_end - run, o_end - o);
        for (auto i = run + matched; i != run_end; ++i) {
            marked[*i] = true;
        }
        o = o_end;
        run = run_end;
    }
    return marked;
}

template <class less>
bool same_items(const std::vector<std::string_view> &a, const std::vector<std::string_view> &b,
                less before)
{
    if (a.size() != b.size()) {
        return false;
    }
    std::vector<bool> marked = unmatched(a, b, before);
    return std::none_of(marked.begin(), marked.end(), [](bool m) { return m; });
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

template <class less>
void mark(const std::vector<std::string_view> &from,
          const std::vector<std::string_view> &against, std::string_view prefix, less before,
          change_list &out)
{
    std::vector<bool> marked = unmatched(from, against, before);
    for (std::size_t i = 0; i < from.size(); ++i) {
        if (marked[i]) {
            out.push_back({prefix, std::string(from[i])});
        }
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

template <class less>
bool share_any(std::vector<std::string_view> a, std::vector<std::string_view> b, less before)
{
    std::sort(a.begin(), a.end(), before);
    std::sort(b.begin(), b.end(), before);
    for (auto x = a.begin(), y = b.begin(); x != a.end() && y != b.end();) {
        if (before(*x, *y)) {
            ++x;
        } else if (before(*y, *x)) {
            ++y;
        } else {
            return true;
        }
    }
    return false;
}

// Each naming of a statement as -n prints it.
class link_lines final : public link_sink {
  public:
    link_lines(const statement_reader &reader, std::string &out) : reader_(reader), out_(out) {}
    void named(std::string_view name, std::string_view cost) override
    {
        out_.append(name).append(1, '\t').append(reader_.site()).append(1, '\t').append(cost);
        out_ += '\n';
        ++count;
    }
    std::size_t count = 0;

  private:
    const statement_reader &reader_;
    std::string &out_;
};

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
        : e_(e), shown_(shown), links_(statement_, e.links)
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

    void finish() { end_statement(); }

  private:
    void take(std::string_view line)
    {
        if (shown_ != nullptr) {
            shown_->push_back({"+", std::string(line)});
        }
        if (in_statement_ && continues_statement(line)) {
            statement_.next_line(line, links_);
            keep_statement_line(line);
            return;
        }
        end_statement();
        if (line[0] == '#' && names_news(line)) {
            name_reader names(line);
            for (std::string_view name; !(name = names.next()).empty();) {
                if (news_seen_.emplace(name).second) {
                    e_.news.append(name).append(1, '\n');
                }
            }
        } else if (starts_statement(line)) {
            in_statement_ = true;
            links_.count = 0;
            statement_.first_line(line, links_);
            keep_statement_line(line);
        } else {
            e_.lines += line;
        }
    }

    void keep_statement_line(std::string_view line)
    {
        if (links_.count == 0) {
            statement_lines_ += line;
        } else {
            statement_lines_.clear();
        }
    }

    // The lines of a statement that names nobody are compared as lines.
    void end_statement()
    {
        if (!in_statement_) {
            return;
        }
        statement_.finish(links_);
        if (links_.count == 0) {
            e_.lines += statement_lines_;
        }
        statement_lines_.clear();
        in_statement_ = false;
    }

    entry_text &e_;
    change_list *shown_;
    statement_reader statement_;
    link_lines links_;
    bool in_statement_ = false;
    std::string statement_lines_;
    std::string held_;
    std::unordered_set<std::string> news_seen_;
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
        if (compare_folded(c, d) != 0) {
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
    entry_piece piece;
    std::string line;
    for (bool first = true; !(piece = next_entry_piece(map.reader())).text.empty();
         first = false) {
        if (!first && (piece.directive || is_name_line(piece.text))) {
            break;
        }
        line.assign(piece.text);
        if (line.back() != '\n') {
            line += '\n';
        }
        reader.line(line);
    }
    if (piece.text.empty()) {
        map.check_reads();
    }
    reader.finish();
    for (std::string_view rest = e.lines; !rest.empty();) {
        std::string_view line = rest.substr(0, rest.find('\n') + 1);
        rest.remove_prefix(line.size());
        if (is_author_line(line)) {
            std::optional<entry_date> date = latest_date(line);
            if (date && (!e.date || *e.date < *date)) {
                e.date = date;
            }
        }
    }
    return e;
}

bool same_version(const entry_text &a, const entry_text &b)
{
    if (same_in_order(a, b)) {
        return true;
    }
    return same_items(items(a.links), items(b.links), std::less<>()) &&
           same_items(items(a.news), items(b.news), std::less<>()) &&
           same_items(compared_lines(a, false), compared_lines(b, false), folded_less());
}

change_list change_lines(const entry_text &before, const entry_text &after)
{
    change_list out;
    const std::vector<std::string_view> was = compared_lines(before, true);
    const std::vector<std::string_view> is = compared_lines(after, true);
    mark(was, is, "-", folded_less(), out);
    mark(is, was, "+", folded_less(), out);
    const std::vector<std::string_view> news_was = items(before.news);
    const std::vector<std::string_view> news_is = items(after.news);
    mark(news_was, news_is, "-#U ", std::less<>(), out);
    mark(news_is, news_was, "+#U ", std::less<>(), out);
    const std::vector<std::string_view> links_were = items(before.links);
    const std::vector<std::string_view> links_are = items(after.links);
    mark(links_were, links_are, "-link ", std::less<>(), out);
    mark(links_are, links_were, "+link ", std::less<>(), out);
    return out;
}

std::string changes(const entry_text &before, const entry_text &after)
{
    std::string out;
    for (const change_line &c : change_lines(before, after)) {
        show(c.mark, c.text, out);
    }
    return out;
}

bool carries_on(const entry_text &earlier, const entry_text &later)
{
    if (share_any(items(earlier.links), items(later.links), std::less<>())) {
        return true;
    }
    std::vector<std::string_view> a, b;
    for (std::string_view line : compared_lines(earlier, false)) {
        if (is_telling_field(line)) {
            a.push_back(line);
        }
    }
    for (std::string_view line : compared_lines(later, false)) {
        if (is_telling_field(line)) {
            b.push_back(line);
        }
    }
    return share_any(std::move(a), std::move(b), folded_less());
}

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
    std::vector<std::optional<std::size_t>> after(groups_.size());
    for (std::size_t i = 0; i < groups_.size(); ++i) {
        group &g = groups_[i];
        std::optional<entry_text> first;
        for (std::size_t j = 0; j < groups_.size(); ++j) {
            const group &h = groups_[j];
            if (j == i || !g.one_file || !h.one_file || h.device != g.device ||
                h.inode != g.inode || h.last >= g.first ||
                (after[i] && groups_[*after[i]].last >= h.last)) {
                continue;
            }
            if (!first) {
                if (!map.open(g.path.c_str()) || map.status().st_dev != g.device ||
                    map.status().st_ino != g.inode) {
                    break;
                }
                first = read_entry(map, g.first);
            }
            if (carries_on(h.last_entry, *first)) {
                after[i] = j;
            }
        }
        if (after[i]) {
            g.versions.front().changes = change_lines(groups_[*after[i]].last_entry, *first);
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
                show(c.mark, c.text, out);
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
    const std::string_view kind = c.mark.size() == 1 ? "line"
                                  : c.mark[1] == '#' ? "news"
                                                     : "link";
    object.open_element_object()
        .string("change", c.mark.substr(0, 1))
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
