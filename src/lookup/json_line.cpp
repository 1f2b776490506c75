/*
 * Builds JSON text piece by piece in one string, each call appending and most returning the object
 * so calls chain. A member or element writes its own separating comma first, decided by one flag
 * that all nesting levels share. Keys and string values go through the same escaping, which yields
 * valid UTF-8 from any bytes. The text can be drained in stretches with take() while it grows, and
 * finish() closes the outermost object and ends the line.
 */
#include "lookup/json_line.h"

#include <charconv>

namespace {

// The length of the well-formed UTF-8 sequence at the start of `s`, or 0:
// no overlong forms, no surrogates, nothing past U+10FFFF.
std::size_t utf8_length(std::string_view s)
{
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    const auto continues = [&](std::size_t i, unsigned lo = 0x80, unsigned hi = 0xBF) {
        return i < s.size() && byte(i) >= lo && byte(i) <= hi;
    };
    const unsigned lead = byte(0);
    // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2.
    if (lead >= 0xC2 && lead <= 0xDF) {
        return continues(1) ? 2 : 0;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        // After E0 a second byte under A0 would be overlong; after ED one over 9F would be a
        // surrogate, as ED A0 80 is U+D800.
        const unsigned lo = lead == 0xE0 ? 0xA0 : 0x80;
        const unsigned hi = lead == 0xED ? 0x9F : 0xBF;
        return continues(1, lo, hi) && continues(2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        const unsigned lo = lead == 0xF0 ? 0x90 : 0x80;
        const unsigned hi = lead == 0xF4 ? 0x8F : 0xBF;
        return continues(1, lo, hi) && continues(2) && continues(3) ? 4 : 0;
    }
    return 0;
}

void append_escape(std::string &out, unsigned code)
{
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\u00";
    out += hex[code >> 4];
    out += hex[code & 0xF];
}

bool is_control(unsigned code)
{
    return code < 0x20 || (code >= 0x7F && code <= 0x9F);
}

void append_number(std::string &out, std::int64_t value)
{
    // The longest value, the lowest 64-bit one, takes 20 characters, so the conversion cannot run
    // out of room.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

} // namespace

void append_json_string(std::string &out, std::string_view bytes)
{
    out += '"';
    std::size_t i = 0;
    while (i < bytes.size()) {
        const unsigned c = static_cast<unsigned char>(bytes[i]);
        if (c < 0x80) {
            switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default:
                if (is_control(c)) {
                    append_escape(out, c);
                } else {
                    out += static_cast<char>(c);
                }
            }
            ++i;
            continue;
        }
        if (const std::size_t n = utf8_length(bytes.substr(i)); n != 0) {
            // U+0080-U+009F, written C2 80 to C2 9F, are controls too.
            const unsigned second = static_cast<unsigned char>(bytes[i + 1]);
            if (c == 0xC2 && second <= 0x9F) {
                append_escape(out, second);
            } else {
                out.append(bytes.substr(i, n));
            }
            i += n;
            continue;
        }
        // A byte that begins no well-formed sequence is taken as the code point of its own value:
        // a lone E9 becomes C3 A9. Only that byte is consumed, so the next is tried as a fresh
        // start.
        if (is_control(c)) {
            append_escape(out, c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
        ++i;
    }
    out += '"';
}

void json_line::comma()
{
    if (!first_) {
        text_ += ',';
    }
    first_ = false;
}

void json_line::member(std::string_view key)
{
    comma();
    append_json_string(text_, key);
    text_ += ':';
}

json_line &json_line::string(std::string_view key, std::string_view value)
{
    member(key);
    append_json_string(text_, value);
    return *this;
}

json_line &json_line::number(std::string_view key, std::int64_t value)
{
    member(key);
    append_number(text_, value);
    return *this;
}

json_line &json_line::null(std::string_view key)
{
    member(key);
    text_ += "null";
    return *this;
}

json_line &json_line::open_array(std::string_view key)
{
    member(key);
    text_ += '[';
    first_ = true;
    return *this;
}

json_line &json_line::open_object(std::string_view key)
{
    member(key);
    text_ += '{';
    first_ = true;
    return *this;
}

json_line &json_line::element(std::string_view value)
{
    comma();
    append_json_string(text_, value);
    return *this;
}

json_line &json_line::element(std::int64_t value)
{
    comma();
    append_number(text_, value);
    return *this;
}

json_line &json_line::open_element_object()
{
    comma();
    text_ += '{';
    first_ = true;
    return *this;
}

// The closed array is itself an item of what holds it, so a comma must follow even when it was
// empty and the flag still set.
json_line &json_line::close_array()
{
    text_ += ']';
    first_ = false;
    return *this;
}

json_line &json_line::close_object()
{
    text_ += '}';
    first_ = false;
    return *this;
}

// What the previous call returned is erased only now, so a view must be used before the object is
// next changed.
std::string_view json_line::take()
{
    text_.erase(0, taken_);
    taken_ = text_.size();
    return text_;
}

// Inner arrays and objects must be closed already: one brace is added here, and a second call
// would add another.
const std::string &json_line::finish()
{
    text_.erase(0, taken_);
    taken_ = 0;
    text_ += "}\n";
    return text_;
}
