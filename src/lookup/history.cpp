#include "lookup/history.h"

#include "ascii.h"
#include "connections.h"
#include "diagnostics.h"
#include "lookup/entry_printer.h"
#include "lookup/json_line.h"
#include "map_line.h"
#include "output.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <functional>

std::size_t change_list::size_of(std::size_t text_size)
{
    std::size_t groups = 1;
    for (std::size_t n = text_size; n >= 0x80; n >>= 7) {
        ++groups;
    }
    return 1 + groups + text_size;
}

void change_list::add(char change, std::string_view label, std::string_view text)
{
    const auto kind = std::find(std::begin(labels), std::end(labels), label) - labels;
    bytes_ += static_cast<char>(kind << 1 | (change == '+' ? 1 : 0));
    std::size_t n = text.size();
    for (; n >= 0x80; n >>= 7) {
        bytes_ += static_cast<char>((n & 0x7f) | 0x80);
    }
    bytes_ += static_cast<char>(n);
    bytes_ += text;
}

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
        // Bytes alike that folding keeps as they are.
        while (*a == *b && *a != '\n' && !is_blank(*a)) {
            ++a;
            ++b;
        }
        const int c = next_folded(a);
        const int d = next_folded(b);
        if (c != d || c < 0) {
            return c - d;
        }
    }
}

// The hash that picks the part of a comparison an item falls in: its bytes
// eight at a time, each word mixed in.
std::uint64_t mixed(std::uint64_t x)
{
    x = (x ^ (x >> 31)) * 0x9e3779b97f4a7c15ULL;
    return x ^ (x >> 29);
}

// A line's bytes, eight at a time, each word mixed in.
class line_hash {
  public:
    void add(unsigned char c)
    {
        word_ = word_ << 8 | c;
        if (++bytes_ % 8 == 0) {
            hash_ = mixed(hash_ ^ word_);
            word_ = 0;
        }
    }
    std::uint64_t value() const { return mixed(hash_ ^ word_ ^ bytes_ << 56); }

  private:
    std::uint64_t hash_ = 0, word_ = 0, bytes_ = 0;
};

std::uint64_t hash_exact(const char *at)
{
    line_hash hash;
    for (; *at != '\n'; ++at) {
        hash.add(static_cast<unsigned char>(*at));
    }
    return hash.value();
}

// As next_folded() reads the line.
std::uint64_t hash_folded(const char *at)
{
    line_hash hash;
    while (*at != '\n') {
        if (!is_blank(*at)) {
            hash.add(static_cast<unsigned char>(*at++));
            continue;
        }
        while (is_blank(*at)) {
            ++at;
        }
        if (*at != '\n') {
            hash.add(' ');
        }
    }
    return hash.value();
}

