#include "lookup/miss_hints.h"

#include "ascii.h"
#include "diagnostics.h"
#include "index_line.h"
#include "line_reader.h"
#include "lookup/lookups.h"
#include "lookup/places.h"
#include "regular_file.h"
#include "shell_word.h"

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t aliases_max = 3;
constexpr std::size_t near_max = 5;
// Two edits away only from names this long: shorter ones are two edits from
// too many names to be a hint.
constexpr std::size_t far_length = 5;

// A letter's bit in a set of 64: its low six bits, case folded.
unsigned letter_bit(char c)
{
    return static_cast<unsigned char>(lower_case(c)) & 63U;
}

bool same_letter(char a, char b)
{
    return lower_case(a) == lower_case(b);
}

bool same_spelling(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), same_letter);
}

// Whether `a` is within `most` edits of `b`. Equal first characters are best
// matched together, so only a mismatch branches: at `most` 2 a name meets a few
// dozen characters, where a table of distances fills every cell.
bool within(const char *a, std::size_t n, const char *b, std::size_t m, int most)
{
    const std::size_t shorter = std::min(n, m);
    if (n - shorter + (m - shorter) > static_cast<std::size_t>(most)) {
        return false;
    }
    std::size_t k = 0;
    while (k < shorter && same_letter(a[k], b[k])) {
        k++;
    }
    if (k == shorter) {
        return true;
    }
    if (most == 0) {
        return false;
    }
    a += k;
    b += k;
    n -= k;
    m -= k;
    return within(a + 1, n - 1, b + 1, m - 1, most - 1) ||
           within(a + 1, n - 1, b, m, most - 1) || within(a, n, b + 1, m - 1, most - 1) ||
           (n >= 2 && m >= 2 && same_letter(a[0], b[1]) && same_letter(a[1], b[0]) &&
            within(a + 2, n - 2, b + 2, m - 2, most - 1));
}

} // namespace

name_distance::name_distance(std::string_view name) : name_(name)
{
    for (char c : name) {
        letters_ |= std::uint64_t{1} << letter_bit(c);
    }
}

int name_distance::to(std::string_view other, int most) const
{
    const int past = most + 1;
    const auto slack = static_cast<std::size_t>(most);
    if (name_.size() > other.size() + slack || other.size() > name_.size() + slack) {
        return past;
    }
    // Each letter the name lacks takes an edit. Kept by six bits, a lack may
    // go unseen, but is never seen where there is none.
    int lacking = 0;
    for (char c : other) {
        if ((letters_ >> letter_bit(c) & 1) == 0 && ++lacking > most) {
            return past;
        }
    }
    const std::string_view a = name_;
    if (!within(a.data(), a.size(), other.data(), other.size(), most)) {
        return past;
    }
    int distance = 0;
    while (distance < most &&
           !within(a.data(), a.size(), other.data(), other.size(), distance)) {
        distance++;
    }
    return distance;
}

namespace {

// The names of an index near the name sought, nearest first and among equals
// in index order; each once, though the index may hold it on many lines.
class near_names {
  public:
    near_names(std::string_view name, bool fold_case)
        : name_(name), fold_case_(fold_case), distance_(name), most_(farthest())
    {
    }

    // Most keys are ruled out by their length, most of the rest by their
    // letters. A line without a key names nothing.
    void take(std::string_view key)
    {
        const auto slack = static_cast<std::size_t>(most_);
        if (key.size() + slack >= name_.size() && key.size() <= name_.size() + slack &&
            !key.empty()) {
            consider(key);
        }
    }

    // The names, at most near_max, each followed by a blank.
    std::string list() const
    {
        std::string text;
        std::size_t listed = 0;
        for (const std::vector<std::string> &names : found_) {
            for (const std::string &name : names) {
                if (listed++ < near_max) {
                    text.append(name).append(1, ' ');
                }
            }
        }
        return text;
    }

  private:
    void consider(std::string_view key)
    {
        int distance = distance_.to(key, most_);
        if (distance <= most_ && !(distance == 0 && (fold_case_ || key == name_))) {
            add(found_[static_cast<std::size_t>(distance)], key);
            most_ = farthest();
        }
    }

    // The distance past which nothing found could still be listed.
    int farthest() const
    {
        if (found_[0].size() >= near_max) {
            return 0;
        }
        if (found_[0].size() + found_[1].size() >= near_max) {
            return 1;
        }
        return name_.size() >= far_length ? 2 : 1;
    }

    // With -f, names differing in case alone are one name, listed as first met.
    void add(std::vector<std::string> &names, std::string_view key)
    {
        if (names.size() >= near_max) {
            return;
        }
        for (const std::string &name : names) {
            if (name == key || (fold_case_ && same_spelling(name, key))) {
                return;
            }
        }
        names.emplace_back(key);
    }

