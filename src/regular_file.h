// Opening map and index files for reading, which must be regular files.
#ifndef SITECARD_REGULAR_FILE_H
#define SITECARD_REGULAR_FILE_H

#include <sys/stat.h>

// Opens the regular file at `path` for reading and fills `st`; -1 with errno on
// failure. Anything else is not even opened (EISDIR for a directory, ESPIPE
// otherwise): a device or FIFO named as a file must not hang the run or be acted on.
int open_regular_file(const char *path, struct stat *st);

// Short of descriptors or memory: nothing wrong with the file, and skipping it
// would give a result short of it.
bool is_shortage(int error);

#endif
