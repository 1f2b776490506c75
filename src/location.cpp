/*
 * Converts between the names the index records and the paths files are opened by. A name without a
 * leading slash stands for one below maps_dir, and the functions here depend on that reading.
 * operand_location() applies the rule in both directions and compares device and inode to see
 * whether a relative name already fits it.
 */
#include "location.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

std::string_view strip_maps_prefix(std::string_view name)
{
    // On path components: "/var/spool/uumapsX/y" is not inside "/var/spool/uumaps".
    if (name.size() <= maps_dir.size() || name.substr(0, maps_dir.size()) != maps_dir ||
        name[maps_dir.size()] != '/') {
        return name;
    }
    name.remove_prefix(maps_dir.size());
    // A slash left in front would make map_file_path() take the rest as absolute.
    while (!name.empty() && name.front() == '/') {
        name.remove_prefix(1);
    }
    return name;
}

// The result points into `location` or `storage`, so it lasts only while that one is unchanged.
const char *map_file_path(const char *location, std::string &storage)
{
    if (location[0] == '/') {
        return location;
    }
    storage.assign(maps_dir).append("/").append(location);
    return storage.c_str();
}

bool leaves_maps_dir(std::string_view location)
{
    if (!location.empty() && location.front() == '/') {
        return true;
    }
    while (!location.empty()) {
        std::size_t slash = location.find('/');
        // Whole components are compared, so "a..b" passes; without a further slash, substr() takes
        // the rest and a final ".." is caught.
        if (location.substr(0, slash) == "..") {
            return true;
        }
        location.remove_prefix(slash == std::string_view::npos ? location.size() : slash + 1);
    }
    return false;
}

namespace {

bool working_directory(std::string &dir)
{
    for (std::size_t size = 256;; size *= 2) {
        dir.resize(size);
        if (getcwd(dir.data(), size) != nullptr) {
            dir.resize(dir.find('\0'));
            return true;
        }
        // ERANGE means the buffer was too small, so the loop doubles it.
        if (errno != ERANGE) {
            return false;
        }
    }
}

} // namespace

bool is_same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool is_same_file(const char *path, const struct stat &file)
{
    struct stat named;
    return stat(path, &named) == 0 && is_same_file(named, file);
}

bool operand_location(const char *operand, std::string &location)
{
    if (operand[0] != '/') {
        std::string in_maps;
        struct stat given;
        if (stat(operand, &given) == 0 &&
            is_same_file(map_file_path(operand, in_maps), given)) {
            location = operand;
            return true;
        }
        if (!working_directory(location)) {
            return false;
        }
        location.append("/").append(operand);
    } else {
        location = operand;
    }
    // The stripped view is a tail of `location`: if 10 of 30 bytes remain, the first 20 are
    // erased.
    location.erase(0, location.size() - strip_maps_prefix(location).size());
    return true;
}
