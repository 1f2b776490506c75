#include "index_line.h"

#include "location.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>

// Offsets past 2 GiB are read and written wherever the program is built.
static_assert(sizeof(off_t) >= 8, "off_t must hold 64-bit offsets (_FILE_OFFSET_BITS=64)");

namespace {

// Between the fields of a location: what ends a key but the newline, which
// ends the line, and the colon, which may begin a file name.
bool is_location_separator(char c)
{
    return c != ':' && c != '\n' && ends_index_key(c);
}

} // namespace

std::string_view location_text::at(off_t offset, std::string_view file)
{
    if (text_.size() != digits_room + file.size() + 2 ||
        text_.compare(digits_room + 1, file.size(), file) != 0) {
        text_.resize(digits_room);
        text_.append(1, ' ').append(file).append(1, '\n');
    }
    // Two digits a division, from a table of every pair.
    static constexpr std::array<char, 200> pairs = [] {
        std::array<char, 200> digits{};
        for (int n = 0; n < 100; n++) {
            digits[static_cast<std::size_t>(2 * n)] = static_cast<char>('0' + n / 10);
            digits[static_cast<std::size_t>(2 * n + 1)] = static_cast<char>('0' + n % 10);
        }
        return digits;
    }();
    char *first = text_.data() + digits_room;
    std::uintmax_t left = offset < 0 ? 0 - static_cast<std::uintmax_t>(offset)
                                     : static_cast<std::uintmax_t>(offset);
    for (; left >= 100; left /= 100) {
        first -= 2;
        std::memcpy(first, &pairs[2 * (left % 100)], 2);
    }
    if (left >= 10) {
        first -= 2;
        std::memcpy(first, &pairs[2 * left], 2);
    } else {
        *--first = static_cast<char>('0' + left);
    }
    if (offset < 0) {
        *--first = '-';
    }
    *--first = '\t';
    return {first, static_cast<std::size_t>(text_.data() + text_.size() - first)};
}

index_line_parts split_index_line(std::string_view line)
{
    std::size_t end = 0;
    // A line that ends in what ends a key, as one read with its newline does,
    // stops the scan by itself: every line of a walk through an index.
    if (!line.empty() && index_key_ends[static_cast<unsigned char>(line.back())]) {
        while (!index_key_ends[static_cast<unsigned char>(line[end])]) {
            end++;
        }
    } else {
        while (end < line.size() && !index_key_ends[static_cast<unsigned char>(line[end])]) {
            end++;
        }
    }
    std::string_view key = line.substr(0, end);
    while (end < line.size() && !ends_index_key(line[end])) {
        end++;
    }
    return {key, end < line.size() ? line.substr(end + 1) : std::string_view()};
}

std::optional<index_location> parse_location(std::string_view location)
{
    // The form a rebuild writes, a few digits, one space and a file name, at
    // once: -s and -C read every line of the index.
    // At most 18 digits, which no int64 overflows; more go the long way.
    std::size_t digits = 0;
    std::int64_t written = 0;
    while (digits < location.size() && digits < 18 && location[digits] >= '0' &&
           location[digits] <= '9') {
        written = written * 10 + (location[digits] - '0');
        digits++;
    }
    if (digits > 0 && digits + 1 < location.size() && location[digits] == ' ' &&
        !is_location_separator(location[digits + 1])) {
        return index_location{static_cast<off_t>(written), location.substr(digits + 1)};
    }

    std::size_t at = 0;
    while (at < location.size() && is_location_separator(location[at])) {
        at++;
    }
    std::size_t start = at;
    while (at < location.size() && !is_location_separator(location[at])) {
        at++;
    }
    std::intmax_t offset = 0;
    const char *first = location.data() + start;
    const char *last = location.data() + at;
    auto [stop, error] = std::from_chars(first, last, offset);
    // There must be a file name after the offset.
    if (at == start || stop != last || error != std::errc() || at == location.size()) {
        return std::nullopt;
    }
    while (at < location.size() && is_location_separator(location[at])) {
        at++;
    }
    return index_location{static_cast<off_t>(offset), location.substr(at)};
}

std::optional<index_target> resolve(std::string_view location, bool whole)
{
    std::optional<index_location> at;
    if (whole) {
        at = parse_location(location);
    }
    if (!at) {
        return std::nullopt;
    }
    // The recorded name is read to a NUL, as open() would read it.
    const std::string file(at->file);
    std::string storage;
    return index_target{map_file_path(file.c_str(), storage), at->offset,
                        location_start(at->offset)};
}

bool index_can_hold(std::string_view file)
{
    return !file.empty() && !is_location_separator(file[0]) &&
           file.find_first_of(std::string_view("\n\0", 2)) == std::string_view::npos;
}
