#include "lookup/entry_printer.h"

#include "ascii.h"
#include "lookup/json_line.h"
#include "map_line.h"
#include "output.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

// Entries end where the builder saw name lines begin only if no line it indexed
// is split into pieces here.
static_assert(map_line_limit <= print_piece, "an indexed map line must fit one piece");

const char *field_label(char key)
{
    switch (key) {
    case 'C': return "Contact person:";
    case 'E': return "Email Address:";
    case 'F': return "Arpa forwarder:";
    case 'L': return "Long/Lat:";
    case 'N': return "System name:";
    case 'O': return "Organization:";
    case 'P': return "Postal Address:";
    case 'R': return "Remarks:";
    case 'S': return "System type:";
    case 'T': return "Telephone:";
    case 'U': return "News links:";
    case 'W': return "Author & date:";
    default: return nullptr;
    }
}

// Standard output, and whether its last byte was no newline.
struct output {
    bool &mid_line;

    void put(std::string_view text)
    {
        if (!text.empty()) {
            write_output(text);
            mid_line = text.back() != '\n';
        }
    }
    // As fputs writes a line: up to a NUL byte.
    void put_line(std::string_view line) { put(line.substr(0, line.find('\0'))); }
};

// What follows a field line's '#' and key, the blanks after the key aside.
std::string_view field_value(std::string_view line)
{
    std::string_view value = line.size() > 2 ? line.substr(2) : std::string_view();
    while (!value.empty() && is_blank(value[0])) {
        value.remove_prefix(1);
    }
    return value;
}

// "%-16.16s %s" with the label and the value, without the cost of formatting:
// every label is shorter than 16 columns, and a key without one is its own.
void print_field(output &out, const char *label, char key, std::string_view value)
{
    static constexpr std::string_view blanks = "                 ";
    std::size_t length = 1;
    if (label != nullptr) {
        std::string_view text(label);
        length = text.size();
        out.put(text);
    } else if (key != '\0') {
        out.put({&key, 1});
    } else {
        length = 0;
    }
    out.put(blanks.substr(0, 17 - length));
    out.put_line(value);
}

void print_raw(line_reader &map, output &out)
{
    bool last_began_with_nul = false;
    for_each_entry_piece(map, [&](std::string_view line) {
        out.put_line(line);
        last_began_with_nul = line[0] == '\0';
    });
    if (!last_began_with_nul) {
        out.put("\n");
    }
}

// Comment lines before the first text line form a block set off by blank lines;
// later comments are copied as they are.
//
// Kept as it is on purpose: here any field line of key 'N' after the first
// ends the entry, "#Nx" included, which raw printing and the builder do not
// take for a name line. A file directive ends it in both modes.
void print_formatted(line_reader &map, output &out)
{
    int names = 0;
    bool block_open = false;
    bool text_seen = false;
    for (entry_piece piece; !(piece = next_entry_piece(map)).text.empty();) {
        std::string_view line = piece.text;
        // A lone '#' at the end of the file has the NUL key and an empty value.
        char key = line.size() > 1 ? line[1] : '\0';
        bool text = line[0] != '#';
        bool comment = !text && (is_blank(key) || key == '\n');
        if (comment) {
            if (!block_open && !text_seen) {
                out.put("\n");
                block_open = true;
            }
            out.put_line(line);
            continue;
        }
        if (block_open) {
            out.put("\n");
            block_open = false;
        }
        // After the block is closed, as before the next name line.
        if (names > 0 && piece.directive) {
            return;
        }
        if (text) {
            out.put_line(line);
            text_seen = true;
            continue;
        }
        if (key == 'N' && ++names > 1) {
            return;
        }
        print_field(out, field_label(key), key, field_value(line));
    }
}

} // namespace

entry_piece next_entry_piece(line_reader &map)
{
    std::string_view ahead = map.peek();
    entry_piece piece{ahead.substr(0, print_piece), is_file_directive(ahead)};
    map.skip(piece.text.size());
    return piece;
}

void entry_printer::start_line()
{
    if (mid_line_) {
        write_output('\n');
        mid_line_ = false;
    }
}

void entry_printer::print(line_reader &map, bool raw)
{
    start_line();
    output out{mid_line_};
    if (raw) {
        print_raw(map, out);
    } else {
        print_formatted(map, out);
    }
}

std::vector<std::string> entry_lines(line_reader &map)
{
    std::vector<std::string> lines;
    bool open = false; // the last line goes on in the next piece
    for_each_entry_piece(map, [&](std::string_view piece) {
        if (!open) {
            lines.emplace_back();
        }
        lines.back().append(piece);
        open = piece.size() == print_piece && piece.back() != '\n';
    });
    for (std::string &line : lines) {
        if (!line.empty() && line.back() == '\n') {
            line.pop_back();
        }
    }
    return lines;
}

void append_entry_json(json_line &object, const std::vector<std::string> &lines)
{
    object.open_array("lines");
    // The keys in the order of their first lines, each with its values.
    std::vector<std::pair<char, std::vector<std::string_view>>> fields;
    for (const std::string &line : lines) {
        object.element(line);
        // As formatted printing reads them: a '#', a key that is no blank, the
        // value after the blanks that follow it.
        if (line.size() < 2 || line[0] != '#' || is_blank(line[1])) {
            continue;
        }
        const std::string_view value = field_value(line);
        auto field = std::find_if(fields.begin(), fields.end(),
                                  [&](const auto &f) { return f.first == line[1]; });
        if (field == fields.end()) {
            field = fields.insert(fields.end(), {line[1], {}});
        }
        field->second.push_back(value);
    }
    object.close_array().open_object("fields");
    for (const auto &[key, values] : fields) {
        object.open_array({&key, 1});
        for (std::string_view value : values) {
            object.element(value);
        }
        object.close_array();
    }
    object.close_object();
}
