/*
 * Splits and joins paths as plain text; follow_links() alone consults the file system, using the
 * other two functions to place each relative target beside its link.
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

std::string follow_links(const char *path)
{
    std::string current = path;
    std::string link(256, '\0');
    for (int hops = 0;; hops++) {
        ssize_t length;
        // A target as long as the buffer may have been cut short.
        while ((length = readlink(current.c_str(), link.data(), link.size())) >= 0 &&
               static_cast<std::size_t>(length) == link.size()) {
            link.resize(link.size() * 2);
        }
        // Any readlink() failure ends the walk, so a dangling link gives the path of its absent
        // target.
        if (length < 0) {
            return current;
        }
        // Forty links are followed; one more ends the run, as a cycle would.
        if (hops == 40) {
            errc(ELOOP, "%s", path);
        }
        std::string_view target(link.data(), static_cast<std::size_t>(length));
        // From "a/l", target "t" gives "a/t"; an absolute target, or any target of a bare name,
        // stands alone.
        current = target.substr(0, 1) == "/" || current.find('/') == std::string::npos
                      ? std::string(target)
                      : join_path(directory_of(current), target);
    }
}