// Each line of `run`, lines that each end with a newline, with it.
template <class taker> void each_line_of(std::string_view run, taker &&take)
{
    for (std::size_t at = 0; at < run.size();) {
        const std::size_t end = run.find('\n', at) + 1;
        take(run.substr(at, end - at));
        at = end;
    }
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

// A news line that names a neighbour; one naming none is a field line.
bool names_news(std::string_view line)
{
    return is_news_line(line) && !name_reader(line).next().empty();
}

// Each naming of a statement, handed on with the statement's site. The
// lines of a statement that names nobody are compared as lines: they are
// held until it names someone.
template <class sink> class link_lines final : public link_sink {
  public:
    link_lines(const statement_reader &reader, sink &out) : reader_(reader), out_(out) {}
    void named(std::string_view name, std::string_view cost) override
    {
        out_.link(name, reader_.site(), cost);
        named_ = true;
        runs_.clear();
    }
    void statement_begins() override { named_ = false; }
    // A line of the statement, once read. The lines after it in the
    // entry's text are held as one run of it.
    void hold(std::string_view line)
    {
        if (named_) {
            return;
        }
        if (!runs_.empty() && runs_.back().data() + runs_.back().size() == line.data()) {
            runs_.back() = {runs_.back().data(), runs_.back().size() + line.size()};
        } else {
            runs_.push_back(line);
        }
    }
    void statement_ended() override
    {
        for (std::string_view run : runs_) {
            each_line_of(run, [&](std::string_view line) { out_.line(line); });
        }
        runs_.clear();
    }

  private:
    const statement_reader &reader_;
    sink &out_;
    bool named_ = false;
    std::vector<std::string_view> runs_;
};

// An entry's lines, in order, read into the kinds they are compared as: the
// sink's line() for a line compared as one, news() for each name of a news
// line, link() for each naming of a statement.
template <class sink> class entry_reader {
  public:
    explicit entry_reader(sink &out) : out_(out), links_(statement_, out) {}

    // `line` ends with a newline and stays where it is while the entry is read.
    void take(std::string_view line)
    {
        if (statement_.line(line, links_) != statement_line::outside) {
            links_.hold(line);
        } else if (line[0] == '#' && names_news(line)) {
            name_reader names(line);
            for (std::string_view name; !(name = names.next()).empty();) {
                out_.news(name);
            }
        } else {
            out_.line(line);
        }
    }

    void finish() { statement_.finish(links_); }

  private:
    sink &out_;
    statement_reader statement_;
    link_lines<sink> links_;
};

template <class sink> void read_kinds(const entry_text &e, sink &out)
{
    entry_reader<sink> reader(out);
    e.lines.each([&](std::string_view line) { reader.take(line); });
    reader.finish();
}

// Which of an entry's lines a comparison reads as lines.
enum class line_filter {
    none,    // its lines are not compared
    all,     // every one
    authors, // all but its "#W" lines
    telling, // its telling field lines but "#W" lines
};

bool kept(line_filter filter, std::string_view line)
{
    switch (filter) {
    case line_filter::none: return false;
    case line_filter::all: return true;
    case line_filter::authors: return !is_author_line(line);
    case line_filter::telling: return !is_author_line(line) && is_telling_field(line);
    }
    return false;
}

// What a comparison reads of an entry.
struct kinds {
    line_filter lines;
    bool news;
    bool links;
    // Lines and links at the start of both entries, alike and in the same
    // order, passed over: what the rest changes is the same without them.
    std::size_t alike_lines = 0, alike_links = 0;
};

// The bytes a comparison holds for an entry's items, counted before it
// holds them: news names and links are copied, each after its ordinal.
class item_count {
  public:
    explicit item_count(kinds wanted) : wanted_(wanted) {}
    void line(std::string_view text)
    {
        if (kept(wanted_.lines, text) && seen_lines_++ >= wanted_.alike_lines) {
            bytes += sizeof(char *);
            ++lines;
        }
    }
    void news(std::string_view name)
    {
        if (wanted_.news) {
            bytes += sizeof(char *) + ordinal_size + name.size() + 1;
            ++news_names;
        }
    }
    void link(std::string_view name, std::string_view site, std::string_view cost)
    {
        if (wanted_.links && seen_links_++ >= wanted_.alike_links) {
            bytes +=
                sizeof(char *) + ordinal_size + name.size() + site.size() + cost.size() + 3;
            ++links;
        }
    }
    static constexpr std::size_t ordinal_size = sizeof(std::uint64_t);
    std::size_t bytes = 0;
    std::size_t lines = 0, news_names = 0, links = 0;

  private:
    kinds wanted_;
    std::size_t seen_lines_ = 0, seen_links_ = 0;
};

// The items of one entry that fall in one part of a comparison, by where
// they start: lines in the entry's own text, news names and links (each
// after its ordinal, ending with a newline) in `copies`.
struct part_items {
    line_blocks copies;
    std::vector<const char *> lines, news, links;
};

class part_reader {
  public:
    // `held` counts what the readers of a part hold: one part reading more
    // than `limit` holds no more and says so.
    part_reader(kinds wanted, std::size_t parts, std::size_t part, part_items &out,
                std::size_t &held, std::size_t limit)
        : wanted_(wanted), parts_(parts), part_(part), out_(out), held_(held), limit_(limit)
    {
    }
    bool over() const { return parts_ == 1 && held_ > limit_; }
    void line(std::string_view text)
    {
        if (!over() && kept(wanted_.lines, text) && seen_lines_++ >= wanted_.alike_lines &&
            in_part(hash_folded(text.data()))) {
            out_.lines.push_back(text.data());
            held_ += sizeof(char *);
        }
    }
    void news(std::string_view name)
    {
        if (wanted_.news && !over()) {
            copy(out_.news, news_, [&] { key_.append(name); });
        }
        ++news_;
    }
    void link(std::string_view name, std::string_view site, std::string_view cost)
    {
        if (wanted_.links && !over() && links_ >= wanted_.alike_links) {
            copy(out_.links, links_, [&] {
                key_.append(name).append(1, '\t').append(site).append(1, '\t').append(cost);
            });
        }
        ++links_;
    }

  private:
    bool in_part(std::uint64_t hash) const { return parts_ == 1 || hash % parts_ == part_; }
    template <class writer>
    void copy(std::vector<const char *> &to, std::uint64_t ordinal, writer write)
    {
        key_.assign(reinterpret_cast<const char *>(&ordinal), sizeof ordinal);
        write();
        key_ += '\n';
        if (!over() && in_part(hash_exact(key_.data() + sizeof ordinal))) {
            to.push_back(out_.copies.add(key_) + sizeof ordinal);
            held_ += sizeof(char *) + key_.size();
        }
    }

    kinds wanted_;
    std::size_t parts_, part_;
    part_items &out_;
    std::size_t &held_;
    std::size_t limit_;
    std::string key_;
    std::uint64_t news_ = 0, links_ = 0;
    std::size_t seen_lines_ = 0;
};

// An item's place among its kind: a line's in its entry's text, a copy's
// ordinal, written before it.
struct item_order {
    const line_blocks *text; // null for copies
    std::uint64_t operator()(const char *at) const
    {
        if (text != nullptr) {
            return text->position(at);
        }
        std::uint64_t ordinal;
        std::memcpy(&ordinal, at - sizeof ordinal, sizeof ordinal);
        return ordinal;
    }
};

// The items of a part, and where those of each kind stand.
struct part_sets {
    part_items items;
    item_order lines, copies;
};

// The lines and links an entry's reader has read and the other's not yet.
class start_items {
  public:
    // An entry far ahead of the other in a kind ends the count of that kind.
    static constexpr std::size_t ahead = 4096;
    void line(std::string_view text)
    {
        lines_open = lines_open && lines.size() < ahead;
        if (lines_open) {
            lines.push_back(text.data());
        }
    }
    void news(std::string_view) {}
    void link(std::string_view name, std::string_view site, std::string_view cost)
    {
        links_open = links_open && link_bytes < ahead * 16;
        if (links_open) {
            links.emplace_back(name).append(1, '\t').append(site).append(1, '\t').append(cost);
            link_bytes += links.back().size();
        }
    }
    void pop_link()
    {
        link_bytes -= links.front().size();
        links.pop_front();
    }
    bool lines_open = true, links_open = true;
    std::size_t link_bytes = 0;
    std::deque<const char *> lines;
    std::deque<std::string> links;
};

// One entry as count_alike() reads it, a line at a time as far as the other
// needs.
struct alike_reader {
    explicit alike_reader(const entry_text &e) : in(e.lines) {}
    alike_reader(const alike_reader &) = delete;
    void feed()
    {
        const std::string_view line = in.next();
        if (line.empty()) {
            reader.finish();
            ended = true;
        } else {
            reader.take(line);
        }
    }
    start_items items;
    entry_reader<start_items> reader{items};
    line_blocks::cursor in;
    bool ended = false;
};

// Whether `side` holds nothing of a kind still counted, `open`, and has more
// to read.
bool starved(const alike_reader &side, const start_items &open)
{
    return !side.ended && ((open.lines_open && side.items.lines.empty()) ||
                           (open.links_open && side.items.links.empty()));
}

// Counts the lines both hold alike, in order; the first that differ end the
// count of lines.
void count_alike_lines(start_items &x, start_items &y, std::size_t &alike)
{
    for (; x.lines_open && !x.lines.empty() && !y.lines.empty();
         x.lines.pop_front(), y.lines.pop_front()) {
        if (compare_folded(x.lines.front(), y.lines.front()) != 0) {
            x.lines_open = false;
            return;
        }
        ++alike;
    }
}

void count_alike_links(start_items &x, start_items &y, std::size_t &alike)
{
    for (; x.links_open && !x.links.empty() && !y.links.empty(); x.pop_link(), y.pop_link()) {
        if (x.links.front() != y.links.front()) {
            x.links_open = false;
            return;
        }
        ++alike;
    }
}

// Ends the count of a kind that either entry has run out of, and lets go of
// what an ended kind held. `x`'s flags say what is still counted; `y`'s
// follow them.
void end_spent_kinds(alike_reader &x, alike_reader &y)
{
    start_items &a = x.items, &b = y.items;
    a.lines_open = a.lines_open && b.lines_open &&
                   !((a.lines.empty() && x.ended) || (b.lines.empty() && y.ended));
    a.links_open = a.links_open && b.links_open &&
                   !((a.links.empty() && x.ended) || (b.links.empty() && y.ended));
    b.lines_open = a.lines_open;
    b.links_open = a.links_open;
    if (!a.lines_open) {
        a.lines.clear();
        b.lines.clear();
    }
    if (!a.links_open) {
        a.links.clear();
        b.links.clear();
        a.link_bytes = b.link_bytes = 0;
    }
}

// How many lines and links two entries begin with alike, in order.
void count_alike(const entry_text &a, const entry_text &b, kinds &wanted)
{
    alike_reader x(a), y(b);
    while (x.items.lines_open || x.items.links_open) {
        if (starved(x, x.items)) {
            x.feed();
        }
        if (starved(y, x.items)) {
            y.feed();
        }
        count_alike_lines(x.items, y.items, wanted.alike_lines);
        count_alike_links(x.items, y.items, wanted.alike_links);
        end_spent_kinds(x, y);
    }
}

// Reads `wanted` of `a` and `b` a part at a time, handing `each` the two
// sets of a part, until it returns false. All of both in one part, unless
// that holds more than a thirty-second of their text: then as many parts, by
// the hashes of the items, as keep each within it.
template <class per_part>
void by_parts(const entry_text &a, const entry_text &b, kinds wanted, per_part each)
{
    const std::size_t limit =
        std::max<std::size_t>(std::size_t{1} << 18, (a.lines.size() + b.lines.size()) / 32);
    std::size_t parts = 1;
    part_sets x{{}, {&a.lines}, {nullptr}}, y{{}, {&b.lines}, {nullptr}};
    // Counted first where they may not fit, and each part given the room
    // its share takes, so that no vector grows by copying.
    const auto count = [&] {
        item_count in_a(wanted), in_b(wanted);
        read_kinds(a, in_a);
        read_kinds(b, in_b);
        parts = std::max<std::size_t>(1, (in_a.bytes + in_b.bytes + limit - 1) / limit);
        if (parts == 1) {
            return;
        }
        const auto share = [&](std::size_t n) { return n / parts + n / (parts * 8) + 64; };
        for (auto [items, c] : {std::pair(&x.items, &in_a), std::pair(&y.items, &in_b)}) {
            items->lines.reserve(share(c->lines));
            items->news.reserve(share(c->news_names));
            items->links.reserve(share(c->links));
        }
    };
    if (a.lines.size() + b.lines.size() > limit / 4) {
        count();
    }
    for (std::size_t part = 0; part < parts;) {
        for (part_items *items : {&x.items, &y.items}) {
            items->copies = {};
            items->lines.clear();
            items->news.clear();
            items->links.clear();
        }
        std::size_t held = 0;
        part_reader rx(wanted, parts, part, x.items, held, limit);
        part_reader ry(wanted, parts, part, y.items, held, limit);
        read_kinds(a, rx);
        read_kinds(b, ry);
        if (rx.over() || ry.over()) {
            // Few bytes of text that name many: a network's members each
            // given its cost.
            count();
            parts = std::max<std::size_t>(parts, 2);
            continue;
        }
        if (!each(x, y)) {
            return;
        }
        ++part;
    }
}

template <class compare>
void sort_items(std::vector<const char *> &items, item_order order, compare cmp)
{
    // Equal items by their places: a line's repeats stay in their order.
    std::sort(items.begin(), items.end(), [&](const char *p, const char *q) {
        const int c = cmp(p, q);
        return c != 0 ? c < 0 : order(p) < order(q);
    });
}

using item_run = std::vector<const char *>::const_iterator;

// Hands `each` the runs of equal items of two sorted sets, one item at a
// time: (x_from, x_end, y_from, y_end), one of them empty when only the
// other set has it.
template <class compare, class taker>
void each_run(const std::vector<const char *> &x, const std::vector<const char *> &y,
              compare cmp, taker each)
{
    const auto run_end = [&](item_run from, item_run end) {
        return std::find_if(from, end, [&](const char *p) { return cmp(*from, p) != 0; });
    };
    for (item_run i = x.begin(), j = y.begin(); i != x.end() || j != y.end();) {
        const int c = i == x.end() ? 1 : j == y.end() ? -1 : cmp(*i, *j);
        const item_run i_end = c <= 0 ? run_end(i, x.end()) : i;
        const item_run j_end = c >= 0 ? run_end(j, y.end()) : j;
        each(i, i_end, j, j_end);
        i = i_end;
        j = j_end;
    }
}

// The item held at `at`, up to the newline that ends it and with it.
std::string_view item_at(const char *at)
{
    const char *end = at;
    while (*end != '\n') {
        ++end;
    }
    return {at, static_cast<std::size_t>(end + 1 - at)};
}

// What one kind of item changed: the places of the items dropped and added,
// their texts read where they are held only once they are marked. A line's
// place is its position in its entry's text; a copy, gone with its part, is
// kept, and its place is where it is kept.
struct kind_changes {
    const line_blocks *before = nullptr, *after = nullptr; // null for copies
    line_blocks kept;                                      // each copy after its ordinal
    std::vector<std::uint64_t> dropped, added;

    void take(bool drop, item_order order, const char *at)
    {
        std::vector<std::uint64_t> &side = drop ? dropped : added;
        // Grown by a quarter, not doubled: there may be a place for every
        // line of both entries, held beside them.
        if (side.size() == side.capacity()) {
            side.reserve(side.size() + side.size() / 4 + 16);
        }
        if (order.text != nullptr) {
            side.push_back(order(at));
            return;
        }
        const std::size_t ordinal = sizeof(std::uint64_t);
        const char *copy =
            kept.add(std::string_view(at - ordinal, item_at(at).size() + ordinal)) + ordinal;
        side.push_back(kept.position(copy));
    }
    std::string_view text(bool drop, std::uint64_t place) const
    {
        const line_blocks &from = before == nullptr ? kept : drop ? *before : *after;
        return item_at(from.at(place));
    }
    bool all(bool drop, bool (*test)(std::string_view)) const
    {
        const std::vector<std::uint64_t> &side = drop ? dropped : added;
        return std::all_of(side.begin(), side.end(),
                           [&](std::uint64_t place) { return test(text(drop, place)); });
    }
    // Each side in the order of the items' places among their kind.
    void sort()
    {
        for (std::vector<std::uint64_t> *side : {&dropped, &added}) {
            if (before != nullptr) {
                std::sort(side->begin(), side->end());
                continue;
            }
            const item_order ordinal{nullptr};
            std::sort(side->begin(), side->end(), [&](std::uint64_t p, std::uint64_t q) {
                return ordinal(kept.at(p)) < ordinal(kept.at(q));
            });
        }
    }
    std::size_t marked_size() const
    {
        std::size_t bytes = 0;
        for (bool drop : {true, false}) {
            for (std::uint64_t place : drop ? dropped : added) {
                bytes += change_list::size_of(text(drop, place).size() - 1);
            }
        }
        return bytes;
    }
    void mark(std::string_view label, change_list &out) const
    {
        for (bool drop : {true, false}) {
            for (std::uint64_t place : drop ? dropped : added) {
                const std::string_view t = text(drop, place);
                out.add(drop ? '-' : '+', label, t.substr(0, t.size() - 1));
            }
        }
    }
};

// The items `x` has and `y` lacks, and those `y` has and `x` lacks. Of an
// item k times in one and j < k times in the other, its last k - j places;
// with `once`, each item counts at its first place only.
template <class compare>
void differences(std::vector<const char *> &x, item_order x_order, std::vector<const char *> &y,
                 item_order y_order, compare cmp, bool once, kind_changes &out)
{
    sort_items(x, x_order, cmp);
    sort_items(y, y_order, cmp);
    each_run(x, y, cmp, [&](item_run i, item_run i_end, item_run j, item_run j_end) {
        // One past an empty run is no place, not even to compare.
        if (once && i != i_end) {
            i_end = i + 1;
        }
        if (once && j != j_end) {
            j_end = j + 1;
        }
        const auto matched = std::min(i_end - i, j_end - j);
        for (item_run p = i + matched; p != i_end; ++p) {
            out.take(true, x_order, *p);
        }
        for (item_run p = j + matched; p != j_end; ++p) {
            out.take(false, y_order, *p);
        }
    });
}

template <class compare>
bool share_any(std::vector<const char *> &x, std::vector<const char *> &y, compare cmp)
{
    const auto by = [&](const char *p, const char *q) { return cmp(p, q) < 0; };
    std::sort(x.begin(), x.end(), by);
    std::sort(y.begin(), y.end(), by);
    bool shared = false;
    each_run(x, y, cmp, [&](item_run i, item_run i_end, item_run j, item_run j_end) {
        shared = shared || (i != i_end && j != j_end);
    });
    return shared;
}

// Each line of the entry at `start` as it is compared, each ending with a
// newline, but those that end it.
template <class taker> void each_entry_line(map_file &map, off_t start, taker take)
{
    map.reader().seek(start);
    std::string line, held;
    for_each_entry_piece(map.reader(), [&](std::string_view piece) {
        line.assign(piece);
        if (line.back() != '\n') {
            line += '\n';
        }
        // Lines that would end the entry wait for one that does not.
        if (is_trailing(line)) {
            held += line;
            return;
        }
        each_line_of(held, take);
        held.clear();
        take(std::string_view(line));
    });
}

// The first entry of a group, read again from its file as it was then.
template <class taker>
void each_line_again(map_file &map, const std::string &path, const file_version &version,
                     off_t start, taker take)
{
    if (!map.open(path.c_str())) {
        err("%s", path.c_str());
    }
    if (map.status().st_dev != version.device || map.status().st_ino != version.inode) {
        errx("%s: the file was replaced while it was read", path.c_str());
    }
    // Written again in place, or cut short, its lines would not be those compared.
    if (!map.still(version)) {
        errx("%s: the file was changed while it was read", path.c_str());
    }
    each_entry_line(map, start, take);
}

// What carries_on() looks for in an entry, each as a hash, each once: its
// links, and its telling field lines with their blanks folded.
class carry_hasher {
  public:
    void line(std::string_view text)
    {
        if (!kept(line_filter::telling, text)) {
            return;
        }
        key_.assign(1, 'F');
        const char *at = text.data();
        for (int c; (c = next_folded(at)) >= 0;) {
            key_ += static_cast<char>(c);
        }
        hashes.push_back(std::hash<std::string>{}(key_));
    }
    void news(std::string_view) {}
    void link(std::string_view name, std::string_view site, std::string_view cost)
    {
        key_.assign(1, 'L').append(name).append(1, '\t').append(site).append(1, '\t').append(
            cost);
        hashes.push_back(std::hash<std::string>{}(key_));
    }
    std::vector<std::uint64_t> hashes;

  private:
    std::string key_;
};

std::vector<std::uint64_t> carry_hashes(const entry_text &e)
{
    carry_hasher hasher;
    read_kinds(e, hasher);
    std::vector<std::uint64_t> &hashes = hasher.hashes;
    std::sort(hashes.begin(), hashes.end());
    hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
    return std::move(hashes);
}

} // namespace

