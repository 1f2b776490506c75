// -H: a name's entries as the history of each map file they were posted as,
// entries that compare the same folded into one version, each version told
// by what it changed, and a file's history carried on across a move.
#ifndef SITECARD_HISTORY_H
#define SITECARD_HISTORY_H

#include "lookup/entry_date.h"
#include "lookup/file_date.h"
#include "lookup/line_blocks.h"
#include "lookup/map_file.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// An entry as -H compares it: its lines as read, each ending with a newline,
// but the blank and comment lines that end it. Its lines, news names and
// links are read from them whenever it is compared.
struct entry_text {
    line_blocks lines;
    std::optional<entry_date> date; // the latest of its "#W" lines
};

// A line of what a version changed: '+' or '-', the label that tells its
// kind ("" a line, "#U " a news name, "link " a link), and the line, news
// name or link as -n prints it, without its newline.
struct change_line {
    char change;
    std::string_view label; // a literal
    std::string_view text;
};

// What a version changed, its lines packed one after another: a version
// may change millions of short lines, held until the name is printed.
class change_list {
  public:
    // The bytes a line of `text_size` takes, for reserve().
    static std::size_t size_of(std::size_t text_size);
    void reserve(std::size_t bytes) { bytes_.reserve(bytes); }
    // Adds a line; its kind is one of the labels change_line names.
    void add(char change, std::string_view label, std::string_view text);
    template <class taker> void each(taker take) const
    {
        for (std::size_t at = 0; at < bytes_.size();) {
            const unsigned char mark = static_cast<unsigned char>(bytes_[at++]);
            std::size_t size = 0;
            for (unsigned shift = 0;; shift += 7) {
                const unsigned char b = static_cast<unsigned char>(bytes_[at++]);
                size |= static_cast<std::size_t>(b & 0x7f) << shift;
                if (b < 0x80) {
                    break;
                }
            }
            take(change_line{mark & 1 ? '+' : '-', labels[mark >> 1],
                             std::string_view(bytes_).substr(at, size)});
            at += size;
        }
    }

  private:
    static constexpr std::string_view labels[] = {"", "#U ", "link "};
    std::string bytes_; // per line: its mark, its text's size in 7-bit groups, its text
};

// The entry whose name line is at `start` of the open map file, without its
// trailing blank and comment lines. A read that fails ends the run.
entry_text read_entry(map_file &map, off_t start);
// Whether two entries are one version.
bool same_version(const entry_text &a, const entry_text &b);
// What changed from `before` to `after`: its lines, and as a version shows them.
change_list change_lines(const entry_text &before, const entry_text &after);
std::string changes(const entry_text &before, const entry_text &after);
// Whether `later` carries on the site of `earlier`: a field line with text,
// other than "#N" and "#W", or a link, in both.
bool carries_on(const entry_text &earlier, const entry_text &later);

class entry_history {
  public:
    // A new name, as asked: what the last one gathered is forgotten.
    void start(std::string_view name);
    // The entry whose name line is at `start` of the open map file, in the
    // file `files` finds it in; a read that fails ends the run.
    void add(map_file &map, file_dates &files, off_t start);
    // Prints the name's groups, in the order of their first entries (with
    // `json`, each group and each version an object). `map` reads again the
    // first entry of each group, which its first version shows or compares.
    void finish(map_file &map, bool json = false);

  private:
    struct version {
        std::string path; // its first entry's map file and line
        off_t line = 0;
        std::optional<entry_date> date, file_date; // its first entry's, and its file's
        std::optional<entry_date> last_date, last_file_date;
        std::size_t entries = 0;
        change_list changes; // against the version before; the first's are read again
    };
    struct group {
        std::string posted_as;
        std::string path;     // of its first entry's map file
        file_version read_as; // that file when its first entry was read
        bool one_file = true; // every entry in that map file
        off_t first = 0;      // its first and last entries' offsets
        off_t last = 0;
        std::size_t entries = 0;
        std::vector<version> versions; // the last one open
        entry_text last_entry;
    };
    // A hash of what a group's last entry keeps, and that entry's offset.
    struct carry_key {
        std::uint64_t hash;
        off_t last;
        std::size_t group;
    };
    static bool by_hash_and_last(const carry_key &a, const carry_key &b);
    // Whether `h` ends before `g` begins, both wholly in the same map file.
    static bool ends_before(const group &h, const group &g);

    // A group carries on the one before it in the same stream of postings,
    // whose order is time, when its first entry keeps something of that
    // one's last: of several, the latest. For each group, the one it carries
    // on, if any; its first version then holds its changes from that entry.
    std::vector<std::optional<std::size_t>> carry_on(map_file &map);
    // The group `g`, whose first entry is `first`, carries on. Among many
    // groups, looked up by hashes (`keys`, made when first wanted) and the one
    // found compared whole; among a few, or where a hash was shared by
    // chance, sought among them all.
    std::optional<std::size_t> carried_on(const group &g, const entry_text &first,
                                          std::vector<carry_key> &keys) const;
    // The carry_hashes() of every group's last entry, sorted.
    std::vector<carry_key> carry_keys() const;
    // Of the groups before `g` whose last entry shares a hash with `first`, the latest.
    std::optional<std::size_t> latest_by_hashes(const group &g, const entry_text &first,
                                                std::vector<carry_key> &keys) const;
    // Of the groups before `g` that `first` carries on, the latest.
    std::optional<std::size_t> latest_carried_on(const group &g, const entry_text &first) const;

    // A version's line before its changes.
    static std::string heading(const version &v);
    // A group as text or JSON, after the group it carries on, if any. Without
    // one, its first version is all additions, read again from `map`: not
    // held while the name's entries are read.
    void print_text(map_file &map, const group &g, const group *after) const;
    void print_json(map_file &map, const group &g, const group *after) const;

    std::string name_;
    std::vector<group> groups_;
    std::map<std::string, std::size_t, std::less<>> by_posting_;
};

#endif
