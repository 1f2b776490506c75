#include "lookup/entry_date.h"

#include "ascii.h"
#include "lookup/json_line.h"

#include <cstddef>
#include <cstdio>

/*
 * A date is read wherever one stands in the line, and the latest wins. How the
 * cases that could go more than one way are read:
 *  - A month is a word of three letters or more that begins its English name
 *    ("Sep", "Sept", "September"), standing alone: "Marine" and "Juni" are
 *    none. "May" is a month too, but only a day or a year beside it makes a
 *    date of it.
 *  - a/b/c with slashes is year first when a has four digits or is over 31,
 *    month first (M/D/YY) otherwise; a day first with slashes is never read.
 *    Dots are day first (D.M.YY), dashes year first (YY-MM-DD) when all three
 *    fields are numbers.
 *  - Numbers joined to further digits, or to '-', '/', '.' or ':' and a
 *    digit, are not dates: versions, times, addresses and serial numbers.
 *    A six-digit YYMMDD must stand as a word of its own, free of those marks
 *    on either side.
 *  - Between a month and its year may come a time (a bare one, "am" and
 *    "pm" read as zones) and up to two zones; "1st", "2nd" and the like are
 *    days.
 *  - A month and a four-digit year make a date without a day, also where a
 *    day in no form read stands before them ("Fri 23. Oct 1992").
 *  - Two-digit years are 19YY, and so 70 to 99.
 */