entry_text read_entry(map_file &map, off_t start)
{
    entry_text e;
    each_entry_line(map, start, [&](std::string_view line) {
        e.lines.add(line);
        if (is_author_line(line)) {
            keep_latest(e.date, latest_date(line));
        }
    });
    e.lines.shrink();
    return e;
}

namespace {

// What each kind of item changed from `before` to `after`.
struct entry_changes {
    kind_changes lines, news, links;

    // The same links and news names, and lines but "#W" lines: folding
    // blanks keeps a line's "#W", so what else changed is none of them.
    bool one_version() const
    {
        return news.dropped.empty() && news.added.empty() && links.dropped.empty() &&
               links.added.empty() && lines.all(true, is_author_line) &&
               lines.all(false, is_author_line);
    }
    // Held as tightly as it is printed: sized first, so nothing grows.
    change_list marked() &&
    {
        change_list out;
        for (kind_changes *kind : {&lines, &news, &links}) {
            kind->sort();
        }
        out.reserve(lines.marked_size() + news.marked_size() + links.marked_size());
        lines.mark("", out);
        news.mark("#U ", out);
        links.mark("link ", out);
        return out;
    }
};

entry_changes compare(const entry_text &before, const entry_text &after)
{
    entry_changes c;
    c.lines.before = &before.lines;
    c.lines.after = &after.lines;
    if (before.lines == after.lines) {
        return c;
    }
    kinds wanted{line_filter::all, true, true};
    count_alike(before, after, wanted);
    by_parts(before, after, wanted, [&](part_sets &x, part_sets &y) {
        part_items &p = x.items, &q = y.items;
        differences(p.lines, x.lines, q.lines, y.lines, compare_folded, false, c.lines);
        differences(p.news, x.copies, q.news, y.copies, compare_exact, true, c.news);
        differences(p.links, x.copies, q.links, y.copies, compare_exact, false, c.links);
        return true;
    });
    return c;
}

// What changed from `before` to `after`, unless they are one version.
std::optional<change_list> version_changes(const entry_text &before, const entry_text &after)
{
    entry_changes c = compare(before, after);
    if (c.one_version()) {
        return std::nullopt;
    }
    return std::move(c).marked();
}

} // namespace

