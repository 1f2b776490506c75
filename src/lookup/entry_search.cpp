#include "entry_search.h"

#include "ascii.h"
#include "diagnostics.h"
#include "fd_owner.h"
#include "indexed_entries.h"
#include "json_line.h"
#include "line_reader.h"
#include "map_line.h"
#include "output.h"
#include "regular_file.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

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

// A map file is read through once in blocks this large: fewer reads than a
// lookup's blocks, for a pass over every entry.
constexpr std::size_t search_block_size = 1024 * 1024;

// Finds a pattern's literal in a block of lines: by the library's search, or
// with ASCII case aside by Horspool's, whose skips are those of either case.
class literal_finder {
  public:
    explicit literal_finder(const line_pattern &pattern)
        : literal_(pattern.literal()), fold_(pattern.fold_case())
    {
        const std::size_t n = literal_.size();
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
            return text.find(literal_, from);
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
    std::string literal_; // in lower case when fold_
    bool fold_;
    std::array<std::size_t, 256> skip_;
};

// One map file read through: its entries, those the index records, matched a
// line at a time. Blocks of whole lines come in order; an entry's state is
// carried from one to the next.
class file_search {
  public:
    file_search(const indexed_file &file, const std::vector<std::string> &keys,
                const line_pattern &pattern, const literal_finder &literal, bool where,
                bool json)
        : path_(file.path), lines_(file.starts), keys_(keys), pattern_(pattern),
          literal_(literal), where_(where), json_(json)
    {
    }
    // False when no line matched; reports the file when it cannot be opened.
    bool run();

  private:
    void search_block(std::string_view block, off_t base, bool after_newline);
    // The line at `at` of the block, through its newline.
    std::string_view line_at(std::size_t at) const
    {
        std::size_t end = block_.find('\n', at);
        return block_.substr(at, end == std::string_view::npos ? end : end + 1 - at);
    }
    // Checks the recorded lines at the next start: an entry begins there when
    // a name line listing one of their names does; the others are stale.
    void check_next_start();
    // Checks every recorded line before `position` of the block.
    void check_starts_before(off_t position);
    // Brings the entry up to `position`, a line start: the entry ends at a
    // name line or directive before it.
    void settle(off_t position);
    void report_stale(const recorded_start &line) const;
    void print(std::string_view line, std::size_t at);

    const std::string &path_;
    const std::vector<recorded_start> &lines_;
    const std::vector<std::string> &keys_;
    const line_pattern &pattern_;
    const literal_finder &literal_;
    bool where_;
    bool json_;

    std::size_t next_ = 0; // the next recorded line to check
    bool in_entry_ = false;
    // The entry's name line while its block lasts, then its first name.
    std::string_view name_line_;
    std::string site_;
    off_t cursor_ = 0; // the lines before it have been seen for the entry's end
    // -w: the newlines before `counted_`.
    off_t counted_ = 0;
    off_t newlines_ = 0;
    bool matched_ = false;
    std::string text_;

