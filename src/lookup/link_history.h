// -n -H: who named a name, and when: the lines -n prints for it, gathered by
// the site that names it, each dated by its map file's date, or where that
// file has none by the "#W" date of the entry holding it.
#ifndef SITECARD_LINK_HISTORY_H
#define SITECARD_LINK_HISTORY_H

#include "lookup/entry_date.h"
#include "lookup/file_date.h"
#include "lookup/map_checks.h"
#include "lookup/map_file.h"
#include "regular_file.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

// Where the entries of the open map file begin, and their "#W" dates, as far
// as lines of it have been dated: what is learnt is kept for the run, so that
// each file is read back at most once however many names ask.
class holding_entry_dates {
  public:
    // The "#W" date of the entry holding the statement at `start` (a line's
    // start, past its file's head): that of the last name line before it. A
    // read that fails ends the run.
    std::optional<entry_date> of_statement(map_file &map, off_t start);
    // The "#W" date of the entry whose name line is at `start`.
    std::optional<entry_date> of_entry(map_file &map, off_t start);

  private:
    struct known {
        // From a span's end to the name line that begins it: the lines in
        // between were read back, and none is a name line.
        std::map<off_t, off_t> spans;
        std::map<off_t, std::optional<entry_date>> entries; // by name line
    };
    static std::optional<entry_date> read_date(map_file &map, off_t start);

    per_map_file<known> files_;
};

class link_history {
  public:
    // A new name, as asked: what the last one gathered is forgotten.
    void start(std::string_view name);
    // A line -n prints: the statement at `start` of the open map file names
    // the name, or with `news` the entry whose name line is there; `files`
    // tells the file of the stream holding it. A read that fails ends the run.
    void add(map_file &map, file_dates &files, off_t start, bool news, const naming &found);
    // Prints the heading and a line per naming site, when any line was added;
    // with `json`, each an object.
    void finish(bool json = false);

  private:
    // A piece of the arena by its block and its place in that block: half a
    // pointer, for the tables and the links between pieces.
    using ref = std::uint32_t;
    static constexpr ref no_ref = ~ref{0};
    // What one naming site came to, its name and first cost in the bytes
    // after it: most sites give one cost. Dates are packed so that their
    // order is that of the numbers; 0 is none.
    struct site {
        std::uint64_t lines = 0;
        std::uint32_t first = 0, last = 0;
        ref costs = no_ref, last_cost = no_ref; // those after the first, in the order met
        std::uint32_t name_size = 0, cost_size = 0;
        std::string_view name() const
        {
            return {reinterpret_cast<const char *>(this + 1), name_size};
        }
        std::string_view first_cost() const { return {name().end(), cost_size}; }
    };
    // A cost after a site's first, as read from its piece: an unaligned one,
    // written and read by copying, of the next of its site's costs, its site,
    // its size (a byte, or from 255 on that byte and four more) and its text.
    struct cost {
        ref next = no_ref, owner = no_ref;
        std::string_view text;
    };
    // Open addressing by linear probing, at most three quarters full: a slot
    // a ref, so that a name with many naming sites or costs holds little
    // beyond its output.
    struct table {
        std::vector<ref> slots;
        std::size_t count = 0;
    };
    // Memory for the sites and costs of one name, in blocks that never move.
    class arena {
      public:
        // `size` bytes aligned to `align`; past what a ref can tell,
        // std::bad_alloc.
        ref take(std::size_t size, std::size_t align);
        std::byte *at(ref piece) const
        {
            return blocks_[piece / block_size].get() + piece % block_size;
        }
        void clear()
        {
            blocks_.clear();
            used_ = block_size;
        }

      private:
        static constexpr std::size_t block_size = 64 * 1024;
        std::size_t add_block(std::size_t size);
        std::vector<std::unique_ptr<std::byte[]>> blocks_;
        std::size_t filling_ = 0; // the block small pieces go to
        std::size_t used_ = block_size;
    };

    std::optional<entry_date> date_of(map_file &map, file_dates &files, off_t start, bool news);
    // The site named `name`, made with `cost` its first when new.
    ref site_of(std::string_view name, std::string_view cost);
    // Keeps `text` among the costs of `owner` unless it is one already.
    void add_cost(ref owner, std::string_view text);
    site &site_at(ref piece) const { return *reinterpret_cast<site *>(arena_.at(piece)); }
    cost cost_at(ref piece) const;
    void set_next(ref piece, ref next);
    void forget();
    // The sites in the order printed, in the sites' table itself.
    const std::vector<ref> &sites_in_order();
    // The first and last dates of all the sites.
    std::pair<std::uint32_t, std::uint32_t> span_of(const std::vector<ref> &order) const;
    void print_text(const std::vector<ref> &order, std::uint32_t first,
                    std::uint32_t last) const;
    void print_json(const std::vector<ref> &order, std::uint32_t first,
                    std::uint32_t last) const;
    // Hands `use` each cost of `s`, the first first.
    template <class Use> void for_each_cost(const site &s, Use use) const;

    std::string name_;
    table sites_;
    table costs_;
    arena arena_;
    holding_entry_dates entries_;
};

#endif
