// The map file a lookup reads, kept open from one index line to the next (a
// name may stand on many lines of one file), and -w's line numbers.
#ifndef SITECARD_MAP_FILE_H
#define SITECARD_MAP_FILE_H

#include "fd_owner.h"
#include "line_checkpoints.h"
#include "line_reader.h"
#include "regular_file.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>
#include <utility>
#include <vector>

class map_file {
  public:
    // What a read that fails, or meets the end of the file before its size
    // at open, does: for a lookup it ends the run, since going on would print
    // a name's entries short or say it has none; for what is only a hint it
    // ends the text read there, and the hint is left out.
    enum class on_failed_read { end_run, end_text };
    explicit map_file(on_failed_read failed = on_failed_read::end_run) : failed_(failed) {}

    // What a shortage of descriptors or memory does to open(): for a lookup
    // it ends the run, since going on would print a name's entries short; for
    // what is only a hint it is one more file that cannot be opened.
    enum class on_shortage { end_run, fail };
    // Makes `path` the open map file, unless it is already; false when it
    // cannot be opened.
    bool open(const char *path, on_shortage shortage = on_shortage::end_run);
    // Forgets the open file.
    void close();

    // The line checkpoints file that line_number() seeds its counts from,
    // read the first time a file is to be counted.
    void use_checkpoints(std::string path) { checkpoints_path_ = std::move(path); }

    // Read by pread(), never past the size at open: what the file grows by
    // meanwhile (a lookup's own output appended to it) is not read. A read
    // that fails, or meets the end before that size, does as on_failed_read
    // says, where it fails.
    line_reader &reader() { return *reader_; }
    const struct stat &status() const { return status_; }
    // Whether the open file is still `version` as fstat() finds it now, or
    // that version grown.
    bool still(const file_version &version) const;
    const char *path() const { return path_.c_str(); }

    // The number of the line at `position` (a line's start, or inside one),
    // counted through reader(), which it leaves anywhere. A read that fails
    // ends the run.
    off_t line_number(off_t position);

    // The next line of reader(), as its next_line() hands it out, or piece,
    // as its next() does.
    input_line next_line() { return reader_->next_line(); }
    std::string_view next_piece() { return reader_->next(); }

  private:
    // The lines before positions of one file. However many positions are
    // asked for, in whatever order, the file is read through about once: a
    // position past those counted is counted forward from the furthest, one
    // before it from the checkpoint at or before it, which leaves less than
    // count_step bytes and a line to read.
    struct line_counts {
        file_version version;
        // (position, lines before it): line starts at least count_step apart.
        std::vector<std::pair<off_t, off_t>> checkpoints{{0, 0}};
    };
    // Finer than the checkpoints file's checkpoint_interval: a lookup counts
    // from the nearest it made itself.
    static constexpr off_t count_step = 4096;

    // The open file's checkpoints in the checkpoints file, when it has them
    // for the version open: the counts start from them.
    void seed(line_counts &file);

    on_failed_read failed_;
    fd_owner fd_;
    std::optional<line_reader> reader_;
    std::string path_;
    struct stat status_ {};
    // Every map file of the run, by device and inode; one whose size,
    // modification or change time has changed is counted afresh.
    std::map<std::pair<dev_t, ino_t>, line_counts> counted_;
    std::string checkpoints_path_;
    // Read once a run, when first needed; empty when unreadable or damaged.
    std::optional<std::vector<file_checkpoints>> checkpoints_;
};

#endif
