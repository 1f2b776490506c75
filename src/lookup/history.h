// -H: a name's entries as the history of each map file they were posted as,
// the entries that differ only in their "#W" lines or the order of their
// lines folded into one version, and each version told by what it changed.
#ifndef SITECARD_HISTORY_H
#define SITECARD_HISTORY_H

#include "entry_date.h"
#include "file_date.h"
#include "map_file.h"

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

class entry_history {
  public:
    // A new name, as asked: what the last one gathered is forgotten.
    void start(std::string_view name);
    // The entry whose name line is at `start` of the open map file, in the
    // file `files` finds it in; a read that fails ends the run.
    void add(map_file &map, file_dates &files, off_t start);
    // Prints the name's groups, in the order of their first entries.
    void finish();

  private:
    struct group {
        std::string posted_as;
        std::size_t entries = 0;
        std::size_t versions = 0;
        std::string text; // the versions closed, as printed
        // The open version:
        std::vector<std::string> lines; // its first entry's lines, in order
        std::vector<std::string> form;  // the same sorted, without "#W" lines
        std::string heading;            // its "@" line
        std::string changes;            // its lines marked against the version before
        std::size_t folded = 0;         // its entries
        std::optional<entry_date> last; // its last entry's date
    };
    static void close_version(group &g);

    std::string name_;
    std::vector<group> groups_;
    std::map<std::string, std::size_t, std::less<>> by_posting_;
};

#endif
