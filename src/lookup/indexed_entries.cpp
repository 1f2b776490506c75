#include "indexed_entries.h"

#include "diagnostics.h"
#include "fd_owner.h"
#include "index_line.h"
#include "line_reader.h"
#include "location.h"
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
constexpr std::size_t walk_block = 1024 * 1024;

void report_stale(const indexed_files &files, const indexed_file &file,
                  const recorded_start &line)
{
    const std::string &key = files.keys[line.key];
    warnx("warning: sitecard database out of date: %.*s is not at offset %jd of %s",
          static_cast<int>(key.size()), key.data(), static_cast<std::intmax_t>(line.offset),
          file.path.c_str());
}

void walk_file(const indexed_files &files, const indexed_file &file, entry_visitor &visitor)
{
    struct stat st;
    int fd = open_regular_file(file.path.c_str(), &st);
    if (fd < 0) {
        if (is_shortage(errno)) {
            err("%s", file.path.c_str());
        }
        warnx("Can't open data file %s", file.path.c_str());
        return;
    }
    fd_owner owner(fd);
    visitor.start_file(file.path);
    line_reader reader(fd, walk_block, true, st.st_size);
    const std::vector<recorded_start> &starts = file.starts;
    std::size_t next = 0;
    bool in_entry = false;
    bool line_start = true;
    off_t position = 0;
    for (std::string_view piece; !(piece = reader.next()).empty();) {
        const off_t at = position;
        position += static_cast<off_t>(piece.size());
        const bool starts_line = line_start;
        line_start = piece.back() == '\n';
        // Within the piece before: not where a line begins.
        while (next < starts.size() && starts[next].start() < at) {
            report_stale(files, file, starts[next++]);
        }
        if (starts_line && in_entry && ends_entry(piece)) {
            visitor.end_entry();
            in_entry = false;
        }
        bool listed = false;
        // A whole line: through its newline, or the file's last, shorter than a piece.
        const bool whole = line_start || piece.size() < line_max;
        const bool name_line = starts_line && whole && is_name_line(piece);
        for (; next < starts.size() && starts[next].start() == at; next++) {
            if (name_line && name_line_lists(piece, files.keys[starts[next].key])) {
                listed = true;
            } else {
                report_stale(files, file, starts[next]);
            }
        }
        if (listed) {
            in_entry = true;
            visitor.entry(piece, at);
        } else if (in_entry) {
            visitor.line(piece, starts_line);
        }
    }
    check_reads(reader, file.path.c_str());
    if (in_entry) {
        visitor.end_entry();
    }
    // Past the end of the file: nothing of what the index says is there.
    for (; next < starts.size(); next++) {
        report_stale(files, file, starts[next]);
    }
}

} // namespace

indexed_files read_indexed_files(const char *index_path)
{
    struct stat st;
    int fd = open_regular_file(index_path, &st);
    if (fd < 0) {
        err("%s", index_path);
    }
    fd_owner owner(fd);
    line_reader reader(fd, index_block, true, st.st_size);

    // The index is in order of its keys, so a key's lines stand together, and
    // a run of lines names one file mostly.
    indexed_files result;
    std::map<std::string, indexed_file> by_path;
    std::string last_location;
    indexed_file *last = nullptr;
    std::string storage;
    for (input_line line; !(line = reader.next_line()).text.empty();) {
        if (!line.whole) {
            warnx("warning: bad format in sitecard database");
            continue;
        }
        std::string_view piece = line.text;
        if (piece.back() == '\n') {
            piece.remove_suffix(1);
        }
        index_line_parts parts = split_index_line(piece);
        std::optional<index_location> at = parse_location(parts.location);
        if (!at) {
            warnx("warning: bad format in sitecard database");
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
                last->starts.reserve(
                    by_path.size() == 1 ? static_cast<std::size_t>(st.st_size / 32) : 0);
            }
        }
        last->starts.push_back(
            {at->offset, static_cast<std::uint32_t>(result.keys.size() - 1)});
    }
    check_reads(reader, index_path);

    std::map<std::pair<dev_t, ino_t>, std::size_t> by_identity;
    for (auto &[path, file] : by_path) {
        struct stat identity;
        if (stat(path.c_str(), &identity) == 0) {
            auto [first, added] = by_identity.try_emplace({identity.st_dev, identity.st_ino},
                                                          result.files.size());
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

void walk_entries(const indexed_files &files, entry_visitor &visitor)
{
    for (const indexed_file &file : files.files) {
        walk_file(files, file, visitor);
    }
}
