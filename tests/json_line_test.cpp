/*
 * Checks the JSON writer by reading its output back with nlohmann::json. A table of byte strings
 * goes through append_json_string, and each result must hold no raw control byte and parse to the
 * expected UTF-8. The json_line tests chain calls that open, fill and close nested values, then
 * compare the finished line with the expected text, or with the same object collected through
 * repeated take calls.
 */
#include "lookup/json_line.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

namespace {

struct string_case {
    const char *name;
    // A std::string built with a length where the bytes include a NUL, since a plain literal would
    // end there: the control_bytes case counts 8 bytes.
    std::string bytes;
    std::string parsed; // what a JSON parser reads back, as UTF-8
};

// Map files of the time hold UTF-8, Latin-1 and stray control bytes side by side.
const string_case string_cases[] = {
    {"ascii", "mcvax\tDAILY", "mcvax\tDAILY"},
    {"quote_and_backslash", "\"a\\b\"", "\"a\\b\""},
    {"utf8_two_three_four_bytes", "Z\xc3\xbcrich \xe2\x82\xac \xf0\x9f\x93\xa1",
     "Z\xc3\xbcrich \xe2\x82\xac \xf0\x9f\x93\xa1"},
    {"latin1_alone", "Z\xfcrich", "Z\xc3\xbcrich"},
    {"latin1_beside_utf8", "\xe9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
    {"lead_byte_at_the_end", "caf\xc3", "caf\xc3\x83"},
    {"overlong_slash", "\xc0\xaf", "\xc3\x80\xc2\xaf"},
    {"surrogate_half", "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xc2\x80"},
    {"past_u10ffff", "\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xc2\x80\xc2\x80"},
    {"control_bytes", std::string("a\0b\x01\x1b\x7f\r\n", 8),
     std::string("a\0b\x01\x1b\x7f\r\n", 8)},
    {"c1_controls_both_ways", "\x85|\xc2\x85", "\xc2\x85|\xc2\x85"},
};

class json_strings : public testing::TestWithParam<string_case> {};

TEST_P(json_strings, parse_back_as_utf8_with_every_control_escaped)
{
    const string_case &c = GetParam();
    std::string text;
    append_json_string(text, c.bytes);
    for (const char ch : text) {
        // Where char is signed, 0xc3 would be negative and fail the range test, so compare it
        // unsigned.
        const auto byte = static_cast<unsigned char>(ch);
        EXPECT_TRUE(byte >= 0x20 && byte != 0x7f) << "raw control byte " << int(byte);
    }
    // U+0085 is a control too, but its UTF-8 bytes c2 and 85 each pass the loop above, so the pair
    // is searched for.
    EXPECT_EQ(text.find("\xc2\x85"), std::string::npos);
    EXPECT_EQ(nlohmann::json::parse(text).get<std::string>(), c.parsed);
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(table, json_strings, testing::ValuesIn(string_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(json_line, nests_arrays_and_objects_in_the_order_added)
{
    json_line line;
    line.string("site", "mcvax")
        .number("line", 57)
        .number("offset", -1)
        .null("date")
        .open_array("lines")
        .element("#N\tmcvax")
        .element("#S\tVAX")
        .close_array()
        .open_array("empty")
        .close_array()
        .open_object("fields")
        .open_array("S")
        .element("VAX")
        .close_array()
        .close_object()
        .open_array("versions")
        .open_element_object()
        .number("entries", 2)
        .close_object()
        .element(3)
        .close_array();
    const std::string &text = line.finish();
    ASSERT_EQ(text.back(), '\n');
    // The first newline is also the last byte, so the object takes exactly one line.
    EXPECT_EQ(text.find('\n'), text.size() - 1);
    // ordered_json keeps keys as read; plain json would sort them and hide a wrong order.
    const auto parsed = nlohmann::ordered_json::parse(text);
    EXPECT_EQ(parsed.dump(),
              R"({"site":"mcvax","line":57,"offset":-1,"date":null,)"
              R"("lines":["#N\tmcvax","#S\tVAX"],"empty":[],"fields":{"S":["VAX"]},)"
              R"("versions":[{"entries":2},3]})");
}

// An object handed out in pieces as it is built is the one built whole,
// whatever was open when each piece was taken.
TEST(json_line, taken_in_pieces_is_the_object_built_whole)
{
    const auto build = [](json_line &line, const std::function<void()> &between) {
        line.string("type", "version");
        between();
        line.open_array("changes");
        between();
        // The second and third rounds need a comma before their object even when the text before
        // it was already taken.
        for (const char *text : {"#N\tmcvax", "\"quoted\"", ""}) {
            line.open_element_object();
            between();
            line.string("text", text).close_object();
            between();
        }
        line.close_array().number("entries", 2);
        between();
        line.open_array("empty");
        between();
        line.close_array();
    };
    json_line whole;
    build(whole, [] {});
    const std::string expected = whole.finish();
    json_line pieces;
    std::string written;
    build(pieces, [&] { written += pieces.take(); });
    written += pieces.take();
    // finish gives only what no take has handed out; repeated text would make the strings differ.
    written += pieces.finish();
    EXPECT_EQ(written, expected);
    // Equality alone would pass if both builds were malformed alike.
    EXPECT_TRUE(nlohmann::json::accept(written)) << written;
}

} // namespace
