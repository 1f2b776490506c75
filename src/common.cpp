#include "common.h"

#include <cstring>

char *join_path(std::string_view dir, const char *name)
{
    std::size_t size = dir.size() + 1 + std::strlen(name) + 1;
    char *path = static_cast<char *>(std::malloc(size));
    if (path == nullptr) {
        std::perror(progname);
        exit_program(1);
    }
    std::snprintf(path, size, "%.*s/%s", static_cast<int>(dir.size()), dir.data(), name);
    return path;
}
