// The warnings of a lookup that finds an index line leading nowhere, worded
// once for every reader of the index: scripts match them word for word.
#ifndef SITECARD_MAP_REPORTS_H
#define SITECARD_MAP_REPORTS_H

#include <string_view>
#include <sys/types.h>

// How the reports name the index and the links index; "sitecard database"
// is kept as it is because callers may rely on it.
inline constexpr const char *site_index_text = "sitecard database";
inline constexpr const char *links_index_text = "sitecard links index";

// A line of the index that cannot be read as one.
void report_bad_format(const char *index_text);

// A map file a line names that cannot be opened.
void report_unopened(const char *path);

// A line whose key is `not_there` ("not at", "not named at") the place it
// gives: `offset` as recorded in the line, of the file at `path`.
void report_stale_line(const char *index_text, std::string_view key, const char *not_there,
                       off_t offset, const char *path);

#endif
