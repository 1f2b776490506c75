// Taking paths apart and putting them together, as text.
#ifndef SITECARD_PATH_H
#define SITECARD_PATH_H

#include <string>
#include <string_view>

// The directory part of `path`: "." for a bare name, "/" for a name in the root.
std::string directory_of(std::string_view path);

// "dir/name", with no second slash when `dir` ends in one.
std::string join_path(std::string_view dir, std::string_view name);

#endif
