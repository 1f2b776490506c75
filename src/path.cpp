/*
 * Splits and joins paths as plain text, and resolves symbolic links one at a time, each relative
 * target rebuilt against the directory of the link that held it.
 */
#include "path.h"

#include "diagnostics.h"

#include <cerrno>
#include <unistd.h>

std::string directory_of(std::string_view path)
{
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        return ".";
    }
    return std::string(slash == 0 ? path.substr(0, 1) : path.substr(0, slash));
}

std::string join_path(std::string_view dir, std::string_view name)
{
    std::string joined(dir);
    if (joined.empty() || joined.back() != '/') {
        joined += '/';
    }
    return joined.append(name);
}

bool read_link(const char *path, std::string &target)
{
    target.resize(256);
    ssize_t length;
    // A target as long as the buffer may have been cut short.
    while ((length = readlink(path, target.data(), target.size())) >= 0 &&
           static_cast<std::size_t>(length) == target.size()) {
        target.resize(target.size() * 2);
    }
    target.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
    return length >= 0;
}

std::string follow_links(const char *path)
{
    std::string current = path;
    std::string target;
    for (int hops = 0;; hops++) {
        // Any failure ends the walk, a missing file included, so a dangling link yields the name
        // it points to.
        if (!read_link(current.c_str(), target)) {
            return current;
        }
        // Forty links are followed; a forty-first, as in a cycle, ends the run.
        if (hops == 40) {
            errc(ELOOP, "%s", path);
        }
        // A link /a/b to c becomes /a/c.
        current = target.starts_with('/') || current.find('/') == std::string::npos
                      ? target
                      : join_path(directory_of(current), target);
    }
}
