#include "lookup/map_file.h"

#include "diagnostics.h"
#include "location.h"
#include "regular_file.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>

namespace {

// An entry is a few hundred bytes: a small read copies less, and -w, which
// counts through the same reader, was as fast with it.
constexpr std::size_t map_block = 4096;

// The checkpoints of a 100 MB map file in a read or two.
constexpr std::size_t checkpoints_block = 64 * 1024;

} // namespace

bool map_file::open(const char *path, on_shortage shortage)
{
    if (reader_ && path_ == path) {
        return true;
    }
    // Closed first: a run short of descriptors still has this one.
    close();
    int fd = open_regular_file(path, &status_);
    if (fd < 0) {
        if (shortage == on_shortage::end_run && is_shortage(errno)) {
            err("%s", path);
        }
        return false;
    }
    fd_.reset(fd);
    path_ = path;
    reader_.emplace(fd, map_block, true, status_.st_size,
                    failed_ == on_failed_read::end_run ? path : nullptr);
    return true;
}

bool map_file::still(const file_version &version) const
{
    struct stat now;
    if (fstat(fd_.get(), &now) != 0) {
        return false;
    }
    // Grown, it may only have been appended to (a lookup's own output, say),
    // which leaves what was read as it was.
    const file_version current = version_of(now);
    return current.device == version.device && current.inode == version.inode &&
           (current.size > version.size || current == version);
}

void map_file::close()
{
    reader_.reset();
    fd_.reset();
    path_.clear();
}

off_t map_file::line_number(off_t position)
{
    line_counts &file = counted_[{status_.st_dev, status_.st_ino}];
    const file_version version = version_of(status_);
    if (file.version != version) {
        file = {version, {{0, 0}}};
        seed(file);
    }
    // From the last checkpoint at or before the position; past the last one,
    // checkpoints are added on the way.
    auto from =
        std::upper_bound(file.checkpoints.begin(), file.checkpoints.end(),
                         std::pair<off_t, off_t>(position, std::numeric_limits<off_t>::max())) -
        1;
    bool furthest = from + 1 == file.checkpoints.end();
    auto [at, lines] = *from;
    reader_->seek(at);
    // Invariant: `lines` counts the newlines before `at`, a line start.
    while (at < position) {
        input_line line = next_line();
        if (line.text.empty()) {
            break;
        }
        at = reader_->position();
        if (at > position || !line.ended) {
            continue;
        }
        lines++;
        if (furthest && at - file.checkpoints.back().first >= count_step) {
            file.checkpoints.emplace_back(at, lines);
        }
    }
    return lines + 1;
}

void map_file::seed(line_counts &file)
{
    // A rebuild records none for these, and -w on small maps reads no more.
    if (status_.st_size < checkpointed_size) {
        return;
    }
    if (!checkpoints_) {
        // Missing, unreadable or damaged, it leaves every file to be counted.
        checkpoints_.emplace();
        struct stat st;
        fd_owner fd(
            checkpoints_path_.empty() ? -1 : open_regular_file(checkpoints_path_.c_str(), &st));
        // One too large to hold is no reason to end a lookup, which can count.
        try {
            if (fd.get() >= 0) {
                line_reader reader(fd.get(), checkpoints_block, true, st.st_size);
                checkpoints_ =
                    read_line_checkpoints(reader).value_or(std::vector<file_checkpoints>());
            }
        } catch (const std::bad_alloc &) {
            checkpoints_->clear();
        }
    }
    const file_version version = lasting_version(status_);
    std::string storage;
    for (const file_checkpoints &recorded : *checkpoints_) {
        if (recorded.version == version &&
            map_file_path(recorded.location.c_str(), storage) == path_) {
            file.checkpoints.insert(file.checkpoints.end(), recorded.checkpoints.begin(),
                                    recorded.checkpoints.end());
            return;
        }
    }
}