bool same_version(const entry_text &a, const entry_text &b)
{
    return !version_changes(a, b);
}

change_list change_lines(const entry_text &before, const entry_text &after)
{
    return compare(before, after).marked();
}

std::string changes(const entry_text &before, const entry_text &after)
{
    std::string out;
    change_lines(before, after).each([&](const change_line &c) { show(c, out); });
    return out;
}

bool carries_on(const entry_text &earlier, const entry_text &later)
{
    bool shared = false;
    by_parts(earlier, later, {line_filter::telling, false, true},
             [&](part_sets &x, part_sets &y) {
                 shared = share_any(x.items.links, y.items.links, compare_exact) ||
                          share_any(x.items.lines, y.items.lines, compare_folded);
                 return !shared;
             });
    return shared;
}

namespace {

// Among more groups than this, the groups an entry may carry on are looked up
// by hashes: a name may have thousands. Among a few, the hashes would cost
// more than the search.
constexpr std::size_t few_groups = 16;

} // namespace

bool entry_history::by_hash_and_last(const carry_key &a, const carry_key &b)
{
    return a.hash != b.hash ? a.hash < b.hash : a.last < b.last;
}

bool entry_history::ends_before(const group &h, const group &g)
{
    return h.one_file && h.read_as.device == g.read_as.device &&
           h.read_as.inode == g.read_as.inode && h.last < g.first;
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
        g.read_as = version_of(st);
        g.first = start;
    }
    group &g = groups_[it->second];
    entry_text entry = read_entry(map, start);
    g.one_file = g.one_file && g.read_as.device == st.st_dev && g.read_as.inode == st.st_ino;
    g.last = start;
    g.entries++;
    // The first version's lines are read again when it is shown.
    std::optional<change_list> changed;
    if (!g.versions.empty() && !(changed = version_changes(g.last_entry, entry))) {
        version &v = g.versions.back();
        v.entries++;
        v.last_date = entry.date;
        v.last_file_date = file.date;
        g.last_entry = std::move(entry);
        return;
    }
    version &v = g.versions.emplace_back();
    v.path = map.path();
    v.line = map.line_number(start);
    v.date = v.last_date = entry.date;
    v.file_date = v.last_file_date = file.date;
    v.entries = 1;
    v.changes = changed ? std::move(*changed) : change_list();
    g.last_entry = std::move(entry);
}

