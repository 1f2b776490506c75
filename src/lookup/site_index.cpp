#include "lookup/site_index.h"

#include "ascii.h"
#include "diagnostics.h"
#include "index_line.h"
#include "map_line.h"
#include "regular_file.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

// Once the range is this small, reading its lines forward costs less than the
// probes that would narrow it further: they fall in one block already read.
constexpr off_t scan_span = 1024;

// What a read of the index brings, but for a probe of the tree, which wants
// one line.
constexpr std::size_t index_block = 8192;
constexpr std::size_t probe_read = 512;

// A range this small is read in one block from its start, for its last
// probes and the lines after them.
constexpr off_t near_span = static_cast<off_t>(index_block) - 1024;

} // namespace

bool site_index::open(const char *path)
{
    struct stat st;
    int fd = open_regular_file(path, &st);
    if (fd < 0) {
        return false;
    }
    fd_.reset(fd);
    path_ = path;
    size_ = st.st_size;
    // What the index grows by meanwhile is not read: a rebuild replaces it
    // by renaming, so only a file changed in place grows or shrinks, and one
    // that shrank ends the run.
    reader_.emplace(fd, index_block, true, size_, path);
    return true;
}

site_index::line site_index::read_line(off_t at, bool located)
{
    line found;
    read_line(at, found, located);
    return found;
}

void site_index::read_line(off_t at, line &found, bool located)
{
    found.start = at;
    found.location.clear();
    if (at >= size_) {
        found.key.clear();
        found.whole = true;
        found.next = size_;
        return;
    }
    // Only -l reads a key whole, however long, and then no more of its line
    // than the key: room for twice as much each time the key goes on. Memory
    // it cannot have is the index's doing, and the message names it.
    try {
        input_line read;
        index_line_parts parts;
        for (std::size_t room = std::min(key_room_, line_max);; room *= 2) {
            reader_->seek(at);
            read = reader_->next_line(std::min(key_room_, room));
            std::string_view text = read.text;
            if (text.ends_with('\n')) {
                text.remove_suffix(1);
            }
            // A line too long to be read whole is malformed; what is read of
            // its key still orders it against the text sought.
            parts = split_index_line(text);
            if (read.whole || room >= key_room_ || parts.key.size() < text.size()) {
                break;
            }
        }
        found.key.assign(parts.key);
        if (located && read.whole) {
            found.location.assign(parts.location);
        }
        found.whole = read.whole;
    } catch (const std::bad_alloc &) {
        errc(ENOMEM, "%s", path_);
    }
    found.next = reader_->position();
}

off_t site_index::line_before(off_t at)
{
    // Back twice as far each time, from a few lines, until a line starts there.
    for (off_t step = 256;; step *= 2) {
        off_t from = at > step ? at - step : 0;
        off_t start = from == 0 ? 0 : reader_->line_start_from(from, at);
        if (start < at) {
            for (off_t next; (next = reader_->line_start_from(start + 1, at)) < at;) {
                start = next;
            }
            return start;
        }
    }
}

// A line start at or before the first line whose key is not less than `key`;
// in an index in byte order, no more than scan_span bytes and a line before it.
//
// Invariant, whatever the file's order: lo is 0 or the start of a line whose
// key is less than `key`, and the first line starting at or after hi has a key
// that is not, or there is none. Each probe reads the first line starting at
// or after mid: one before hi whose key is less than `key` moves lo up to it,
// anything else moves hi down to mid. Either way hi - lo at least halves, so
// there are about log2(size / scan_span) probes. At the end hi - lo <=
// scan_span; in byte order the line sought starts at or after lo and no later
// than the first line at or after hi.
//
// Every search starts from the same range, so the probes of ranges larger
// than near_span form one tree for the run, each kept once read.
off_t site_index::search_start(std::string_view key)
{
    off_t lo = 0;
    off_t hi = size_;
    std::size_t node = probes_.empty() ? probe::none : 0;
    std::size_t parent = probe::none;
    bool below = false;
    while (hi - lo > near_span) {
        off_t mid = lo + (hi - lo) / 2;
        if (node == probe::none) {
            node = probes_.size();
            probe &made = probes_.emplace_back();
            made.start = reader_->line_start_from(mid, hi, probe_read);
            read_line(made.start, last_line_, false);
            // A key longer than any name a rebuild writes is read each time,
            // so that what is kept stays small whatever the index holds.
            made.kept = last_line_.key.size() <= name_limit;
            if (made.kept) {
                made.key = last_line_.key;
            }
            if (parent != probe::none) {
                probes_[parent].next[below] = node;
            }
        }
        const probe &found = probes_[node];
        std::string_view found_key = found.key;
        if (!found.kept) {
            read_line(found.start, last_line_, false);
            found_key = last_line_.key;
        }
        below = found.start < hi && found_key < key;
        if (below) {
            lo = found.start;
        } else {
            hi = mid;
        }
        parent = node;
        node = found.next[below];
    }
    // One read from lo holds the rest: the probes and the lines after them. It
    // is made afresh, so that a name's lines are read for it.
    if (lo < size_) {
        reader_->reread(lo);
    }
    while (hi - lo > scan_span) {
        off_t mid = lo + (hi - lo) / 2;
        off_t start = reader_->line_start_from(mid, hi);
        if (start < hi) {
            read_line(start, last_line_, false);
        }
        if (start < hi && last_line_.key < key) {
            lo = start;
        } else {
            hi = mid;
        }
    }
    return lo;
}

