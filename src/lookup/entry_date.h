// The dates written in map entries' "#W" lines, as people wrote them from
// 1987 to 1992, in many forms.
#ifndef SITECARD_ENTRY_DATE_H
#define SITECARD_ENTRY_DATE_H

#include <compare>
#include <optional>
#include <string>
#include <string_view>

class json_line;

struct entry_date {
    int year = 0;  // 1970-2029
    int month = 0; // 1-12
    int day = 0;   // 1-31, or 0 when none is given
    auto operator<=>(const entry_date &) const = default;
};

// The latest date written in `line` (a "#W" line, whole), if one can be read.
std::optional<entry_date> latest_date(std::string_view line);

// `date` instead of `latest` when it is later, or `latest` is none.
inline void keep_latest(std::optional<entry_date> &latest,
                        const std::optional<entry_date> &date)
{
    if (date && (!latest || *latest < *date)) {
        latest = date;
    }
}

// "YYYY-MM-DD", "YYYY-MM" without a day, and for none four, two and two
// question marks.
std::string date_text(const std::optional<entry_date> &date);
// `key` as date_text() gives `date`, or null for none.
void add_json_date(json_line &object, std::string_view key,
                   const std::optional<entry_date> &date);

#endif
