// JSON Lines for scripts: one object a line, built in a string and written
// whole. Map files hold any bytes, so every string is made valid UTF-8 here.
#ifndef SITECARD_JSON_LINE_H
#define SITECARD_JSON_LINE_H

#include <cstdint>
#include <string>
#include <string_view>

// Appends `bytes` to `out` as a JSON string: valid UTF-8 as it stands, any
// other byte read as Latin-1, control characters and DEL escaped.
void append_json_string(std::string &out, std::string_view bytes);

// One object, its members in the order added. Arrays and objects nest through
// open_array/open_object and close.
class json_line {
  public:
    json_line() { text_ = "{"; }

    json_line &string(std::string_view key, std::string_view value);
    json_line &number(std::string_view key, std::int64_t value);
    json_line &null(std::string_view key);
    json_line &open_array(std::string_view key);
    json_line &open_object(std::string_view key);
    // A value of the open array.
    json_line &element(std::string_view value);
    json_line &element(std::int64_t value);
    json_line &open_element_object();
    json_line &close_array();
    json_line &close_object();

    // The text added since the last take, to be written out while the object
    // goes on open: a large one need not be held whole. Valid until the
    // builder is next used.
    std::string_view take();
    // The object (since the last take) through its closing brace and
    // newline; the builder is spent.
    const std::string &finish();

  private:
    void member(std::string_view key);
    void comma();

    std::string text_;
    std::size_t taken_ = 0; // the start of text_ already handed out
    bool first_ = true;     // nothing yet in the innermost object or array
};

#endif
