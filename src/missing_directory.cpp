#include "missing_directory.h"

#include "diagnostics.h"
#include "path.h"

#include <cerrno>
#include <string>
#include <sys/stat.h>

bool advise_missing_directory(const char *path)
{
    // Where the rebuild would write: a link's target, not the link.
    std::string directory = directory_of(follow_links(path));
    struct stat st;
    if (stat(directory.c_str(), &st) == 0 || errno != ENOENT) {
        return false;
    }
    warnx("create %s, or give an index of your own: %s -d ./FILE -i MAPFILES...",
          directory.c_str(), progname);
    return true;
}