std::vector<entry_history::carry_key> entry_history::carry_keys() const
{
    std::vector<carry_key> keys;
    for (std::size_t j = 0; j < groups_.size(); ++j) {
        if (groups_[j].one_file) {
            for (std::uint64_t hash : carry_hashes(groups_[j].last_entry)) {
                keys.push_back({hash, groups_[j].last, j});
            }
        }
    }
    std::sort(keys.begin(), keys.end(), by_hash_and_last);
    return keys;
}

std::optional<std::size_t> entry_history::latest_by_hashes(const group &g,
                                                           const entry_text &first,
                                                           std::vector<carry_key> &keys) const
{
    if (keys.empty()) {
        keys = carry_keys();
    }
    std::optional<std::size_t> best;
    for (std::uint64_t hash : carry_hashes(first)) {
        auto from =
            std::lower_bound(keys.begin(), keys.end(), carry_key{hash, 0, 0}, by_hash_and_last);
        auto to =
            std::lower_bound(from, keys.end(), carry_key{hash, g.first, 0}, by_hash_and_last);
        while (to != from) {
            const std::size_t j = (--to)->group;
            if (ends_before(groups_[j], g)) {
                if (!best || groups_[*best].last < groups_[j].last) {
                    best = j;
                }
                break;
            }
        }
    }
    return best;
}

