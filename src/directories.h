// The two directories fixed when a program is built: where the map files are,
// and where index paths without a leading '.' or '/' are taken. Each program
// links its own definition, generated from directories.cpp.in.
#ifndef SITECARD_DIRECTORIES_H
#define SITECARD_DIRECTORIES_H

#include <string_view>

extern const std::string_view maps_dir;
extern const std::string_view config_dir;

#endif
