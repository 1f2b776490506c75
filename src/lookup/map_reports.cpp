/*
 * Each report is one formatted warnx call that returns, leaving the caller to go on.
 */
#include "lookup/map_reports.h"

#include "diagnostics.h"

#include <cstdint>

void report_bad_format(const char *index_text)
{
    warnx("warning: bad format in %s", index_text);
}

void report_unopened(const char *path)
{
    warnx("Can't open data file %s", path);
}

void report_stale_line(const char *index_text, std::string_view key, const char *not_there,
                       off_t offset, const char *path)
{
    // The key need not end in a null, so %.*s takes its length, as an int; off_t's width varies,
    // so it is widened for %jd.
    warnx("warning: %s out of date: %.*s is %s offset %jd of %s", index_text,
          static_cast<int>(key.size()), key.data(), not_there,
          static_cast<std::intmax_t>(offset), path);
}
