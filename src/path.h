// Taking paths apart and putting them together, and following them through links.
#ifndef SITECARD_PATH_H
#define SITECARD_PATH_H

#include <string>
#include <string_view>

// The directory part of `path`: "." for a bare name, "/" for a name in the root.
std::string directory_of(std::string_view path);

// "dir/name", with no second slash when `dir` ends in one.
std::string join_path(std::string_view dir, std::string_view name);

// The target of the symbolic link at `path`; false, with errno set, for
// anything else.
bool read_link(const char *path, std::string &target);

// The file that a shell's redirection to `path` would write: symbolic links
// followed to the end, a relative link taken from the link's own directory.
std::string follow_links(const char *path);

#endif