std::optional<std::size_t> entry_history::latest_carried_on(const group &g,
                                                            const entry_text &first) const
{
    std::optional<std::size_t> best;
    for (std::size_t j = 0; j < groups_.size(); ++j) {
        if (ends_before(groups_[j], g) && (!best || groups_[*best].last < groups_[j].last) &&
            carries_on(groups_[j].last_entry, first)) {
            best = j;
        }
    }
    return best;
}

std::optional<std::size_t> entry_history::carried_on(const group &g, const entry_text &first,
                                                     std::vector<carry_key> &keys) const
{
    if (groups_.size() > few_groups) {
        const std::optional<std::size_t> best = latest_by_hashes(g, first, keys);
        // A hash shared by chance: sought among them all.
        if (!best || carries_on(groups_[*best].last_entry, first)) {
            return best;
        }
    }
    return latest_carried_on(g, first);
}

std::vector<std::optional<std::size_t>> entry_history::carry_on(map_file &map)
{
    std::vector<std::optional<std::size_t>> after(groups_.size());
    std::vector<carry_key> keys; // made when first wanted
    // Of each map file, where its earliest ending group ends: whether any group
    // ends before another, at once however many a name has.
    std::map<std::pair<dev_t, ino_t>, off_t> earliest_end;
    for (const group &h : groups_) {
        if (h.one_file) {
            auto at =
                earliest_end.try_emplace({h.read_as.device, h.read_as.inode}, h.last).first;
            at->second = std::min(at->second, h.last);
        }
    }
    for (std::size_t i = 0; i < groups_.size(); ++i) {
        group &g = groups_[i];
        const auto earliest = earliest_end.find({g.read_as.device, g.read_as.inode});
        if (!g.one_file || earliest == earliest_end.end() || earliest->second >= g.first ||
            !map.open(g.path.c_str()) || map.status().st_dev != g.read_as.device ||
            map.status().st_ino != g.read_as.inode || !map.still(g.read_as)) {
            continue;
        }
        const entry_text first = read_entry(map, g.first);
        after[i] = carried_on(g, first, keys);
        if (after[i]) {
            g.versions.front().changes = change_lines(groups_[*after[i]].last_entry, first);
        }
    }
    return after;
}

