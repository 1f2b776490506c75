#include "lookup/indexed_entries.h"

#include "diagnostics.h"
#include "fd_owner.h"
#include "index_line.h"
#include "line_reader.h"
#include "location.h"
#include "lookup/entry_printer.h"
#include "lookup/map_reports.h"
#include "lookup/places.h"
#include "map_line.h"
#include "regular_file.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <utility>

namespace {

constexpr std::size_t index_block = 64 * 1024;
// Every byte of every file is read: few system calls per megabyte.
constexpr std::size_t walk_block_size = 1024 * 1024;

// One map file read through in blocks of whole lines; the entry it is in is
// carried from one block to the next.
class file_walk {
  public:
    file_walk(const indexed_files &files, const indexed_file &file, entry_visitor &visitor,
              bool numbered)
        : keys_(files.keys), file_(file), starts_(file.starts), visitor_(visitor),
          numbered_(numbered), outside_(visitor.takes_outside_lines())
    {
    }
    void run();

  private:
    void walk_block(std::string_view block, off_t base);
    // A line of the block, in the printer's pieces.
    void take_line(std::string_view line, off_t offset, bool wanted);
    // A line longer than a block, as the blocks bring it: `more` of it, and
    // whether the line ends there.
    void take_long(std::string_view more, bool ends);
    // A piece of the line at `line`; `ahead` is what the printer looks at
    // from the piece's start to tell a directive, which may be longer than a
    // piece.
    void take_piece(std::string_view piece, std::string_view ahead, off_t offset, off_t line,
                    bool wanted);
    // Passes over the lines from `at` up to `limit` when nothing there is
    // wanted: only the recorded starts are read, and the walk goes on from
    // the last entry that begins there. Where it goes on.
    std::size_t skip_entries(std::string_view block, off_t base, std::size_t at,
                             std::size_t limit);
    // Passes over the lines of the entry from `at` up to `limit` that can
    // neither end it nor begin another, nor are recorded as doing so, nor
    // come in pieces; where it stopped.
    std::size_t pass_lines(std::string_view block, off_t base, std::size_t at,
                           std::size_t limit);
    // The same a line at a time, from `at` to `stop` at most.
    std::size_t pass_each_line(std::string_view block, std::size_t at, std::size_t stop);
    // Whether an entry of the start's name begins at the line of `piece`,
    // its first piece.
    bool begins_entry(std::string_view piece, const recorded_start &start) const
    {
        return is_name_line(piece) && name_line_lists(piece, keys_[start.key]);
    }
    // What begins_entry() reads of the block's line at `at`, a line start: a
    // name line's names end at its newline.
    static std::string_view first_piece(std::string_view block, std::size_t at)
    {
        return block.substr(at, print_piece);
    }
    // Recorded starts before `position` fell inside a line: stale.
    void pass_starts_before(off_t position);
    // The newlines of a stretch passed over, when lines are numbered.
    template <class iterator> off_t count_newlines(iterator first, iterator last) const
    {
        return numbered_ ? std::count(first, last, '\n') : 0;
    }
    void report_stale(const recorded_start &line) const
    {
        visitor_.before_report();
        report_stale_line(site_index_text, keys_[line.key], "not at", line.offset,
                          file_.path.c_str());
    }

    const std::vector<std::string> &keys_;
    const indexed_file &file_;
    const std::vector<recorded_start> &starts_;
    entry_visitor &visitor_;
    bool numbered_;
    bool outside_; // whether the lines in no entry are handed out

