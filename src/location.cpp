#include "location.h"

#include "path.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

namespace {

bool has_parent_component(std::string_view location)
{
    while (!location.empty()) {
        std::size_t slash = location.find('/');
        if (location.substr(0, slash) == "..") {
            return true;
        }
        location.remove_prefix(slash == std::string_view::npos ? location.size() : slash + 1);
    }
    return false;
}

// The directory's path with every link and "." or ".." taken out, or nothing
// when it cannot be had.
std::string physical_directory(const std::string &directory)
{
    std::string physical;
    if (char *resolved = realpath(directory.c_str(), nullptr)) {
        physical = resolved;
        std::free(resolved);
    }
    return physical;
}

std::string_view base_name(std::string_view path)
{
    std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The descriptor a name in a directory of descriptors stands for: digits as
// the system writes them, with no sign or leading zero.
int descriptor_number(std::string_view name)
{
    int fd = -1;
    auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), fd);
    bool canonical = !name.empty() && (name.size() == 1 || name.front() != '0');
    return error == std::errc() && end == name.data() + name.size() && canonical ? fd : -1;
}

// Where the system keeps the names of a process's descriptors, as a name's
// directory resolves (on Linux /dev/fd is a link to /proc/self/fd, which
// resolves to this process's own), and the file systems that hold them: a
// directory on no other needs no resolving.
struct descriptor_places {
    std::string fd[3];
    std::string dev;
    std::vector<dev_t> devices;
    // The file system of /proc, whose links lead where the process that
    // follows them is: its own directory, descriptors, working directory.
    std::optional<dev_t> proc;

    static const descriptor_places &of_process()
    {
        static const descriptor_places places = [] {
            descriptor_places known{{physical_directory("/dev/fd"),
                                     physical_directory("/proc/self/fd"),
                                     physical_directory("/proc/thread-self/fd")},
                                    physical_directory("/dev"),
                                    {},
                                    {}};
            if (struct stat st; stat("/proc/self", &st) == 0) {
                known.proc = st.st_dev;
            }
            for (const std::string *dir :
                 {&known.fd[0], &known.fd[1], &known.fd[2], &known.dev}) {
                struct stat st;
                if (!dir->empty() && stat(dir->c_str(), &st) == 0) {
                    known.devices.push_back(st.st_dev);
                }
            }
            return known;
        }();
        return places;
    }
};

} // namespace

bool leaves_maps_dir(std::string_view location)
{
    return (!location.empty() && location.front() == '/') || has_parent_component(location);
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

// Whether the absolute `directory` is reached through a link of /proc and
// lies outside it, as /proc/self/cwd/..., /dev/fd/3/... and /dev/stdin/...
// may: another process would reach another directory by that name. One
// inside /proc has no other name. Resolved a component at a time, each link
// followed from the physical directory it is in.
bool through_process_link(const std::string &directory)
{
    const std::optional<dev_t> proc = descriptor_places::of_process().proc;
    std::string done;
    std::string rest(directory);
    std::string target;
    for (int links = 0; proc && links <= 40;) {
        std::size_t from = rest.find_first_not_of('/');
        if (from == std::string::npos) {
            return false;
        }
        std::size_t to = std::min(rest.find('/', from), rest.size());
        const std::string component = rest.substr(from, to - from);
        rest.erase(0, to);
        if (component == "..") {
            done.erase(std::min(done.rfind('/'), done.size()));
            continue;
        }
        if (component == ".") {
            continue;
        }
        std::string next = done + "/" + component;
        struct stat st;
        if (lstat(next.c_str(), &st) != 0) {
            return false;
        }
        if (!S_ISLNK(st.st_mode)) {
            done = std::move(next);
            continue;
        }
        if (st.st_dev == *proc) {
            struct stat reached;
            return stat(directory.c_str(), &reached) == 0 && reached.st_dev != *proc;
        }
        if (!read_link(next.c_str(), target)) {
            return false;
        }
        links++;
        if (target.starts_with('/')) {
            done.clear();
        }
        rest.insert(0, target + "/");
    }
    return false;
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
    const bool parent = has_parent_component(operand);
    if (operand[0] != '/') {
        std::string in_maps;
        struct stat given;
        if (!parent && stat(operand, &given) == 0 &&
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
    // Physically, not lexically: ".." after a link leads to the link's
    // target's parent, and a link of /proc where this process is. Where the
    // directory cannot be had, the open fails too.
    if (parent || through_process_link(directory_of(location))) {
        std::string directory = physical_directory(directory_of(location));
        if (!directory.empty()) {
            location = join_path(directory, base_name(location));
        }
    }
    location.erase(0, location.size() - strip_maps_prefix(location).size());
    return true;
}

int descriptor_named(const char *path)
{
    const descriptor_places &places = descriptor_places::of_process();
    const std::string_view standard[] = {"stdin", "stdout", "stderr"};
    std::string name = path;
    std::string target;
    for (int hops = 0; hops <= 40; hops++) {
        std::string directory = directory_of(name);
        std::string_view base = base_name(name);
        struct stat st;
        if (stat(directory.c_str(), &st) != 0) {
            return -1;
        }
        if (std::find(places.devices.begin(), places.devices.end(), st.st_dev) !=
            places.devices.end()) {
            std::string physical = physical_directory(directory);
            if (std::find(std::begin(places.fd), std::end(places.fd), physical) !=
                std::end(places.fd)) {
                return descriptor_number(base);
            }
            auto named = std::find(std::begin(standard), std::end(standard), base);
            if (physical == places.dev && named != std::end(standard)) {
                return static_cast<int>(named - std::begin(standard));
            }
        }
        if (base.empty() || !read_link(name.c_str(), target)) {
            return -1;
        }
        name = target.starts_with('/') ? target : join_path(directory, target);
    }
    return -1;
}
