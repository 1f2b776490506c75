#include "entry_date.h"

#include <cstdio>

std::optional<entry_date> latest_date(std::string_view)
{
    return std::nullopt;
}

std::string date_text(const std::optional<entry_date> &date)
{
    if (!date) {
        return "\?\?\?\?-\?\?-\?\?"; // escaped: no trigraphs
    }
    char text[16];
    if (date->day == 0) {
        std::snprintf(text, sizeof text, "%04d-%02d", date->year, date->month);
    } else {
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", date->year, date->month, date->day);
    }
    return text;
}
