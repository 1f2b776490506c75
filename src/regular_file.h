// Opening map and index files for reading, which must be regular files.
#ifndef SITECARD_REGULAR_FILE_H
#define SITECARD_REGULAR_FILE_H

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

// Opens the regular file at `path` for reading and fills `st`; -1 with errno on
// failure. Anything else is not even opened (EISDIR for a directory, ESPIPE
// otherwise): a device or FIFO named as a file must not hang the run or be acted on.
int open_regular_file(const char *path, struct stat *st);

// Short of descriptors or memory: nothing wrong with the file, and skipping it
// would give a result short of it.
bool is_shortage(int error);

// Which file, and which version of it: what a run keeps of a map file must be
// forgotten once it is written again. A same-size rewrite within one second is
// told apart only by the nanoseconds, and one whose modification time was put
// back (touch -d) only by the change time, which no caller can set.
struct file_version {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    time_t modified = 0;
    long modified_ns = 0;
    time_t changed = 0;
    long changed_ns = 0;
    bool operator==(const file_version &) const = default;
};
file_version version_of(const struct stat &st);

#endif
