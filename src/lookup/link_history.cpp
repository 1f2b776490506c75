#include "lookup/link_history.h"

#include "lookup/entry_printer.h"
#include "lookup/json_line.h"
#include "map_line.h"
#include "output.h"

#include <algorithm>
#include <functional>
#include <iterator>
#include <new>
#include <vector>

namespace {

// How far back an entry's name line is sought at a time, as -H seeks its
// directives.
constexpr off_t name_line_search_block = 8 * 1024;

// Where the last name line among the lines starting in [from, to) of the open
// map file starts, both line starts. Blocks are read from `to` backward, each
// forward from the first line that starts in it.
std::optional<off_t> last_name_line(map_file &map, off_t from, off_t to)
{
    line_reader &reader = map.reader();
    for (off_t end = to; end > from;) {
        const off_t begin = std::max(from, end - name_line_search_block);
        // The line that runs into the block from before it is no line of it;
        // `from` is a line start already.
        off_t at = from;
        if (begin > from) {
            at = reader.line_start_from(begin);
        } else {
            reader.seek(from);
        }
        std::optional<off_t> found;
        for (; at < end; at = reader.position()) {
            input_line line = map.next_line();
            if (line.text.empty()) {
                break;
            }
            if (is_name_line(line.text)) {
                found = at;
            }
        }
        if (found) {
            return found;
        }
        end = begin;
    }
    return std::nullopt;
}

// A date as a number of the same order, 0 for none.
std::uint32_t packed(const std::optional<entry_date> &date)
{
    if (!date) {
        return 0;
    }
    return static_cast<std::uint32_t>(date->year) << 9 |
           static_cast<std::uint32_t>(date->month) << 5 | static_cast<std::uint32_t>(date->day);
}

std::optional<entry_date> unpacked(std::uint32_t date)
{
    if (date == 0) {
        return std::nullopt;
    }
    return entry_date{static_cast<int>(date >> 9), static_cast<int>(date >> 5 & 15),
                      static_cast<int>(date & 31)};
}

// A date as the text gives it, or null for none.
void add_date(json_line &object, std::string_view key, std::uint32_t date)
{
    if (date == 0) {
        object.null(key);
    } else {
        object.string(key, date_text(unpacked(date)));
    }
}

// A cost is known by its site as well as its text.
std::size_t hash_of(std::string_view text, const void *owner = nullptr)
{
    const std::size_t site = std::hash<const void *>{}(owner);
    return std::hash<std::string_view>{}(text) ^ site / 8;
}

// The slot of what `same` tells among the `count` kept in `slots`, or the
// empty one where it belongs, from `hash` on; good until the table is next
// asked. `rehash` tells where each kept one goes as the table grows.
template <class T, class Hash, class Same>
T *&slot_of(std::vector<T *> &slots, std::size_t count, std::size_t hash, Hash rehash,
            Same same)
{
    if (4 * (count + 1) > 3 * slots.size()) {
        std::vector<T *> grown(std::max<std::size_t>(16, 2 * slots.size()), nullptr);
        for (T *kept : slots) {
            if (kept != nullptr) {
                for (std::size_t i = rehash(*kept);; i++) {
                    if (T *&slot = grown[i & (grown.size() - 1)]; slot == nullptr) {
                        slot = kept;
                        break;
                    }
                }
            }
        }
        slots.swap(grown);
    }
    for (std::size_t i = hash;; i++) {
        T *&slot = slots[i & (slots.size() - 1)];
        if (slot == nullptr || same(*slot)) {
            return slot;
        }
    }
}

} // namespace

// The latest date of the entry's "#W" lines, the entry read as -H reads it.
std::optional<entry_date> holding_entry_dates::read_date(map_file &map, off_t start)
{
    map.reader().seek(start);
    std::optional<entry_date> latest;
    for_each_entry_piece(map.reader(), [&](std::string_view piece) {
        if (is_author_line(piece)) {
            keep_latest(latest, latest_date(piece));
        }
    });
    return latest;
}

std::optional<entry_date> holding_entry_dates::of_entry(map_file &map, off_t start)
{
    known &file = files_.of(map.status());
    auto [it, added] = file.entries.try_emplace(start);
    if (added) {
        it->second = read_date(map, start);
    }
    return it->second;
}

// What was read back for one line is kept as a span up to it, so a later
// line is read back only as far as the span before it, whose answer it then
// shares.
std::optional<entry_date> holding_entry_dates::of_statement(map_file &map, off_t start)
{
    known &file = files_.of(map.status());
    std::map<off_t, off_t> &spans = file.spans;
    auto next = spans.lower_bound(start);
    std::optional<off_t> entry;
    if (next != spans.end() && next->second < start) {
        entry = next->second;
    } else {
        off_t floor = 0;
        auto below = spans.end();
        if (next != spans.begin()) {
            below = std::prev(next);
            floor = below->first;
        }
        if (!(entry = last_name_line(map, floor, start)) && below != spans.end()) {
            entry = below->second;
            spans.erase(below);
        }
        if (!entry) {
            return std::nullopt;
        }
        spans.emplace(start, *entry);
    }
    return of_entry(map, *entry);
}

void link_history::start(std::string_view name)
{
    name_.assign(name);
    forget();
}

void link_history::forget()
{
    sites_ = {};
    costs_ = {};
    arena_.clear();
}