void entry_history::print_text(map_file &map, const group &g, const group *after) const
{
    std::string out = "== " + name_ + " in " + g.posted_as + ": entries " +
                      std::to_string(g.entries) + ", versions " +
                      std::to_string(g.versions.size());
    if (after != nullptr) {
        out += ", after " + after->posted_as;
    }
    out += '\n';
    for (const version &v : g.versions) {
        out += heading(v);
        if (&v == &g.versions.front() && after == nullptr) {
            write_output(out);
            each_line_again(map, g.path, g.read_as, g.first, [&](std::string_view line) {
                out.assign(1, '+');
                show("", line, out);
                write_output(out);
            });
            out.clear();
        }
        // Written as it goes: a version's changes are not held twice.
        v.changes.each([&](const change_line &c) {
            show(c, out);
            if (out.size() >= std::size_t{1} << 16) {
                write_output(out);
                out.clear();
            }
        });
        write_output(out);
        out.clear();
    }
}

void entry_history::finish(map_file &map, bool json)
{
    const std::vector<std::optional<std::size_t>> after = carry_on(map);
    for (std::size_t i = 0; i < groups_.size(); ++i) {
        const group *from = after[i] ? &groups_[*after[i]] : nullptr;
        if (json) {
            print_json(map, groups_[i], from);
        } else {
            print_text(map, groups_[i], from);
        }
    }
    start({});
}

