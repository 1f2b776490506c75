#include "location.h"

std::string_view strip_maps_prefix(std::string_view name)
{
    // On path components: "/var/spool/uumapsX/y" is not inside "/var/spool/uumaps".
    if (name.size() <= maps_dir.size() || name.substr(0, maps_dir.size()) != maps_dir ||
        name[maps_dir.size()] != '/') {
        return name;
    }
    name.remove_prefix(maps_dir.size());
    while (!name.empty() && name.front() == '/') {
        name.remove_prefix(1);
    }
    return name;
}

const char *map_file_path(const char *location, malloc_ptr &storage)
{
    if (location[0] == '/') {
        return location;
    }
    storage.reset(join_path(maps_dir, location));
    return storage.get();
}

bool leaves_maps_dir(std::string_view location)
{
    if (!location.empty() && location.front() == '/') {
        return true;
    }
    while (!location.empty()) {
        std::size_t slash = location.find('/');
        if (location.substr(0, slash) == "..") {
            return true;
        }
        location.remove_prefix(slash == std::string_view::npos ? location.size() : slash + 1);
    }
    return false;
}
