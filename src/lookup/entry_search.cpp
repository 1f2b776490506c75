#include "lookup/entry_search.h"

#include "ascii.h"
#include "lookup/indexed_entries.h"
#include "lookup/json_line.h"
#include "map_line.h"
#include "output.h"

#include <array>
#include <cstring>
#include <string>

namespace {

// The site an entry is printed under: the first name of its name line that
// is a host, not a domain (".nl, mcvax" is mcvax's entry); a line of domains
// alone, its first.
std::string_view site_of(std::string_view name_line)
{
    name_reader names(name_line);
    std::string_view first = names.next();
    for (std::string_view name = first; !name.empty(); name = names.next()) {
        if (name.front() != '.') {
            return name;
        }
    }
    return first;
}

// Finds a pattern's literal in a block of lines: by the library's search, or
// with ASCII case aside by Horspool's, whose skips are those of either case.
class literal_finder {
  public:
    explicit literal_finder(const line_pattern &pattern)
        : literal_(pattern.literal()), fold_(pattern.fold_case())
    {
        const std::size_t n = literal_.size();
        for (std::size_t j = 1; j < n; j++) {
            if (commonness(literal_[j]) < commonness(literal_[rare_])) {
                rare_ = j;
            }
        }
        skip_.fill(n);
        for (std::size_t j = 0; j + 1 < n; j++) {
            skip_[static_cast<unsigned char>(literal_[j])] = n - 1 - j;
            skip_[static_cast<unsigned char>(other_case(literal_[j]))] = n - 1 - j;
        }
    }
    bool empty() const { return literal_.empty(); }
    // The first place at or after `from` where it begins, or npos.
    std::size_t find(std::string_view text, std::size_t from) const
    {
        if (!fold_) {
            return find_exact(text, from);
        }
        const std::size_t n = literal_.size();
        const char last = literal_[n - 1];
        for (std::size_t i = from + n - 1; i < text.size();
             i += skip_[static_cast<unsigned char>(text[i])]) {
            if (lower_case(text[i]) != last) {
                continue;
            }
            std::size_t j = 0;
            while (j + 1 < n && lower_case(text[i + 1 - n + j]) == literal_[j]) {
                j++;
            }
            if (j + 1 == n) {
                return i + 1 - n;
            }
        }
        return std::string_view::npos;
    }

  private:
    // How often a byte stands in map text, roughly: blanks, '#' and the
    // common lower-case letters most, then the rest of the letters and
    // digits, capitals and the other bytes least.
    static int commonness(char c)
    {
        static constexpr std::string_view most = " \t\n#,.etaoinsrhldcum";
        if (most.find(c) != std::string_view::npos) {
            return 3;
        }
        if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '(' || c == ')' ||
            c == '!' || c == '-') {
            return 2;
        }
        return c >= 'A' && c <= 'Z' ? 1 : 0;
    }

    // Sought by its rarest byte: a literal's first byte is mostly the '#'
    // or the letter that begins many lines.
    std::size_t find_exact(std::string_view text, std::size_t from) const
    {
        const std::size_t n = literal_.size();
        const char *base = text.data();
        for (std::size_t i = from + rare_; i + n - rare_ <= text.size();) {
            const void *hit =
                std::memchr(base + i, literal_[rare_], text.size() - (i + n - rare_) + 1);
            if (hit == nullptr) {
                break;
            }
            const std::size_t at =
                static_cast<std::size_t>(static_cast<const char *>(hit) - base);
            if (holds_literal(base + at - rare_)) {
                return at - rare_;
            }
            i = at + 1;
        }
        return std::string_view::npos;
    }

    // Whether the literal stands at `text`, its rarest byte known to: most
    // candidates differ in the byte before or after it.
    bool holds_literal(const char *text) const
    {
        for (std::size_t j = 0; j < literal_.size(); j++) {
            if (text[j] != literal_[j]) {
                return false;
            }
        }
        return true;
    }

    std::string literal_; // in lower case when fold_
    bool fold_;
    std::size_t rare_ = 0; // where its rarest byte stands
    std::array<std::size_t, 256> skip_;
};

// The lines of the entries that match, printed as the walk hands them out:
// only lines that hold the pattern's literal are asked for.
class entry_search final : public entry_visitor {
  public:
    entry_search(const line_pattern &pattern, bool where, bool json)
        : pattern_(pattern), literal_(pattern), where_(where), json_(json)
    {
    }
    bool matched() const { return matched_; }

    void start_file(const std::string &path) override { path_ = &path; }
    // The name line is one of the entry's lines.
    void entry(const entry_line &name_line) override
    {
        name_line_ = name_line.text;
        site_.clear();
        if (literal_.empty() || literal_.find(name_line.text, 0) != std::string_view::npos) {
            line(name_line);
        }
    }
    void line(const entry_line &line) override;
    void end_entry() override { name_line_ = {}; }
    void before_report() override { write_held(); }
    // What is held back of the output goes out.
    void write_held()
    {
        write_output(held_);
        held_.clear();
    }
    void end_lines() override
    {
        if (site_.empty() && !name_line_.empty()) {
            site_.assign(site_of(name_line_));
        }
        name_line_ = {};
    }
    std::size_t next_wanted(std::string_view lines, std::size_t from) const override
    {
        if (literal_.empty()) {
            return from;
        }
        std::size_t found = literal_.find(lines, from);
        if (found == std::string_view::npos) {
            return found;
        }
        while (found > from && lines[found - 1] != '\n') {
            found--;
        }
        return found;
    }

  private:
    const line_pattern &pattern_;
    literal_finder literal_;
    bool where_;
    bool json_;
    bool matched_ = false;
    const std::string *path_ = nullptr;
    // The entry's name line while the walk holds it; its site once a line
    // matched, or the walk reads on.
    std::string_view name_line_;
    std::string site_;
    // Output not yet handed to standard output: written a buffer at a time.
    std::string held_;
};

// How much output is held back before it is written.
constexpr std::size_t held_output = 64 * 1024;

void entry_search::line(const entry_line &line)
{
    std::string_view text = line.text;
    if (!text.empty() && text.back() == '\n') {
        text.remove_suffix(1);
    }
    if (!pattern_.matches(text)) {
        return;
    }
    matched_ = true;
    if (site_.empty()) {
        site_.assign(site_of(name_line_));
    }
    if (json_) {
        json_line object;
        object.string("type", "match").string("site", site_).string("text", text);
        if (where_) {
            object.string("path", *path_).number("line", line.number);
        }
        held_.append(object.finish());
    } else {
        held_.append(site_).append(1, '\t').append(text);
        if (where_) {
            held_.append(1, '\t').append(*path_).append(1, ':').append(
                std::to_string(line.number));
        }
        held_ += '\n';
    }
    if (held_.size() >= held_output) {
        write_held();
    }
}

} // namespace

bool search_entries(const indexed_files &files, const line_pattern &pattern, bool where,
                    bool json)
{
    entry_search search(pattern, where, json);
    walk_entries(files, search, where);
    search.write_held();
    return search.matched();
}