// In byte order, the first line whose key is not less than `text`, or the end.
off_t site_index::first_line_from(std::string_view text)
{
    off_t at = search_start(text);
    while (at < size_) {
        line found = read_line(at);
        if (found.key >= text) {
            break;
        }
        at = found.next;
    }
    return at;
}

void site_index::lines_of(std::string_view key, line_consumer &consumer)
{
    key_room_ = key.size() + 1;
    off_t first = -1;
    line found;
    // Lines whose key is less are passed over: in byte order at most scan_span
    // bytes and a line of them; in disorder a greater key or the end stops it.
    for (off_t at = search_start(key); at < size_;) {
        read_line(at, found, true);
        at = found.next;
        int order = std::string_view(found.key).compare(key);
        if (order > 0) {
            break;
        }
        if (order < 0) {
            continue;
        }
        if (first < 0) {
            first = found.start;
        }
        if (!consumer.take({found.start, first, found.key, found.location, found.whole})) {
            break;
        }
    }
}

void site_index::lines_between(std::string_view key, off_t first, off_t end,
                               line_consumer &consumer)
{
    key_room_ = key.size() + 1;
    for (off_t at = first; at < end;) {
        line found = read_line(at, true);
        at = found.next;
        if (found.key == key &&
            !consumer.take({found.start, first, found.key, found.location, found.whole})) {
            break;
        }
    }
}

void site_index::names_from(std::string_view prefix, line_consumer &consumer)
{
    std::string last;
    bool any = false;
    line found;
    key_room_ = prefix.size() + 1;
    off_t from = first_line_from(prefix);
    // The names are listed whole, however long.
    key_room_ = SIZE_MAX;
    for (off_t at = from; at < size_;) {
        read_line(at, found, false);
        at = found.next;
        if (!std::string_view(found.key).starts_with(prefix)) {
            break;
        }
        if (!found.key.empty() && (!any || found.key != last)) {
            any = true;
            last = found.key;
            if (!consumer.take({found.start, found.start, found.key, {}, found.whole})) {
                break;
            }
        }
    }
}

namespace {

// The byte of `key` in place `k`, or -1 when the key ends before it.
int key_byte(const std::string &key, std::size_t k)
{
    return k < key.size() ? static_cast<unsigned char>(key[k]) : -1;
}

} // namespace

// In byte order, the lines from `first` through `last`, whose keys begin with
// one spelling.
struct site_index::key_group {
    line first;
    line last;
};

// The first line from `first` through the one at `last` for which `after`
// holds, given that it fails for `first`, holds for the last and, once it
// holds, holds on. Bisected on byte offsets like search_start.
template <class predicate>
site_index::line site_index::first_line_where(const line &first, off_t last, predicate after)
{
    // Invariant: `after` fails for lo, and holds for the first line that starts
    // at or after hi.
    line lo = first;
    off_t hi = last;
    while (hi - lo.start > scan_span) {
        off_t mid = lo.start + (hi - lo.start) / 2;
        off_t start = reader_->line_start_from(mid, hi);
        if (start >= hi) {
            hi = mid;
            continue;
        }
        line found = read_line(start);
        if (!after(found)) {
            lo = std::move(found);
        } else {
            hi = mid;
        }
    }
    line found = read_line(lo.next);
    while (!after(found)) {
        found = read_line(found.next);
    }
    return found;
}

// Adds to `groups` the lines of `group` (whose keys share their first k bytes)
// that have `next` in place k, if there are any.
void site_index::split_group(key_group group, std::size_t k, int next,
                             std::vector<key_group> &groups)
{
    int lowest = key_byte(group.first.key, k);
    int highest = key_byte(group.last.key, k);
    if (next < lowest || next > highest) {
        return;
    }
    if (lowest < next) {
        group.first = first_line_where(group.first, group.last.start, [&](const line &found) {
            return key_byte(found.key, k) >= next;
        });
        if (key_byte(group.first.key, k) != next) {
            return;
        }
    }
    if (highest > next) {
        line after = first_line_where(group.first, group.last.start, [&](const line &found) {
            return key_byte(found.key, k) > next;
        });
        group.last = read_line(line_before(after.start));
    }
    groups.push_back(std::move(group));
}

// Each spelling is the group of lines whose keys begin with it, grown a
// character at a time: a group is bisected only where its keys differ in the
// next character, and otherwise costs a look at its first and last keys, so a
// character costs no more however long the text.
std::vector<std::string> site_index::spellings(std::string_view text, bool whole)
{
    key_room_ = text.size() + 1;
    std::vector<key_group> found;
    if (size_ > 0) {
        found.push_back({read_line(0), read_line(line_before(size_))});
    }
    for (std::size_t k = 0; k < text.size() && !found.empty(); k++) {
        if (ends_index_key(text[k]) || text[k] == '\0') {
            return {};
        }
        // The smaller byte first, so that the groups stay in byte order.
        auto c = static_cast<unsigned char>(text[k]);
        auto other = static_cast<unsigned char>(other_case(text[k]));
        int first = std::min(c, other);
        int second = std::max(c, other);
        std::vector<key_group> longer;
        for (const key_group &group : found) {
            split_group(group, k, first, longer);
            if (second != first) {
                split_group(group, k, second, longer);
            }
        }
        found = std::move(longer);
    }
    std::vector<std::string> texts;
    for (const key_group &group : found) {
        // The shortest key of a group comes first.
        if (!whole || group.first.key.size() == text.size()) {
            texts.emplace_back(group.first.key.substr(0, text.size()));
        }
    }
    return texts;
}