    std::size_t next_ = 0; // the next recorded start to check
    // A recorded start already found to begin an entry, or npos.
    std::size_t checked_ = static_cast<std::size_t>(-1);
    bool in_entry_ = false;
    off_t number_ = 1; // of the line being read
    // A line longer than a block: what is not yet handed out of it, from
    // `long_offset_`.
    bool in_long_ = false;
    std::string long_;
    off_t long_offset_ = 0;
    off_t long_line_ = 0; // where the line begins
};

void file_walk::pass_starts_before(off_t position)
{
    while (next_ < starts_.size() && starts_[next_].start() < position) {
        report_stale(starts_[next_++]);
    }
}

void file_walk::take_piece(std::string_view piece, std::string_view ahead, off_t offset,
                           off_t line, bool wanted)
{
    // Most lines have no recorded start at or before them.
    const bool recorded =
        offset == line && next_ < starts_.size() && starts_[next_].start() <= offset;
    if (recorded) {
        pass_starts_before(offset);
    }
    if (in_entry_ && (is_name_line(piece) || is_file_directive(ahead))) {
        visitor_.end_entry();
        in_entry_ = false;
    }
    bool listed = false;
    if (recorded) {
        for (; next_ < starts_.size() && starts_[next_].start() == offset; next_++) {
            if (next_ == checked_ || begins_entry(piece, starts_[next_])) {
                listed = true;
            } else {
                report_stale(starts_[next_]);
            }
        }
    }
    if (listed) {
        in_entry_ = true;
        visitor_.entry({piece, offset, number_, ahead});
    } else if (in_entry_ && wanted) {
        visitor_.line({piece, offset, number_, ahead});
    } else if (!in_entry_ && outside_) {
        visitor_.outside({piece, offset, number_, ahead});
    }
}

void file_walk::take_line(std::string_view line, off_t offset, bool wanted)
{
    if (line.size() <= print_piece) {
        take_piece(line, line, offset, offset, wanted);
    } else {
        for (std::size_t at = 0; at < line.size(); at += print_piece) {
            take_piece(line.substr(at, print_piece), line.substr(at, line_max),
                       offset + static_cast<off_t>(at), offset, wanted);
        }
    }
    number_++;
}

void file_walk::take_long(std::string_view more, bool ends)
{
    long_.append(more);
    std::size_t at = 0;
    while (long_.size() - at >= line_max || (ends && at < long_.size())) {
        std::string_view rest = std::string_view(long_).substr(at);
        std::string_view piece = rest.substr(0, print_piece);
        take_piece(piece, rest.substr(0, line_max), long_offset_, long_line_, true);
        long_offset_ += static_cast<off_t>(piece.size());
        at += piece.size();
    }
    visitor_.end_lines();
    long_.erase(0, at);
    if (ends) {
        in_long_ = false;
        number_++;
    }
}

std::size_t file_walk::skip_entries(std::string_view block, off_t base, std::size_t at,
                                    std::size_t limit)
{
    const auto position = [&](std::size_t i) {
        return static_cast<std::size_t>(starts_[i].start() - base);
    };
    const auto begins_line = [&](std::size_t p) { return p == at || block[p - 1] == '\n'; };
    pass_starts_before(base + static_cast<off_t>(at));
    std::size_t end = next_;
    while (end < starts_.size() && starts_[end].start() < base + static_cast<off_t>(limit)) {
        end++;
    }
    // The last entry that begins before `limit`, sought from the end.
    std::size_t last = end;
    while (last > next_) {
        const std::size_t p = position(last - 1);
        if (begins_line(p) && begins_entry(first_piece(block, p), starts_[last - 1])) {
            break;
        }
        last--;
    }
    if (last == next_) {
        return at;
    }
    const std::size_t to = position(last - 1);
    checked_ = last - 1;
    for (; next_ < last && position(next_) < to; next_++) {
        const std::size_t p = position(next_);
        if (!begins_line(p) || !begins_entry(first_piece(block, p), starts_[next_])) {
            report_stale(starts_[next_]);
        }
    }
    // A name line ends the entry the walk is in.
    visitor_.end_entry();
    in_entry_ = false;
    number_ += count_newlines(block.begin() + static_cast<std::ptrdiff_t>(at),
                              block.begin() + static_cast<std::ptrdiff_t>(to));
    return to;
}

std::size_t file_walk::pass_each_line(std::string_view block, std::size_t at, std::size_t stop)
{
    while (at < stop) {
        // What a name line or a file directive begins with.
        const char c = block[at];
        if (c == 'f' || (c == '#' && at + 1 < block.size() && block[at + 1] == 'N')) {
            break;
        }
        const void *newline = std::memchr(block.data() + at, '\n', block.size() - at);
        if (newline == nullptr) {
            break;
        }
        const std::size_t end =
            static_cast<std::size_t>(static_cast<const char *>(newline) - block.data()) + 1;
        if (end - at > print_piece) {
            break;
        }
        at = end;
        number_++;
    }
    return at;
}

std::size_t file_walk::pass_lines(std::string_view block, off_t base, std::size_t at,
                                  std::size_t limit)
{
    const off_t recorded = next_ < starts_.size() ? starts_[next_].start() - base
                                                  : static_cast<off_t>(block.size());
    std::size_t stop = std::min(limit, static_cast<std::size_t>(std::max<off_t>(recorded, at)));
    const char *const text = block.data();
    // A stretch no longer than a piece holds no line in pieces, and one
    // without a '{' no file directive: only a name line can end the entry.
    if (stop - at > print_piece || std::memchr(text + at, '{', stop - at) != nullptr) {
        return pass_each_line(block, at, stop);
    }
    for (std::size_t from = at; from < stop;) {
        const void *found = std::memchr(text + from, 'N', stop - from);
        if (found == nullptr) {
            break;
        }
        const std::size_t n = static_cast<std::size_t>(static_cast<const char *>(found) - text);
        if (n > at && text[n - 1] == '#' && (n == at + 1 || text[n - 2] == '\n') &&
            is_name_line(block.substr(n - 1, 3))) {
            stop = n - 1;
            break;
        }
        from = n + 1;
    }
    // A recorded start inside a line: the walk goes on from the line's start.
    while (stop > at && text[stop - 1] != '\n') {
        stop--;
    }
    number_ += count_newlines(block.begin() + static_cast<std::ptrdiff_t>(at),
                              block.begin() + static_cast<std::ptrdiff_t>(stop));
    return stop;
}

void file_walk::walk_block(std::string_view block, off_t base)
{
    std::size_t at = 0;
    // A block ends in a newline unless it is the start of a line longer than
    // a block, or the file's last line.
    if (in_long_ || block.back() != '\n') {
        if (!in_long_) {
            in_long_ = true;
            long_offset_ = base;
            long_line_ = base;
        }
        std::size_t end = block.find('\n');
        const bool ends = end != std::string_view::npos;
        at = ends ? end + 1 : block.size();
        take_long(block.substr(0, at), ends);
    }
    const off_t block_end = base + static_cast<off_t>(block.size());
    bool asked = false;
    std::size_t wanted = 0;
    bool skip = false; // whether to pass over the entries before what is wanted
    while (at < block.size()) {
        if (in_entry_ && (!asked || wanted < at)) {
            wanted = visitor_.next_wanted(block, at);
            asked = true;
            skip = true;
        }
        if (in_entry_ && skip) {
            skip = false;
            if (wanted > at) {
                at = skip_entries(block, base, at, std::min(wanted, block.size()));
            }
        }
        if (in_entry_ && asked && wanted > at) {
            at = pass_lines(block, base, at, std::min(wanted, block.size()));
            if (at == block.size()) {
                break;
            }
        }
        if (!in_entry_ && !outside_) {
            // The lines up to the next recorded start are in no entry.
            pass_starts_before(base + static_cast<off_t>(at));
            if (next_ == starts_.size() || starts_[next_].start() >= block_end) {
                break;
            }
            std::size_t to = static_cast<std::size_t>(starts_[next_].start() - base);
            while (to > at && block[to - 1] != '\n') {
                to--;
            }
            number_ += count_newlines(block.begin() + static_cast<std::ptrdiff_t>(at),
                                      block.begin() + static_cast<std::ptrdiff_t>(to));
            at = to;
            skip = true;
        }
        const std::size_t end = block.find('\n', at) + 1;
        take_line(block.substr(at, end - at), base + static_cast<off_t>(at),
                  !in_entry_ || !asked || wanted == at);
        at = end;
    }
    number_ += count_newlines(block.begin() + static_cast<std::ptrdiff_t>(at), block.end());
}

void file_walk::run()
{
    const char *path = file_.path.c_str();
    struct stat st;
    int fd = open_regular_file(path, &st);
    if (fd < 0) {
        // Writing out what the visitor holds may change errno.
        const int error = errno;
        visitor_.before_report();
        if (is_shortage(error)) {
            errc(error, "%s", path);
        }
        report_unopened(path);
        return;
    }
    fd_owner owner(fd);
    visitor_.start_file(file_.path);
    // Not given the path: what the visitor holds goes out before the run ends.
    line_reader reader(fd, walk_block_size, true, st.st_size);
    for (std::string_view block; !(block = reader.next_lines()).empty();) {
        walk_block(block, reader.position() - static_cast<off_t>(block.size()));
        visitor_.end_lines();
    }
    if (reader.failed()) {
        visitor_.before_report();
        end_run_on_failed_read(reader, path);
    }
    if (in_long_) {
        take_long({}, true);
    }
    if (in_entry_) {
        visitor_.end_entry();
    }
    // Past the end of the file: nothing of what the index says is there.
    while (next_ < starts_.size()) {
        report_stale(starts_[next_++]);
    }
}

// The index is in order of its keys, so a key's lines stand together, and a
// run of lines names one file mostly: the file of the last is kept at hand.
class index_reading {
  public:
    explicit index_reading(off_t size) : size_(size) {}
    // A line of the index, without its newline; false when it is malformed.
    bool add(std::string_view text, bool whole);
    // The files in byte order of their paths, one file's paths merged.
    indexed_files finish();

