// -H: a name's entries as the history of each map file they were posted as,
// entries that compare the same folded into one version, each version told
// by what it changed, and a file's history carried on across a move.
#ifndef SITECARD_HISTORY_H
#define SITECARD_HISTORY_H

#include "lookup/entry_date.h"
#include "lookup/file_date.h"
#include "lookup/map_file.h"

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

// Lines added one at a time into blocks that stay where they are: a line's
// start holds while more is added, and growing copies nothing already held.
class line_blocks {
  public:
    // Adds `line` whole in one block, and where it starts there. Lines that
    // each() is to hand out end with their only newline.
    const char *add(std::string_view line);
    // Gives back what the last block has room for beyond its lines.
    void shrink();
    // Each line, in order, ending with its newline.
    template <class taker> void each(taker take) const
    {
        for (const block &b : blocks_) {
            for (std::size_t at = 0; at < b.used;) {
                const std::size_t end =
                    std::string_view(b.data.get() + at, b.used - at).find('\n') + 1;
                take(std::string_view(b.data.get() + at, end));
                at += end;
            }
        }
    }
    // The lines one at a time, in order.
    class cursor {
      public:
        explicit cursor(const line_blocks &text) : text_(text) {}
        // The next line, ending with its newline; empty after the last.
        std::string_view next()
        {
            for (; block_ < text_.blocks_.size(); ++block_, at_ = 0) {
                const block &b = text_.blocks_[block_];
                if (at_ < b.used) {
                    const std::string_view rest(b.data.get() + at_, b.used - at_);
                    const std::string_view line = rest.substr(0, rest.find('\n') + 1);
                    at_ += line.size();
                    return line;
                }
            }
            return {};
        }

      private:
        const line_blocks &text_;
        std::size_t block_ = 0, at_ = 0;
    };
    // The bytes added before `at`, a byte of a line held.
    std::size_t position(const char *at) const;
    // Where the byte at `position` is held, one of those added.
    const char *at(std::size_t position) const;
    std::size_t size() const { return size_; }
    bool operator==(const line_blocks &other) const;

  private:
    struct block {
        std::unique_ptr<char[]> data;
        std::size_t used = 0;
        std::size_t capacity = 0;
        std::size_t before = 0; // the bytes of the blocks before it
    };
    std::vector<block> blocks_;
    std::vector<std::size_t> by_address_; // blocks_' indices, by where their bytes lie
    std::size_t size_ = 0;
};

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
        std::string path; // of its first entry's map file
        dev_t device = 0;
        ino_t inode = 0;
        bool one_file = true; // every entry in that map file
        off_t first = 0;      // its first and last entries' offsets
        off_t last = 0;
        std::size_t entries = 0;
        std::vector<version> versions; // the last one open
        entry_text last_entry;
    };
    static std::string heading(const version &v);
    void print_json(map_file &map, const group &g, const group *after) const;

    std::string name_;
    std::vector<group> groups_;
    std::map<std::string, std::size_t, std::less<>> by_posting_;
};

#endif
