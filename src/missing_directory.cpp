/*
 * Each function probes the file system with stat and, only when its advice applies, prints one
 * warning and returns true; otherwise it stays silent and returns false.
 */
#include "missing_directory.h"

#include "diagnostics.h"
#include "directories.h"
#include "path.h"
#include "shell_word.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>

bool advise_missing_directory(const char *path)
{
    // Where the rebuild would write: a link's target, not the link.
    std::string directory = directory_of(follow_links(path));
    struct stat st;
    // Only ENOENT counts: after another failure, such as EACCES, the directory may well exist.
    if (stat(directory.c_str(), &st) == 0 || errno != ENOENT) {
        return false;
    }
    warnx("create %s, or give an index of your own: %s -d ./FILE -i MAPFILES...",
          directory.c_str(), progname);
    return true;
}

bool advise_index_here(const char *operand)
{
    if (operand == nullptr || operand[0] == '\0' || operand[0] == '.' || operand[0] == '/') {
        return false;
    }
    // For an operand site, ./site is probed, the same spelling the advice then gives.
    std::string here = std::string("./") + operand;
    struct stat st;
    if (stat(here.c_str(), &st) != 0) {
        return false;
    }
    warnx("%s is here, but an index not beginning with . or / is taken in %.*s: give -d %s",
          here.c_str(), static_cast<int>(config_dir.size()), config_dir.data(),
          shell_word(here).c_str());
    return true;
}