namespace {

constexpr bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

constexpr bool is_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

constexpr bool is_date_mark(char c)
{
    return c == '-' || c == '/' || c == '.' || c == ':';
}

struct number {
    int value = 0;
    std::size_t length = 0; // digits read; 0 when none
};

// Digits from `at`; a run longer than any field reads as too long, not as its value.
number digits_at(std::string_view line, std::size_t at)
{
    number n;
    while (at + n.length < line.size() && is_digit(line[at + n.length])) {
        if (n.length < 8) {
            n.value = n.value * 10 + (line[at + n.length] - '0');
        }
        ++n.length;
    }
    return n;
}

std::size_t letters_at(std::string_view line, std::size_t at)
{
    std::size_t n = 0;
    while (at + n < line.size() && is_letter(line[at + n])) {
        ++n;
    }
    return n;
}

// Whether the number ending at `end` runs on into another.
bool joined_after(std::string_view line, std::size_t end)
{
    if (end >= line.size()) {
        return false;
    }
    if (is_digit(line[end])) {
        return true;
    }
    return is_date_mark(line[end]) && end + 1 < line.size() && is_digit(line[end + 1]);
}

bool joined_before(std::string_view line, std::size_t at)
{
    return at > 0 && (is_digit(line[at - 1]) || is_date_mark(line[at - 1]));
}

// The month (1-12) named by the `length` letters at `at`, or 0.
int month_named(std::string_view line, std::size_t at, std::size_t length)
{
    static constexpr std::string_view names[] = {
        "january", "february", "march",     "april",   "may",      "june",
        "july",    "august",   "september", "october", "november", "december"};
    if (length < 3) {
        return 0;
    }
    for (int m = 0; m < 12; ++m) {
        const std::string_view name = names[m];
        if (length > name.size()) {
            continue;
        }
        std::size_t i = 0;
        while (i < length && lower_case(line[at + i]) == name[i]) {
            ++i;
        }
        if (i == length) {
            return m + 1;
        }
    }
    return 0;
}

// Past the blanks and at most one comma from `at`.
std::size_t past_separator(std::string_view line, std::size_t at)
{
    while (at < line.size() && is_blank(line[at])) {
        ++at;
    }
    if (at < line.size() && line[at] == ',') {
        ++at;
        while (at < line.size() && is_blank(line[at])) {
            ++at;
        }
    }
    return at;
}

constexpr std::size_t none = std::string_view::npos;

// A month word standing at `at` (and its '.'): the month, and `at` moved past it.
int month_at(std::string_view line, std::size_t &at)
{
    if (at >= line.size() || !is_letter(line[at])) {
        return 0;
    }
    const std::size_t length = letters_at(line, at);
    const int month = month_named(line, at, length);
    if (month != 0) {
        at += length;
        if (at < line.size() && line[at] == '.') {
            ++at;
        }
    }
    return month;
}

// The end of a day of the month at `at` ("2", "02", "2nd"), or none.
std::size_t day_at(std::string_view line, std::size_t at, int &day)
{
    const number n = digits_at(line, at);
    if (n.length == 0 || n.length > 2 || n.value < 1 || n.value > 31) {
        return none;
    }
    std::size_t end = at + n.length;
    if (letters_at(line, end) == 2) {
        const char a = lower_case(line[end]);
        const char b = lower_case(line[end + 1]);
        if ((a == 's' && b == 't') || (a == 'n' && b == 'd') || (a == 'r' && b == 'd') ||
            (a == 't' && b == 'h')) {
            end += 2;
        }
    }
    if (end < line.size() && is_letter(line[end])) {
        return none;
    }
    if (joined_after(line, end)) {
        return none;
    }
    day = n.value;
    return end;
}

// A year of two or four digits at `at`, or 0.
int year_at(std::string_view line, std::size_t at, std::size_t &end)
{
    const number n = digits_at(line, at);
    if (n.length != 2 && n.length != 4) {
        return 0;
    }
    if (joined_after(line, at + n.length)) {
        return 0;
    }
    end = at + n.length;
    return n.length == 2 ? 1900 + n.value : n.value;
}

// The end of "h:mm" or "h:mm:ss" at `at`, or none.
std::size_t time_at(std::string_view line, std::size_t at)
{
    const number h = digits_at(line, at);
    if (h.length == 0 || h.length > 2) {
        return none;
    }
    std::size_t end = at + h.length;
    for (int field = 0; field < 2; ++field) {
        if (end >= line.size() || line[end] != ':') {
            break;
        }
        const number m = digits_at(line, end + 1);
        if (m.length != 2) {
            break;
        }
        end += 1 + m.length;
    }
    if (end == at + h.length || joined_after(line, end)) {
        return none;
    }
    return end;
}

// The end of an offset like "+1100", "-1" or "+5:30" at `at`, or none.
std::size_t offset_at(std::string_view line, std::size_t at)
{
    if (at >= line.size() || (line[at] != '+' && line[at] != '-')) {
        return none;
    }
    const number n = digits_at(line, at + 1);
    if (n.length == 0 || n.length > 4) {
        return none;
    }
    std::size_t end = at + 1 + n.length;
    if (end < line.size() && line[end] == ':' && digits_at(line, end + 1).length == 2) {
        end += 3;
    }
    return joined_after(line, end) ? none : end;
}

// The end of a zone at `at` ("EST", "GMT+9:00", "MET-1", "+1100"), or none.
std::size_t zone_at(std::string_view line, std::size_t at)
{
    const std::size_t length = letters_at(line, at);
    if (length == 0) {
        return offset_at(line, at);
    }
    if (length > 5) {
        return none;
    }
    const std::size_t end = offset_at(line, at + length);
    return end == none ? at + length : end;
}

int days_in(int month, int year)
{
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    return month == 2 && leap ? 29 : days[month - 1];
}

bool valid(const entry_date &d)
{
    return d.year >= 1970 && d.year <= 2029 && d.month >= 1 && d.month <= 12 && d.day >= 0 &&
           d.day <= days_in(d.month, d.year);
}

// From `at` after a day or a month: "[h:mm[:ss]] [ZONE [ZONE]] YY[YY]", the year.
// A '.' just before stands for the first separator.
int year_after_time(std::string_view line, std::size_t at, std::size_t &end)
{
    std::size_t next = past_separator(line, at);
    if (next == at && line[at - 1] != '.') {
        return 0;
    }
    if (const std::size_t t = time_at(line, next); t != none) {
        at = t;
        next = past_separator(line, at);
        if (next == at) {
            return 0;
        }
    }
    for (int zones = 0; zones <= 2; ++zones) {
        if (const int year = year_at(line, next, end); year != 0) {
            return year;
        }
        if (zones == 2) {
            break;
        }
        const std::size_t z = zone_at(line, next);
        if (z == none) {
            break;
        }
        at = z;
        next = past_separator(line, at);
        if (next == at) {
            break;
        }
    }
    return 0;
}

// A date that begins with a month word at `at`: "Mon D ... YYYY" or "Mon YYYY".
std::size_t date_from_month(std::string_view line, std::size_t at, entry_date &date)
{
    const int month = month_at(line, at);
    if (month == 0) {
        return none;
    }
    const bool dot = line[at - 1] == '.';
    const std::size_t next = past_separator(line, at);
    if (next == at && !dot) {
        return none;
    }
    std::size_t end = none;
    int day = 0;
    if (const std::size_t d = day_at(line, next, day); d != none) {
        date = {year_after_time(line, d, end), month, day};
    } else {
        const number n = digits_at(line, next);
        date = {n.length == 4 ? year_at(line, next, end) : 0, month, 0};
    }
    return valid(date) ? end : none;
}

// A date that begins with the digits at `at`, in any of the other forms.
std::size_t date_from_digits(std::string_view line, std::size_t at, entry_date &date)
{
    if (joined_before(line, at)) {
        return none;
    }
    const number a = digits_at(line, at);
    std::size_t end = at + a.length;
    if (a.length == 6) {
        if (joined_after(line, end) || (at > 0 && is_letter(line[at - 1])) ||
            (end < line.size() && is_letter(line[end]))) {
            return none;
        }
        date = {1900 + a.value / 10000, a.value / 100 % 100, a.value % 100};
        return date.day != 0 && valid(date) ? end : none;
    }
    if (a.length > 4 || end >= line.size()) {
        return none;
    }
    const char mark = line[end];
    if ((mark == '-' || mark == '/' || mark == '.') && end + 1 < line.size() &&
        is_digit(line[end + 1])) {
        const number b = digits_at(line, end + 1);
        const std::size_t third = end + 1 + b.length;
        if (b.length > 2 || third + 1 >= line.size() || line[third] != mark) {
            return none;
        }
        const number c = digits_at(line, third + 1);
        end = third + 1 + c.length;
        if (c.length == 0 || joined_after(line, end)) {
            return none;
        }
        const bool year_first = mark == '-' || (mark == '/' && (a.length == 4 || a.value > 31));
        if (year_first) {
            if ((a.length != 2 && a.length != 4) || c.length > 2) {
                return none;
            }
            date = {a.length == 2 ? 1900 + a.value : a.value, b.value, c.value};
        } else {
            if (a.length > 2 || (c.length != 2 && c.length != 4)) {
                return none;
            }
            const int year = c.length == 2 ? 1900 + c.value : c.value;
            date = mark == '/' ? entry_date{year, a.value, b.value}
                               : entry_date{year, b.value, a.value};
        }
        return date.day != 0 && valid(date) ? end : none;
    }
    // "D Mon ... YY[YY]" and "D-Mon-YY[YY]"
    int day = 0;
    end = day_at(line, at, day);
    if (end == none) {
        return none;
    }
    std::size_t next = end;
    int year = 0;
    if (next < line.size() && line[next] == '-') {
        ++next;
        const int month = month_at(line, next);
        if (month == 0 || next >= line.size() || line[next] != '-') {
            return none;
        }
        year = year_at(line, next + 1, end);
        date = {year, month, day};
    } else {
        next = past_separator(line, end);
        if (next == end) {
            return none;
        }
        const int month = month_at(line, next);
        if (month == 0) {
            return none;
        }
        year = year_after_time(line, next, end);
        date = {year, month, day};
    }
    return valid(date) ? end : none;
}

} // namespace

std::optional<entry_date> latest_date(std::string_view line)
{
    std::optional<entry_date> latest;
    std::size_t at = 0;
    while (at < line.size()) {
        const char c = line[at];
        const bool starts_word =
            at == 0 || !(is_letter(line[at - 1]) || is_digit(line[at - 1]));
        std::size_t end = none;
        entry_date date;
        if (is_letter(c)) {
            const std::size_t length = letters_at(line, at);
            if (starts_word) {
                end = date_from_month(line, at, date);
            }
            if (end == none) {
                end = at + length;
            } else if (!latest || *latest < date) {
                latest = date;
            }
        } else if (is_digit(c)) {
            end = date_from_digits(line, at, date);
            if (end == none) {
                end = at + digits_at(line, at).length;
            } else if (!latest || *latest < date) {
                latest = date;
            }
        } else {
            end = at + 1;
        }
        at = end;
    }
    return latest;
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

void add_json_date(json_line &object, std::string_view key,
                   const std::optional<entry_date> &date)
{
    if (date) {
        object.string(key, date_text(date));
    } else {
        object.null(key);
    }
}
