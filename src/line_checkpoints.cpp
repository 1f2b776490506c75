#include "line_checkpoints.h"

#include "index_line.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>

namespace {

// 1 had no change time, 2 no checksum.
constexpr std::string_view first_line = "sitecard line checkpoints 3\n";

// The last line: the CRC-32 of every byte before it, as zlib and POSIX cksum's
// polynomial gives it. A CRC rather than a hash: it is sure to catch any change
// within 32 bits, such as a digit changed or two swapped.
constexpr std::string_view checksum_prefix = "crc32 ";

constexpr std::array<std::uint32_t, 256> crc_table = [] {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t n = 0; n < 256; n++) {
        std::uint32_t c = n;
        for (int bit = 0; bit < 8; bit++) {
            c = (c & 1) != 0 ? 0xedb88320 ^ (c >> 1) : c >> 1;
        }
        table[n] = c;
    }
    return table;
}();

// The CRC-32 of the bytes before and `text`, from that of the bytes before.
std::uint32_t crc32(std::uint32_t crc, std::string_view text)
{
    crc = ~crc;
    for (unsigned char byte : text) {
        crc = crc_table[(crc ^ byte) & 0xff] ^ (crc >> 8);
    }
    return ~crc;
}

// A 64-bit number takes at most 20 characters, sign included, so the conversion cannot run out of
// room.
template <class number> void append_number(std::string &text, number value, char after)
{
    char digits[24];
    text.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    text += after;
}

// Takes a number off the front of `text`, which must be followed by `after`.
template <class number>
bool take_number(std::string_view &text, number &value, char after, int base = 10)
{
    auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    std::size_t length = static_cast<std::size_t>(stop - text.data());
    if (error != std::errc() || length == 0 || length == text.size() || *stop != after) {
        return false;
    }
    text.remove_prefix(length + 1);
    return true;
}

// "file INODE SIZE SECONDS NANOSECONDS CHANGED CHANGED_NS COUNT LOCATION\n": the
// modification and change times in seconds and nanoseconds.
bool take_file_line(std::string_view line, file_checkpoints &file, std::size_t &count)
{
    if (!line.starts_with("file ")) {
        return false;
    }
    line.remove_prefix(5);
    file_version &v = file.version;
    if (!take_number(line, v.inode, ' ') || !take_number(line, v.size, ' ') ||
        !take_number(line, v.modified, ' ') || !take_number(line, v.modified_ns, ' ') ||
        !take_number(line, v.changed, ' ') || !take_number(line, v.changed_ns, ' ') ||
        !take_number(line, count, ' ') || v.size < 0 || v.modified_ns < 0 ||
        v.modified_ns > 999999999 || v.changed_ns < 0 || v.changed_ns > 999999999) {
        return false;
    }
    // Drops the newline, which the caller has checked is there. What remains is the location,
    // blanks inside it included, which is why it stands last.
    line.remove_suffix(1);
    if (!index_can_hold(line)) {
        return false;
    }
    file.location = line;
    return true;
}

} // namespace

file_version lasting_version(const struct stat &st)
{
    // The text has no field for the device, so it is cleared here and the version rests on the
    // fields that are written.
    file_version version = version_of(st);
    version.device = 0;
    return version;
}

bool written_lately(const struct stat &st)
{
    const file_version version = version_of(st);
    return std::max(version.modified, version.changed) > std::time(nullptr) - 3;
}

std::string format_line_checkpoints(const std::vector<file_checkpoints> &files)
{
    std::string text(first_line);
    for (const file_checkpoints &file : files) {
        text += "file ";
        append_number(text, file.version.inode, ' ');
        append_number(text, file.version.size, ' ');
        append_number(text, file.version.modified, ' ');
        append_number(text, file.version.modified_ns, ' ');
        append_number(text, file.version.changed, ' ');
        append_number(text, file.version.changed_ns, ' ');
        append_number(text, file.checkpoints.size(), ' ');
        text.append(file.location).append("\n");
        for (auto [position, lines] : file.checkpoints) {
            append_number(text, position, ' ');
            append_number(text, lines, '\n');
        }
    }
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08x", static_cast<unsigned>(crc32(0, text)));
    return text.append(checksum_prefix).append(digits, 8).append("\n");
}

// Read in pieces of a line at most: a line a rebuild writes is shorter (its
// location fits a path), and a longer one is damage, found there.
std::optional<std::vector<file_checkpoints>> read_line_checkpoints(line_reader &reader)
{
    std::string_view line = reader.next();
    if (line != first_line) {
        return std::nullopt;
    }
    std::uint32_t crc = crc32(0, line);
    std::vector<file_checkpoints> files;
    while (!(line = reader.next()).empty() && !line.starts_with(checksum_prefix)) {
        crc = crc32(crc, line);
        std::size_t count = 0;
        if (line.back() != '\n' || !take_file_line(line, files.emplace_back(), count)) {
            return std::nullopt;
        }
        file_checkpoints &file = files.back();
        // Each checkpoint past the one before it by at least as many bytes as
        // lines, every line having its newline, and within the file.
        off_t last_position = 0;
        off_t last_lines = 0;
        for (; count > 0; count--) {
            line = reader.next();
            crc = crc32(crc, line);
            off_t position = 0;
            off_t lines = 0;
            if (line.empty() || line.back() != '\n' || !take_number(line, position, ' ') ||
                !take_number(line, lines, '\n') || lines <= last_lines ||
                position - last_position < lines - last_lines || position > file.version.size) {
                return std::nullopt;
            }
            file.checkpoints.emplace_back(position, lines);
            last_position = position;
            last_lines = lines;
        }
    }
    // Eight hexadecimal digits and the end of the file; no checksum, the file
    // was cut short.
    std::uint32_t recorded = 0;
    line.remove_prefix(std::min(line.size(), checksum_prefix.size()));
    if (line.size() != 9 || !take_number(line, recorded, '\n', 16) || recorded != crc ||
        !reader.next().empty() || reader.failed()) {
        return std::nullopt;
    }
    return files;
}