    std::string_view block_;
    off_t base_ = 0;
    bool after_newline_ = true;
};

void file_search::report_stale(const recorded_start &line) const
{
    const std::string &key = keys_[line.key];
    warnx("warning: sitecard database out of date: %.*s is not at offset %jd of %s",
          static_cast<int>(key.size()), key.data(), static_cast<std::intmax_t>(line.offset),
          path_.c_str());
}

void file_search::check_next_start()
{
    const off_t start = lines_[next_].start();
    std::size_t end = next_;
    while (end < lines_.size() && lines_[end].start() == start) {
        end++;
    }
    const std::size_t at = static_cast<std::size_t>(start - base_);
    const bool line_start = at == 0 ? after_newline_ : block_[at - 1] == '\n';
    std::string_view line = line_at(at);
    const bool name_line = line_start && is_name_line(line);
    bool listed = false;
    for (; next_ < end; next_++) {
        if (name_line && name_line_lists(line, keys_[lines_[next_].key])) {
            listed = true;
        } else {
            report_stale(lines_[next_]);
        }
    }
    if (listed) {
        in_entry_ = true;
        name_line_ = line;
        site_.clear();
        cursor_ = start + static_cast<off_t>(line.size());
    }
}

void file_search::check_starts_before(off_t position)
{
    while (next_ < lines_.size() && lines_[next_].start() < position) {
        check_next_start();
    }
}

void file_search::settle(off_t position)
{
    if (!in_entry_ || cursor_ >= position) {
        return;
    }
    std::size_t at = static_cast<std::size_t>(cursor_ - base_);
    const std::size_t end = static_cast<std::size_t>(position - base_);
    while (at < end) {
        std::string_view line = line_at(at);
        if (ends_entry(line)) {
            in_entry_ = false;
            break;
        }
        at += line.size();
    }
    cursor_ = position;
}

void file_search::print(std::string_view line, std::size_t at)
{
    std::string_view text = line;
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
    if (where_) {
        const std::size_t from = static_cast<std::size_t>(counted_ - base_);
        newlines_ += std::count(block_.begin() + from, block_.begin() + at, '\n');
        counted_ = base_ + static_cast<off_t>(at);
    }
    if (json_) {
        json_line object;
        object.string("type", "match").string("site", site_).string("text", text);
        if (where_) {
            object.string("path", path_).number("line", newlines_ + 1);
        }
        write_output(object.finish());
        return;
    }
    text_.assign(site_).append(1, '\t').append(text);
    if (where_) {
        text_.append(1, '\t').append(path_).append(1, ':').append(
            std::to_string(newlines_ + 1));
    }
    text_ += '\n';
    write_output(text_);
}

void file_search::search_block(std::string_view block, off_t base, bool after_newline)
{
    block_ = block;
    base_ = base;
    after_newline_ = after_newline;
    const off_t block_end = base + static_cast<off_t>(block.size());
    std::size_t at = 0; // a line start
    while (at < block.size()) {
        if (!in_entry_) {
            // The lines up to the next entry the index records are in none.
            if (next_ == lines_.size() || lines_[next_].start() >= block_end) {
                break;
            }
            const off_t start = lines_[next_].start();
            check_next_start();
            if (!in_entry_) {
                continue;
            }
            at = static_cast<std::size_t>(start - base);
        }
        std::size_t line = at;
        if (!literal_.empty()) {
            std::size_t found = literal_.find(block, at);
            if (found == std::string_view::npos) {
                break;
            }
            line = found;
            while (line > at && block[line - 1] != '\n') {
                line--;
            }
        }
        std::string_view text = line_at(line);
        const off_t after = base + static_cast<off_t>(line + text.size());
        check_starts_before(after);
        settle(after);
        if (in_entry_) {
            print(text, line);
        }
        at = line + text.size();
    }
    check_starts_before(block_end);
    settle(block_end);
    if (in_entry_ && site_.empty()) {
        site_.assign(site_of(name_line_));
    }
    if (where_) {
        const std::size_t from = static_cast<std::size_t>(counted_ - base_);
        newlines_ += std::count(block.begin() + from, block.end(), '\n');
        counted_ = block_end;
    }
}

bool file_search::run()
{
    struct stat st;
    int fd = open_regular_file(path_.c_str(), &st);
    if (fd < 0) {
        if (is_shortage(errno)) {
            err("%s", path_.c_str());
        }
        warnx("Can't open data file %s", path_.c_str());
        return false;
    }
    fd_owner owner(fd);
    line_reader reader(fd, search_block_size, true, st.st_size);
    bool after_newline = true;
    for (;;) {
        std::string_view block = reader.next_lines();
        if (block.empty()) {
            break;
        }
        off_t base = reader.position() - static_cast<off_t>(block.size());
        search_block(block, base, after_newline);
        after_newline = block.back() == '\n';
    }
    check_reads(reader, path_.c_str());
    // Past the end of the file: nothing of what the index says is there.
    for (; next_ < lines_.size(); next_++) {
        report_stale(lines_[next_]);
    }
    return matched_;
}

} // namespace

bool search_entries(const char *index_path, const line_pattern &pattern, bool where, bool json)
{
    const indexed_files files = read_indexed_files(index_path);
    literal_finder literal(pattern);
    bool matched = false;
    for (const indexed_file &file : files.files) {
        matched |= file_search(file, files.keys, pattern, literal, where, json).run();
    }
    return matched;
}