  private:
    indexed_file &file_named(std::string_view recorded);

    off_t size_;
    indexed_files result_;
    std::map<std::string, indexed_file> by_path_;
    std::string last_location_;
    indexed_file *last_ = nullptr;
    std::string storage_;
};

bool index_reading::add(std::string_view text, bool whole)
{
    index_line_parts parts = split_index_line(text);
    // A line too long to be read whole is malformed too.
    std::optional<index_location> at;
    if (whole) {
        at = parse_location(parts.location);
    }
    if (!at) {
        return false;
    }
    if (result_.keys.empty() || result_.keys.back() != parts.key) {
        result_.keys.emplace_back(parts.key);
    }
    file_named(at->file).starts.push_back(
        {at->offset, static_cast<std::uint32_t>(result_.keys.size() - 1)});
    return true;
}

indexed_file &index_reading::file_named(std::string_view recorded)
{
    if (last_ == nullptr || last_location_ != recorded) {
        last_location_.assign(recorded);
        std::string path = map_file_path(last_location_.c_str(), storage_);
        last_ = &by_path_[path];
        if (last_->path.empty()) {
            last_->path = path;
            // Most indexes name few files: room for every line at once.
            last_->starts.reserve(by_path_.size() == 1 ? static_cast<std::size_t>(size_ / 32)
                                                       : 0);
        }
    }
    return *last_;
}

// Puts starts in order of their offsets by a least significant digit radix
// sort, which keeps each offset's starts in the order they were given.
void radix_sort_offsets(std::vector<recorded_start> &starts)
{
    constexpr unsigned digit_bits = 11;
    constexpr std::size_t buckets = std::size_t{1} << digit_bits;
    const auto [low, high] = std::minmax_element(
        starts.begin(), starts.end(),
        [](const recorded_start &a, const recorded_start &b) { return a.offset < b.offset; });
    const std::uint64_t least = static_cast<std::uint64_t>(low->offset);
    const std::uint64_t range = static_cast<std::uint64_t>(high->offset) - least;
    std::vector<recorded_start> other(starts.size());
    for (unsigned shift = 0; shift < 64 && (range >> shift) != 0; shift += digit_bits) {
        const auto digit = [&](const recorded_start &start) {
            return static_cast<std::size_t>(
                ((static_cast<std::uint64_t>(start.offset) - least) >> shift) & (buckets - 1));
        };
        std::vector<std::size_t> first(buckets + 1, 0);
        for (const recorded_start &start : starts) {
            first[digit(start) + 1]++;
        }
        for (std::size_t b = 1; b <= buckets; b++) {
            first[b] += first[b - 1];
        }
        for (const recorded_start &start : starts) {
            other[first[digit(start)]++] = start;
        }
        starts.swap(other);
    }
}

// Puts a file's starts in order, each once. Read in order of keys, an
// offset's starts are in order when sorted by offset alone, but where two
// paths of one file were merged.
void sort_starts(std::vector<recorded_start> &starts)
{
    // Below this many, a sort by comparison costs less than the radix's
    // passes.
    constexpr std::size_t few = 2048;
    if (starts.size() >= few) {
        radix_sort_offsets(starts);
    }
    if (!std::is_sorted(starts.begin(), starts.end())) {
        std::sort(starts.begin(), starts.end());
    }
    starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
}

indexed_files index_reading::finish()
{
    std::map<place, std::size_t> by_identity;
    for (auto &[path, file] : by_path_) {
        if (std::optional<place> identity = place_in(path.c_str(), 0)) {
            auto [first, added] = by_identity.try_emplace(*identity, result_.files.size());
            if (!added) {
                std::vector<recorded_start> &starts = result_.files[first->second].starts;
                starts.insert(starts.end(), file.starts.begin(), file.starts.end());
                continue;
            }
        }
        result_.files.push_back(std::move(file));
    }
    for (indexed_file &file : result_.files) {
        sort_starts(file.starts);
    }
    return std::move(result_);
}

} // namespace

indexed_files read_indexed_files(int fd, off_t size, const char *index_path)
{
    line_reader reader(fd, index_block, true, size, index_path);
    index_reading reading(size);
    const auto add = [&](std::string_view text, bool whole) {
        if (!reading.add(text, whole)) {
            report_bad_format(site_index_text);
        }
    };
    for (std::string_view lines; !(lines = reader.next_lines()).empty();) {
        if (lines.back() != '\n') {
            // The input's last line, or the start of one longer than a line
            // is read: read again as a line, the rest of a long one passed over.
            reader.seek(reader.position() - static_cast<off_t>(lines.size()));
            input_line line = reader.next_line();
            std::string_view text = line.text;
            if (text.ends_with('\n')) {
                text.remove_suffix(1);
            }
            add(text, line.whole);
            continue;
        }
        for (std::size_t at = 0; at < lines.size();) {
            const std::size_t end = lines.find('\n', at);
            add(lines.substr(at, end - at), end + 1 - at <= line_max);
            at = end + 1;
        }
    }
    return reading.finish();
}

void walk_entries(const indexed_files &files, entry_visitor &visitor, bool numbered)
{
    for (const indexed_file &file : files.files) {
        file_walk(files, file, visitor, numbered).run();
    }
}
