#include "common.h"

#include <cstring>

char *allocate(std::size_t size)
{
    char *memory = static_cast<char *>(std::malloc(size));
    if (memory == nullptr) {
        std::perror(progname);
        exit_program(1);
    }
    return memory;
}

char *join_path(std::string_view dir, const char *name)
{
    std::size_t size = dir.size() + 1 + std::strlen(name) + 1;
    char *path = allocate(size);
    std::snprintf(path, size, "%.*s/%s", static_cast<int>(dir.size()), dir.data(), name);
    return path;
}
