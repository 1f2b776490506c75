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
          numbered_(numbered)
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
    // Whether an entry of the start's name begins at the line of `piece`,
    // its first piece.
    bool begins_entry(std::string_view piece, const recorded_start &start) const
    {
        return is_name_line(piece) && name_line_lists(piece, keys_[start.key]);
    }
    // The first piece of the block's line at `at`, a line start.
    static std::string_view first_piece(std::string_view block, std::size_t at)
    {
        return block.substr(at, std::min(block.find('\n', at) + 1 - at, print_piece));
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
        report_stale_line(site_index_text, keys_[line.key], "not at", line.offset,
                          file_.path.c_str());
    }

    const std::vector<std::string> &keys_;
    const indexed_file &file_;
    const std::vector<recorded_start> &starts_;
    entry_visitor &visitor_;
    bool numbered_;

    std::size_t next_ = 0; // the next recorded start to check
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
            if (begins_entry(piece, starts_[next_])) {
                listed = true;
            } else {
                report_stale(starts_[next_]);
            }
        }
    }
    if (listed) {
        in_entry_ = true;
        visitor_.entry({piece, offset, number_});
    } else if (in_entry_ && wanted) {
        visitor_.line({piece, offset, number_});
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
        if (!in_entry_) {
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
        if (is_shortage(errno)) {
            err("%s", path);
        }
        report_unopened(path);
        return;
    }
    fd_owner owner(fd);
    visitor_.start_file(file_.path);
    line_reader reader(fd, walk_block_size, true, st.st_size, path);
    for (std::string_view block; !(block = reader.next_lines()).empty();) {
        walk_block(block, reader.position() - static_cast<off_t>(block.size()));
        visitor_.end_lines();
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

} // namespace

indexed_files read_indexed_files(int fd, off_t size, const char *index_path)
{
    line_reader reader(fd, index_block, true, size, index_path);

    // The index is in order of its keys, so a key's lines stand together, and
    // a run of lines names one file mostly.
    indexed_files result;
    std::map<std::string, indexed_file> by_path;
    std::string last_location;
    indexed_file *last = nullptr;
    std::string storage;
    for (input_line line; !(line = reader.next_line()).text.empty();) {
        std::string_view text = line.text;
        if (text.back() == '\n') {
            text.remove_suffix(1);
        }
        index_line_parts parts = split_index_line(text);
        // A line too long to be read whole is malformed too.
        std::optional<index_location> at;
        if (line.whole) {
            at = parse_location(parts.location);
        }
        if (!at) {
            report_bad_format(site_index_text);
            continue;
        }
        if (result.keys.empty() || result.keys.back() != parts.key) {
            result.keys.emplace_back(parts.key);
        }
        if (last == nullptr || last_location != at->file) {
            last_location.assign(at->file);
            std::string path = map_file_path(last_location.c_str(), storage);
            last = &by_path[path];
            if (last->path.empty()) {
                last->path = path;
                // Most indexes name few files: room for every line at once.
                last->starts.reserve(by_path.size() == 1 ? static_cast<std::size_t>(size / 32)
                                                         : 0);
            }
        }
        last->starts.push_back(
            {at->offset, static_cast<std::uint32_t>(result.keys.size() - 1)});
    }

    std::map<place, std::size_t> by_identity;
    for (auto &[path, file] : by_path) {
        if (std::optional<place> identity = place_in(path.c_str(), 0)) {
            auto [first, added] = by_identity.try_emplace(*identity, result.files.size());
            if (!added) {
                std::vector<recorded_start> &starts = result.files[first->second].starts;
                starts.insert(starts.end(), file.starts.begin(), file.starts.end());
                continue;
            }
        }
        result.files.push_back(std::move(file));
    }
    for (indexed_file &file : result.files) {
        std::sort(file.starts.begin(), file.starts.end());
        file.starts.erase(std::unique(file.starts.begin(), file.starts.end()),
                          file.starts.end());
    }
    return result;
}

void walk_entries(const indexed_files &files, entry_visitor &visitor, bool numbered)
{
    for (const indexed_file &file : files.files) {
        file_walk(files, file, visitor, numbered).run();
    }
}
