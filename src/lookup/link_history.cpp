#include "lookup/link_history.h"

#include "lookup/entry_printer.h"
#include "lookup/json_line.h"
#include "map_line.h"
#include "output.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <new>
#include <vector>

namespace {

// How far back an entry's name line is sought at a time, as -H seeks its
// directives: a block, and the end of the line that runs past it, in one
// read of the map file's reader.
constexpr off_t name_line_reach = 512;
constexpr off_t name_line_search_block = static_cast<off_t>(line_max) - 1 - name_line_reach;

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
        const auto expected = static_cast<std::size_t>(end - begin + 1 + name_line_reach);
        off_t at = from;
        if (begin > from) {
            at = reader.line_start_from(begin, std::numeric_limits<off_t>::max(), expected);
        } else {
            reader.seek(from, expected);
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

// A cost is known by its site as well as its text.
std::size_t hash_of(std::string_view text, std::uint32_t owner = 0)
{
    return std::hash<std::string_view>{}(text) ^ owner * std::size_t{2654435761u};
}

// The slot of what `same` tells among the `count` kept in `slots` (`none`
// where empty), or the empty one where it belongs, from `hash` on; good until
// the table is next asked. `rehash` tells where each kept one goes as the
// table grows.
template <class T, class Hash, class Same>
T &slot_of(std::vector<T> &slots, std::size_t count, T none, std::size_t hash, Hash rehash,
           Same same)
{
    if (4 * (count + 1) > 3 * slots.size()) {
        std::vector<T> grown(std::max<std::size_t>(16, 2 * slots.size()), none);
        for (T kept : slots) {
            if (kept != none) {
                for (std::size_t i = rehash(kept);; i++) {
                    if (T &slot = grown[i & (grown.size() - 1)]; slot == none) {
                        slot = kept;
                        break;
                    }
                }
            }
        }
        slots.swap(grown);
    }
    for (std::size_t i = hash;; i++) {
        T &slot = slots[i & (slots.size() - 1)];
        if (slot == none || same(slot)) {
            return slot;
        }
    }
}

// A cost's size takes a byte, or from this on the byte and four more.
constexpr unsigned char long_size = 255;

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

// A ref tells a block by the bits above its place in it: past as many blocks
// as those bits tell, std::bad_alloc.
std::size_t link_history::arena::add_block(std::size_t size)
{
    if (blocks_.size() >= no_ref / block_size) {
        throw std::bad_alloc();
    }
    blocks_.push_back(std::make_unique<std::byte[]>(size));
    return blocks_.size() - 1;
}

link_history::ref link_history::arena::take(std::size_t size, std::size_t align)
{
    // A large piece has a block of its own.
    if (size > block_size / 4) {
        return static_cast<ref>(add_block(size) * block_size);
    }
    used_ = (used_ + align - 1) / align * align;
    if (used_ + size > block_size) {
        filling_ = add_block(block_size);
        used_ = 0;
    }
    const ref piece = static_cast<ref>(filling_ * block_size + used_);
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
    const ref named = site_of(found.site, found.cost);
    site &s = site_at(named);
    s.lines++;
    if (date != 0) {
        s.first = s.first == 0 ? date : std::min(s.first, date);
        s.last = std::max(s.last, date);
    }
    if (found.cost != s.first_cost()) {
        add_cost(named, found.cost);
    }
}

link_history::ref link_history::site_of(std::string_view name, std::string_view cost)
{
    auto hash = [this](ref s) { return hash_of(site_at(s).name()); };
    ref &slot = slot_of(sites_.slots, sites_.count, no_ref, hash_of(name), hash,
                        [&](ref s) { return site_at(s).name() == name; });
    if (slot == no_ref) {
        slot = arena_.take(sizeof(site) + name.size() + cost.size(), alignof(site));
        site *s = new (arena_.at(slot)) site;
        s->name_size = static_cast<std::uint32_t>(name.size());
        s->cost_size = static_cast<std::uint32_t>(cost.size());
        std::copy(cost.begin(), cost.end(),
                  std::copy(name.begin(), name.end(), reinterpret_cast<char *>(s + 1)));
        sites_.count++;
    }
    return slot;
}

link_history::cost link_history::cost_at(ref piece) const
{
    const std::byte *at = arena_.at(piece);
    cost c;
    std::memcpy(&c.next, at, sizeof c.next);
    std::memcpy(&c.owner, at + sizeof c.next, sizeof c.owner);
    at += sizeof c.next + sizeof c.owner;
    std::uint32_t size = static_cast<unsigned char>(*at++);
    if (size == long_size) {
        std::memcpy(&size, at, sizeof size);
        at += sizeof size;
    }
    c.text = {reinterpret_cast<const char *>(at), size};
    return c;
}

void link_history::set_next(ref piece, ref next)
{
    std::memcpy(arena_.at(piece), &next, sizeof next);
}

void link_history::add_cost(ref owner, std::string_view text)
{
    auto hash = [this](ref c) {
        const cost kept = cost_at(c);
        return hash_of(kept.text, kept.owner);
    };
    ref &slot =
        slot_of(costs_.slots, costs_.count, no_ref, hash_of(text, owner), hash, [&](ref c) {
            const cost kept = cost_at(c);
            return kept.owner == owner && kept.text == text;
        });
    if (slot != no_ref) {
        return;
    }
    const std::uint32_t size = static_cast<std::uint32_t>(text.size());
    const std::size_t size_bytes = size < long_size ? 1 : 1 + sizeof size;
    slot = arena_.take(2 * sizeof(ref) + size_bytes + text.size(), 1);
    std::byte *at = arena_.at(slot);
    const ref next = no_ref;
    std::memcpy(at, &next, sizeof next);
    std::memcpy(at + sizeof next, &owner, sizeof owner);
    at += 2 * sizeof(ref);
    *at++ = static_cast<std::byte>(std::min<std::uint32_t>(size, long_size));
    if (size >= long_size) {
        std::memcpy(at, &size, sizeof size);
        at += sizeof size;
    }
    std::memcpy(at, text.data(), text.size());
    site &s = site_at(owner);
    if (s.last_cost == no_ref) {
        s.costs = slot;
    } else {
        set_next(s.last_cost, slot);
    }
    s.last_cost = slot;
    costs_.count++;
}

template <class Use> void link_history::for_each_cost(const site &s, Use use) const
{
    use(s.first_cost());
    for (ref c = s.costs; c != no_ref;) {
        const cost kept = cost_at(c);
        use(kept.text);
        c = kept.next;
    }
}

const std::vector<link_history::ref> &link_history::sites_in_order()
{
    // The sites' slots, gathered at the front, are their order.
    std::vector<ref> &order = sites_.slots;
    order.erase(std::remove(order.begin(), order.end(), no_ref), order.end());
    // Undated sites last; a month without a day sorts before its days.
    std::sort(order.begin(), order.end(), [this](ref x, ref y) {
        const site &a = site_at(x), &b = site_at(y);
        if ((a.first == 0) != (b.first == 0)) {
            return a.first != 0;
        }
        if (a.first != b.first) {
            return a.first < b.first;
        }
        return a.name() < b.name();
    });
    return order;
}

std::pair<std::uint32_t, std::uint32_t>
link_history::span_of(const std::vector<ref> &order) const
{
    std::uint32_t first = 0, last = 0;
    for (ref r : order) {
        const site &s = site_at(r);
        if (s.first != 0) {
            first = first == 0 ? s.first : std::min(first, s.first);
        }
        last = std::max(last, s.last);
    }
    return {first, last};
}

void link_history::finish(bool json)
{
    if (sites_.count == 0) {
        return;
    }
    const std::vector<ref> &order = sites_in_order();
    const auto [first, last] = span_of(order);
    if (json) {
        print_json(order, first, last);
    } else {
        print_text(order, first, last);
    }
    forget();
}

// A site's costs are written one by one: one site may give more than a line
// should be built of.
void link_history::print_text(const std::vector<ref> &order, std::uint32_t first,
                              std::uint32_t last) const
{
    write_output("== links to " + name_ + ": sites " + std::to_string(order.size()) + ", " +
                 date_text(unpacked(first)) + " to " + date_text(unpacked(last)) + "\n");
    std::string line;
    for (ref r : order) {
        const site &s = site_at(r);
        line.assign(name_)
            .append("\t")
            .append(s.name())
            .append("\t")
            .append(date_text(unpacked(s.first)))
            .append("\t")
            .append(date_text(unpacked(s.last)))
            .append("\t")
            .append(std::to_string(s.lines))
            .append("\t");
        write_output(line);
        const char *separator = "";
        for_each_cost(s, [&](std::string_view c) {
            write_output(separator);
            write_output(c);
            separator = ", ";
        });
        write_output('\n');
    }
}

void link_history::print_json(const std::vector<ref> &order, std::uint32_t first,
                              std::uint32_t last) const
{
    json_line heading;
    heading.string("type", "named")
        .string("name", name_)
        .number("sites", static_cast<std::int64_t>(order.size()));
    add_json_date(heading, "first", unpacked(first));
    add_json_date(heading, "last", unpacked(last));
    write_output(heading.finish());
    std::string element;
    for (ref r : order) {
        const site &s = site_at(r);
        json_line object;
        object.string("type", "naming").string("name", name_).string("site", s.name());
        add_json_date(object, "first", unpacked(s.first));
        add_json_date(object, "last", unpacked(s.last));
        // The costs, last, are written one by one into the array left open
        // at the end of the object's text: "]}\n" once the array is closed.
        const std::string &text = object.number("lines", static_cast<std::int64_t>(s.lines))
                                      .open_array("costs")
                                      .close_array()
                                      .finish();
        write_output(std::string_view(text).substr(0, text.size() - 3));
        const char *separator = "";
        for_each_cost(s, [&](std::string_view c) {
            element.assign(separator);
            append_json_string(element, c);
            write_output(element);
            separator = ",";
        });
        write_output("]}\n");
    }
}