namespace {

// What a change's mark says: "+" or "-", and the kind after it.
void add_change(json_line &object, char change, std::string_view label, std::string_view text)
{
    if (text.ends_with('\n')) {
        text.remove_suffix(1);
    }
    const std::string_view kind = label.empty()            ? "line"
                                  : label.starts_with('#') ? "news"
                                                           : "link";
    object.open_element_object()
        .string("change", {&change, 1})
        .string("kind", kind)
        .string("text", text)
        .close_object();
}

} // namespace

void entry_history::print_json(map_file &map, const group &g, const group *after) const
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
        add_json_date(object, "date", v.date);
        object.string("path", v.path).number("line", v.line);
        add_json_date(object, "file_date", v.file_date);
        object.number("entries", static_cast<std::int64_t>(v.entries));
        add_json_date(object, "last_date", v.last_date);
        add_json_date(object, "last_file_date", v.last_file_date);
        // Each change written once added: neither the first version's lines,
        // read again, nor a version's whole object are held.
        object.open_array("changes");
        if (&v == &g.versions.front() && after == nullptr) {
            each_line_again(map, g.path, g.read_as, g.first, [&](std::string_view line) {
                add_change(object, '+', "", line);
                write_output(object.take());
            });
        }
        v.changes.each([&](const change_line &c) {
            add_change(object, c.change, c.label, c.text);
            write_output(object.take());
        });
        write_output(object.close_array().finish());
    }
}