void *link_history::arena::take(std::size_t size)
{
    constexpr std::size_t align = std::max(alignof(site), alignof(cost));
    size = (size + align - 1) / align * align;
    // A large piece has a block of its own, before the one being filled.
    if (size > block_size / 4) {
        auto at = blocks_.empty() ? blocks_.end() : std::prev(blocks_.end());
        return blocks_.insert(at, std::make_unique<std::byte[]>(size))->get();
    }
    if (used_ + size > block_size) {
        blocks_.push_back(std::make_unique<std::byte[]>(block_size));
        used_ = 0;
    }
    void *piece = blocks_.back().get() + used_;
    used_ += size;
    return piece;
}

// The file's own date before any author's: one mistyped "#W" line must not
// redate what a dated file holds.
std::optional<entry_date> link_history::date_of(map_file &map, file_dates &files, off_t start,
                                                bool news)
{
    const posted_file file = files.file_of(map, start);
    if (file.date) {
        return file.date;
    }
    if (news) {
        return entries_.of_entry(map, start);
    }
    if (start < file.first_entry) {
        return std::nullopt;
    }
    return entries_.of_statement(map, start);
}

void link_history::add(map_file &map, file_dates &files, off_t start, bool news,
                       const naming &found)
{
    const std::uint32_t date = packed(date_of(map, files, start, news));
    site &s = site_of(found.site, found.cost);
    s.lines++;
    if (date != 0) {
        s.first = s.first == 0 ? date : std::min(s.first, date);
        s.last = std::max(s.last, date);
    }
    if (found.cost != s.first_cost()) {
        add_cost(s, found.cost);
    }
}

link_history::site &link_history::site_of(std::string_view name, std::string_view cost)
{
    auto hash = [](const site &s) { return hash_of(s.name()); };
    site *&slot = slot_of(sites_.slots, sites_.count, hash_of(name), hash,
                          [&](const site &s) { return s.name() == name; });
    if (slot == nullptr) {
        slot = new (arena_.take(sizeof(site) + name.size() + cost.size())) site;
        slot->name_size = name.size();
        slot->cost_size = cost.size();
        std::copy(cost.begin(), cost.end(),
                  std::copy(name.begin(), name.end(), reinterpret_cast<char *>(slot + 1)));
        sites_.count++;
    }
    return *slot;
}

void link_history::add_cost(site &s, std::string_view text)
{
    auto hash = [](const cost &c) { return hash_of(c.text(), c.owner); };
    cost *&slot = slot_of(costs_.slots, costs_.count, hash_of(text, &s), hash,
                          [&](const cost &c) { return c.owner == &s && c.text() == text; });
    if (slot != nullptr) {
        return;
    }
    slot = new (arena_.take(sizeof(cost) + text.size())) cost;
    slot->next = s.costs;
    slot->owner = &s;
    slot->size = text.size();
    std::copy(text.begin(), text.end(), reinterpret_cast<char *>(slot + 1));
    s.costs = slot;
    costs_.count++;
}

void link_history::finish(bool json)
{
    if (sites_.count == 0) {
        return;
    }
    // The sites' slots, gathered at the front, are their order.
    std::vector<site *> &order = sites_.slots;
    order.erase(std::remove(order.begin(), order.end(), nullptr), order.end());
    std::uint32_t first = 0, last = 0;
    for (const site *s : order) {
        if (s->first != 0) {
            first = first == 0 ? s->first : std::min(first, s->first);
        }
        last = std::max(last, s->last);
    }
    // Undated sites last; a month without a day sorts before its days.
    std::sort(order.begin(), order.end(), [](const site *a, const site *b) {
        if ((a->first == 0) != (b->first == 0)) {
            return a->first != 0;
        }
        if (a->first != b->first) {
            return a->first < b->first;
        }
        return a->name() < b->name();
    });
    if (json) {
        print_json(order, first, last);
        forget();
        return;
    }
    write_output("== links to " + name_ + ": sites " + std::to_string(order.size()) + ", " +
                 date_text(unpacked(first)) + " to " + date_text(unpacked(last)) + "\n");
    std::string line;
    std::vector<std::string_view> costs;
    for (const site *s : order) {
        line.assign(name_)
            .append("\t")
            .append(s->name())
            .append("\t")
            .append(date_text(unpacked(s->first)))
            .append("\t")
            .append(date_text(unpacked(s->last)))
            .append("\t")
            .append(std::to_string(s->lines))
            .append("\t");
        costs_of(*s, costs);
        for (std::size_t i = 0; i < costs.size(); i++) {
            line.append(i == 0 ? "" : ", ").append(costs[i]);
        }
        line += '\n';
        write_output(line);
    }
    forget();
}

void link_history::print_json(const std::vector<site *> &order, std::uint32_t first,
                              std::uint32_t last) const
{
    json_line heading;
    heading.string("type", "named")
        .string("name", name_)
        .number("sites", static_cast<std::int64_t>(order.size()));
    add_date(heading, "first", first);
    add_date(heading, "last", last);
    write_output(heading.finish());
    std::vector<std::string_view> costs;
    for (const site *s : order) {
        json_line object;
        object.string("type", "naming").string("name", name_).string("site", s->name());
        add_date(object, "first", s->first);
        add_date(object, "last", s->last);
        object.number("lines", static_cast<std::int64_t>(s->lines)).open_array("costs");
        costs_of(*s, costs);
        for (std::string_view c : costs) {
            object.element(c);
        }
        write_output(object.close_array().finish());
    }
}

void link_history::costs_of(const site &s, std::vector<std::string_view> &costs)
{
    costs.assign(1, s.first_cost());
    const std::size_t first = costs.size();
    for (const cost *c = s.costs; c != nullptr; c = c->next) {
        costs.push_back(c->text());
    }
    std::reverse(costs.begin() + first, costs.end());
}
