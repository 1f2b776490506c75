// The line checkpoints file beside an index, INDEX.lines: for each large map
// file a rebuild read from its start, line starts and the number of lines
// before each, so that -w numbers an entry's line without counting from the
// top. A cache: lookups take a file's checkpoints only while the file is the
// very version the rebuild read, and count for themselves otherwise.
#ifndef SITECARD_LINE_CHECKPOINTS_H
#define SITECARD_LINE_CHECKPOINTS_H

#include "line_reader.h"
#include "regular_file.h"

#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

inline std::string line_checkpoints_path(std::string_view index_path)
{
    return std::string(index_path) + ".lines";
}

// A lookup reads every file's checkpoints to number a line in one: counting
// through a smaller file costs less than reading checkpoints for many.
inline constexpr off_t checkpointed_size = 1024 * 1024;
// What a lookup reads at most, and a line, to number a line from a checkpoint.
inline constexpr off_t checkpoint_interval = 64 * 1024;

// What of a file's version lasts across a reboot: its inode, size, and
// modification and change times. The device number does not (btrfs, NFS and
// removable disks are given one at each mount); the file's recorded location
// stands for it.
file_version lasting_version(const struct stat &st);

// Whether `st`'s modification or change time is so recent that a write after
// the file was opened could leave both as they are: file systems keep them to
// a clock tick, a second on some and two on FAT. Such a file's checkpoints
// could outlive the version they were counted in, so none are recorded.
bool written_lately(const struct stat &st);

// The checkpoints of one map file.
struct file_checkpoints {
    std::string location; // as the index records the file
    file_version version; // lasting_version() as the rebuild opened it
    // (line start, lines before it), ascending, at least checkpoint_interval
    // apart; (0, 0) is understood.
    std::vector<std::pair<off_t, off_t>> checkpoints;
    off_t lines = 0; // while recorded: the lines read so far

    // For each line read through its newline, which ends at `end`.
    void line_ended(off_t end)
    {
        lines++;
        if (end - (checkpoints.empty() ? 0 : checkpoints.back().first) >= checkpoint_interval) {
            checkpoints.emplace_back(end, lines);
        }
    }
};

// The file's text.
std::string format_line_checkpoints(const std::vector<file_checkpoints> &files);

// The files of the text `reader` reads; none when a read fails or anything in
// it is not as format_line_checkpoints() writes it, or could not be true of
// any file: a damaged file is ignored whole.
std::optional<std::vector<file_checkpoints>> read_line_checkpoints(line_reader &reader);

#endif