    std::string_view name_;
    bool fold_case_;
    std::array<std::vector<std::string>, 3> found_;
    name_distance distance_;
    int most_; // farthest(), as of the last name found
};

bool ends_line(std::string_view piece)
{
    return !piece.empty() && piece.back() == '\n';
}

// 256 KiB cost more page faults than the reads it saved.
constexpr std::size_t walk_block = 64 * 1024;

// Hands `near` the key of every line of the index open as `fd`, `size` bytes
// at open, the lines a buffer at a time. False when a read fails or the file
// shrank: the walk is only a hint's, so that ends nothing.
bool walk_keys(int fd, off_t size, near_names &near)
{
    if (fd < 0) {
        return false;
    }
    line_reader reader(fd, walk_block, true, size);
    while (reader.position() < size) {
        const off_t at = reader.position();
        std::string_view lines = reader.next_lines();
        if (ends_line(lines)) {
            while (!lines.empty()) {
                std::size_t length = lines.find('\n') + 1;
                // The newline ends a key too.
                near.take(split_index_line(lines.substr(0, length)).key);
                lines.remove_prefix(length);
            }
            continue;
        }
        // A line longer than a piece, or the last one, without its newline, or
        // a short read: no near name is as long as a line.
        reader.seek(at);
        input_line line = reader.next_line();
        if (!line.ended && reader.position() < size) {
            return false;
        }
        near.take(split_index_line(line.text).key);
    }
    return !reader.failed();
}

// The links index's lines of a name: counted, and the first few that are
// aliases, checked as -n checks them; a line that fails is passed over.
class alias_finder final : public line_consumer {
  public:
    alias_finder(map_file &map, statement_check &statements)
        : map_(map), statements_(statements)
    {
    }

    bool take(const found_line &line) override
    {
        // A name named twice at one place (by a statement, or by a news line
        // and a statement of one entry, or in a file recorded under two
        // names) is one line of -n; a line that leads nowhere is counted as
        // it stands.
        std::optional<index_target> at = resolve(line.location, line.whole);
        if (at && at->path != last_path_) {
            last_path_ = at->path;
            last_file_ = place_in(at->path.c_str(), 0);
        }
        bool added;
        if (at && last_file_) {
            added =
                places_
                    .emplace(line.key, place{last_file_->device, last_file_->inode, at->start})
                    .second;
        } else {
            place_.assign(line.key).append(1, '\t');
            if (at) {
                place_.append(std::to_string(at->start)).append(1, ' ').append(at->path);
            } else {
                place_.append(line.location);
            }
            added = unplaced_.insert(place_).second;
        }
        if (!added) {
            return true;
        }
        lines++;
        if (at && aliases.size() < aliases_max) {
            check(line, *at);
        }
        return true;
    }

    std::size_t lines = 0;
    // The name as the index spells it, and the site it is an alias of.
    std::vector<std::pair<std::string, std::string>> aliases;

  private:
    void check(const found_line &line, const index_target &at)
    {
        naming found;
        // A hint short of descriptors is left out: the miss has been told.
        if (!map_.open(at.path.c_str(), map_file::on_shortage::fail) ||
            !statements_.names(map_, at.start, line.key, found) || found.cost != "=") {
            return;
        }
        for (const auto &alias : aliases) {
            if (alias.second == found.site) {
                return;
            }
        }
        aliases.emplace_back(line.key, found.site);
    }

    map_file &map_;
    statement_check &statements_;
    std::set<std::pair<std::string, place>> places_;
    // A run of lines with one path, as a rebuild writes them, is stat()ed once.
    std::string last_path_;
    std::optional<place> last_file_;
    // Lines whose file has no status, by key and path, or by what they say.
    std::string place_;
    std::set<std::string> unplaced_;
};

} // namespace

bool miss_hints::wanted()
{
    static const bool terminal = isatty(2) == 1;
    return terminal;
}

void miss_hints::walked_index::open(const char *path)
{
    struct stat st;
    fd.reset(open_regular_file(path, &st));
    size = fd.get() < 0 ? 0 : st.st_size;
}

miss_hints::miss_hints(const char *index_path, const char *index_operand)
    : index_path_(index_path), index_operand_(index_operand)
{
    walked_.open(index_path);
}

site_index *miss_hints::links_index()
{
    if (links_state_ == state::untried) {
        links_path_ = links_index_path(index_path_);
        links_state_ = links_.open(links_path_.c_str()) ? state::open : state::absent;
    }
    return links_state_ == state::open ? &links_ : nullptr;
}

void miss_hints::tell_near_names(std::string_view name, bool fold_case)
{
    near_names near(name, fold_case);
    if (!walk_keys(walked_.fd.get(), walked_.size, near)) {
        return;
    }
    std::string names = near.list();
    if (!names.empty()) {
        names.pop_back();
        warnx("did you mean %s?", names.c_str());
    }
}

void miss_hints::after_site_miss(std::string_view name, bool fold_case)
{
    site_index *links = links_index();
    alias_finder found(map_, statements_);
    if (links != nullptr) {
        for (const std::string &key : name_keys(*links, name, fold_case)) {
            links->lines_of(key, found);
        }
    }
    for (const auto &[spelling, site] : found.aliases) {
        warnx("%s is an alias of %s", spelling.c_str(), site.c_str());
    }
    tell_near_names(name, fold_case);
    if (found.lines > 0) {
        std::string command = progname;
        if (index_operand_ != nullptr) {
            command.append(" -d ").append(shell_word(index_operand_));
        }
        command.append(fold_case ? " -fn " : " -n ");
        if (name.starts_with("-")) {
            command.append("-- ");
        }
        command.append(shell_word(name));
        warnx("%zu %s %.*s: %s", found.lines, found.lines == 1 ? "link names" : "links name",
              static_cast<int>(name.size()), name.data(), command.c_str());
    }
}

void miss_hints::after_links_miss(std::string_view name, bool fold_case)
{
    tell_near_names(name, fold_case);
}
