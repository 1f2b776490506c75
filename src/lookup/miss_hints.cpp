#include "miss_hints.h"

#include "ascii.h"
#include "diagnostics.h"
#include "index_line.h"
#include "location.h"
#include "shell_word.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <unistd.h>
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

// Whether `a` is within `most` edits of `b`, ASCII case aside: inserting,
// deleting or replacing a character, or swapping two adjacent ones, each
// counts 1 (the optimal string alignment distance). Equal first characters are
// always best matched with each other, so only a mismatch branches, into the
// four edits, each with one edit less; a length difference that the edits
// left cannot make up ends a branch at once. With `most` at 2 a name meets a
// few dozen characters at most, where a table of distances would fill one
// cell for each pair.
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
    // A letter the name lacks takes an edit of its own (an insertion or a
    // replacement): more than `most` of them is too many. The name's letters
    // are kept by their low six bits, so that a lack may go unseen, never be
    // seen where there is none.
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

// The names of an index near the name sought, nearest first: its other case
// spellings, then names one edit away, then two; among equals, index order.
// Each name once, though the index may hold it on many lines.
class near_names final : public line_consumer {
  public:
    near_names(std::string_view name, bool fold_case)
        : name_(name), fold_case_(fold_case), distance_(name), most_(farthest())
    {
    }

    // Most keys are ruled out by a look at their length, most of the rest by
    // their letters.
    bool take(const found_line &line) override
    {
        const auto slack = static_cast<std::size_t>(most_);
        if (line.key.size() + slack >= name_.size() &&
            line.key.size() <= name_.size() + slack) {
            consider(line.key);
        }
        return true;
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

void tell_near_names(site_index &index, std::string_view name, bool fold_case)
{
    near_names near(name, fold_case);
    index.every_key(near);
    std::string names = near.list();
    if (!names.empty()) {
        names.pop_back();
        warnx("did you mean %s?", names.c_str());
    }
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
        // A statement naming a name twice gives two like lines, one after the
        // other: one place.
        if (line.key == last_key_ && line.location == last_location_) {
            return true;
        }
        last_key_.assign(line.key);
        last_location_.assign(line.location);
        lines++;
        if (aliases.size() < aliases_max) {
            check(line);
        }
        return true;
    }

    std::size_t lines = 0;
    // The name as the index spells it, and the site it is an alias of.
    std::vector<std::pair<std::string, std::string>> aliases;

  private:
    void check(const found_line &line)
    {
        std::optional<index_location> at;
        if (line.whole) {
            at = parse_location(line.location);
        }
        if (!at) {
            return;
        }
        std::string file(at->file);
        std::string storage;
        naming found;
        // A negative offset is the start of its file, as -n reads it.
        // A hint short of descriptors is left out: the miss has been told.
        if (!map_.open(map_file_path(file.c_str(), storage), map_file::on_shortage::fail) ||
            !statements_.names(map_, std::max<off_t>(at->offset, 0), line.key, found) ||
            found.cost != "=") {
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
    std::string last_key_;
    std::string last_location_;
};

} // namespace

bool miss_hints::wanted()
{
    static const bool terminal = isatty(2) == 1;
    return terminal;
}

miss_hints::miss_hints(const char *index_path, const char *index_operand)
    : index_path_(index_path), index_operand_(index_operand)
{
}

site_index *miss_hints::links_index()
{
    if (links_state_ == state::untried) {
        links_path_ = links_index_path(index_path_);
        links_state_ = links_.open(links_path_.c_str()) ? state::open : state::absent;
    }
    return links_state_ == state::open ? &links_ : nullptr;
}

void miss_hints::after_site_miss(site_index &index, std::string_view name, bool fold_case)
{
    site_index *links = links_index();
    alias_finder found(map_, statements_);
    if (links != nullptr) {
        std::vector<std::string> keys;
        if (fold_case) {
            keys = links->spellings(name, true);
        } else {
            keys.emplace_back(name);
        }
        for (const std::string &key : keys) {
            links->lines_of(key, found);
        }
    }
    for (const auto &[spelling, site] : found.aliases) {
        warnx("%s is an alias of %s", spelling.c_str(), site.c_str());
    }
    tell_near_names(index, name, fold_case);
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

void miss_hints::after_links_miss(site_index &links, std::string_view name, bool fold_case)
{
    tell_near_names(links, name, fold_case);
}
