// The site index: a line "name\toffset file\n" per site name, sorted by name in
// byte order, searched by bisection. The links index has the same form. The
// search finds lines; what they lead to is its callers' business.
#ifndef SITECARD_SITE_INDEX_H
#define SITECARD_SITE_INDEX_H

#include "fd_owner.h"
#include "line_reader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// A line of the index as the search hands it over; the views last only for
// the call they are handed to.
struct found_line {
    off_t start;
    // Where the search met the first line of this key: the lines of a key from
    // there to this one are the ones handed over before it.
    off_t first;
    std::string_view key;
    // After what ends the key, without the newline; empty for a key that ends
    // its line.
    std::string_view location;
    // False for a line longer than a line reader hands out, which is malformed.
    bool whole;
};

// Takes the lines of a key, one by one; false stops the search.
class line_consumer {
  public:
    virtual ~line_consumer() = default;
    virtual bool take(const found_line &line) = 0;
};

// An index open for a run's lookups, read by pread() a block at a time.
class site_index {
  public:
    // `path` must outlive the index. False, with errno set, when it cannot be
    // opened or is no regular file.
    bool open(const char *path);

    // Hands `consumer` the lines whose key is exactly `key`, in index order,
    // until it declines one.
    void lines_of(std::string_view key, line_consumer &consumer);
    // Hands over again the lines of `key` from `first` up to, not including,
    // `end`: positions a call of lines_of() handed over.
    void lines_between(std::string_view key, off_t first, off_t end, line_consumer &consumer);

    // The spellings of `text`, ASCII case aside, that begin some key (with
    // `whole`, that are a key), in byte order.
    std::vector<std::string> spellings(std::string_view text, bool whole);

    // Each distinct key beginning with `prefix`, in index order, to `consumer`
    // (whose lines carry no location).
    void names_from(std::string_view prefix, line_consumer &consumer);

  private:
    // Keys and locations copied out of the reader's buffer, which the next
    // read reuses.
    struct line {
        off_t start = 0;
        off_t next = 0; // the start of the next line, or the end of the index
        std::string key;
        std::string location;
        bool whole = true;
    };
    // The line starting at `at`, a line's start or the end of the index; its
    // location only when `located`.
    line read_line(off_t at, bool located = false);
    // The same into `found`, whose strings keep their room from line to line.
    void read_line(off_t at, line &found, bool located);
    // The start of the last line starting before `at` (more than 0).
    off_t line_before(off_t at);
    off_t search_start(std::string_view key);
    // A probe of search_start's tree: the first line start at or after its
    // range's middle, and that line's key unless it is too long to keep.
    struct probe {
        off_t start = 0;
        std::string key;
        bool kept = false;
        static constexpr std::size_t none = SIZE_MAX;
        // The next probe once made: [0] after hi moved down, [1] after lo moved up.
        std::size_t next[2] = {none, none};
    };
    off_t first_line_from(std::string_view text);
    template <class predicate>
    line first_line_where(const line &first, off_t last, predicate after);
    struct key_group;
    void split_group(key_group group, std::size_t k, int next, std::vector<key_group> &groups);

    const char *path_ = nullptr;
    fd_owner fd_;
    off_t size_ = 0;
    std::optional<line_reader> reader_;
    std::vector<probe> probes_; // the tree's root first
    line last_line_;            // a probe's line, its strings' room kept
    // How much of a key longer than a line is read: as far as it orders
    // against the text sought, so that memory does not follow the index.
    std::size_t key_room_ = line_max;
};

#endif
