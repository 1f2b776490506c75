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
    struct cost;
    // What one naming site came to, its name and first cost in the bytes
    // after it: most sites give one cost. Dates are packed so that their
    // order is that of the numbers; 0 is none.
    struct site {
        std::uint64_t lines = 0;
        cost *costs = nullptr; // those after the first, the last met first
        std::uint32_t first = 0, last = 0;
        std::size_t name_size = 0, cost_size = 0;
        std::string_view name() const
        {
            return {reinterpret_cast<const char *>(this + 1), name_size};
        }
        std::string_view first_cost() const { return {name().end(), cost_size}; }
    };
    // A cost a site gave, kept once, its text in the bytes after it.
    struct cost {
        cost *next = nullptr;
        const site *owner = nullptr;
        std::size_t size = 0;
        std::string_view text() const
        {
            return {reinterpret_cast<const char *>(this + 1), size};
        }
    };
    // Open addressing by linear probing, at most three quarters full: a slot
    // a pointer, so that a name with many naming sites holds little beyond
    // its output.
    template <class T> struct table {
        std::vector<T *> slots;
        std::size_t count = 0;
    };
    // Memory for the sites and costs of one name, in blocks that never move.
    class arena {
      public:
        // `size` bytes, aligned for a site or a cost.
        void *take(std::size_t size);
        void clear()
        {
            blocks_.clear();
            used_ = block_size;
        }

      private:
        static constexpr std::size_t block_size = 64 * 1024;
        std::vector<std::unique_ptr<std::byte[]>> blocks_;
        std::size_t used_ = block_size;
    };

    std::optional<entry_date> date_of(map_file &map, file_dates &files, off_t start, bool news);
    // The site named `name`, made with `cost` its first when new.
    site &site_of(std::string_view name, std::string_view cost);
    // Keeps `text` among the costs of `s` unless it is one already.
    void add_cost(site &s, std::string_view text);
    void forget();
    void print_json(const std::vector<site *> &order, std::uint32_t first,
                    std::uint32_t last) const;
    // A site's costs in the order given, the first first.
    static void costs_of(const site &s, std::vector<std::string_view> &costs);

    std::string name_;
    table<site> sites_;
    table<cost> costs_;
    arena arena_;
    holding_entry_dates entries_;
};

#endif
