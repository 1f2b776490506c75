// The location rule: how the index records a map file's name, and how lookups
// find the file again. The builder and the lookups meet here.
#ifndef SITECARD_LOCATION_H
#define SITECARD_LOCATION_H

#include "directories.h"

#include <string>
#include <string_view>
#include <sys/stat.h>

// The location recorded for a map file name: below the maps directory, what
// follows it and its slashes; any other name unchanged. A view into `name`,
// nothing beyond it read.
std::string_view strip_maps_prefix(std::string_view name);

// The path a recorded location name is opened by: names that begin with '/' as
// they are, others below the maps directory. `storage` holds a joined path.
const char *map_file_path(const char *location, std::string &storage);

// True for a location that lookups would open outside the maps directory: an
// absolute name, or one with a ".." component.
bool leaves_maps_dir(std::string_view location);

// Whether `path` names the file whose status is `file`: the same device and inode.
bool is_same_file(const char *path, const struct stat &file);
// Whether two statuses are of one file.
bool is_same_file(const struct stat &a, const struct stat &b);

// The location recorded for a map file operand: a relative one as given only
// where lookups would find the same file below the maps directory, else made
// absolute first. A name with a ".." component, or reached through a link of
// /proc (/proc/self/cwd/..., /dev/fd/3/...), is recorded in its directory's
// physical path, so that the index does not depend on the directories the
// name passes through, nor on the process that follows it. False, with errno
// set, when the working directory cannot be had.
bool operand_location(const char *operand, std::string &location);

// The descriptor that `path` names among the process's own (/dev/stdin,
// /dev/fd/N, /proc/self/fd/N, or a link to one of them), or -1 for any other
// name: a later process would find its own descriptor by the same name.
int descriptor_named(const char *path);

#endif
