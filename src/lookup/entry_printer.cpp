#include "entry_printer.h"

#include "map_line.h"
#include "output.h"

#include <cstdio>
#include <cstring>

namespace {

// Entries end where the builder saw name lines begin only if no line it indexed
// is split into pieces here.
static_assert(map_line_limit < print_piece_size, "an indexed map line must fit one piece");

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
    bool mid_line;

    void put(const char *text, std::size_t length)
    {
        if (length != 0) {
            write_output({text, length});
            mid_line = text[length - 1] != '\n';
        }
    }
    // As fputs writes it: up to a NUL byte.
    void put(const char *text) { put(text, std::strlen(text)); }
    void put(char c) { put(&c, 1); }
};

// "%-16.16s %s" with the label and the value, without the cost of formatting:
// every label is shorter than 16 columns, and a key without one is its own.
void print_field(output &out, const char *label, char key, const char *value)
{
    static const char blanks[] = "                 ";
    std::size_t length = 1;
    if (label != nullptr) {
        length = std::strlen(label);
        out.put(label, length);
    } else if (key != '\0') {
        out.put(key);
    } else {
        length = 0;
    }
    out.put(blanks, 17 - length);
    out.put(value);
}

void print_raw(file_reader &map, output &out, std::span<char> piece)
{
    char *line = piece.data();
    int names = 0;
    bool last_began_with_nul = false;
    while (map.read_piece(line, piece.size()) != 0) {
        if (is_name_line(line) && ++names > 1) {
            break;
        }
        out.put(line);
        last_began_with_nul = line[0] == '\0';
    }
    if (!last_began_with_nul) {
        out.put('\n');
    }
}

// Comment lines before the first text line form a block set off by blank lines;
// later comments are copied as they are.
void print_formatted(file_reader &map, output &out, std::span<char> piece)
{
    char *line = piece.data();
    int names = 0;
    bool block_open = false;
    bool text_seen = false;
    // A lone '#' at the end of the file reads as two bytes, '#' and the NUL; the
    // NUL set at line[2] first makes its value empty instead of stale bytes.
    for (;;) {
        line[2] = '\0';
        if (map.read_piece(line, piece.size()) == 0) {
            break;
        }
        char key = line[1];
        bool text = line[0] != '#';
        bool comment = !text && (key == ' ' || key == '\t' || key == '\n');
        if (comment) {
            if (!block_open && !text_seen) {
                out.put('\n');
                block_open = true;
            }
            out.put(line);
            continue;
        }
        if (block_open) {
            out.put('\n');
            block_open = false;
        }
        if (text) {
            out.put(line);
            text_seen = true;
            continue;
        }
        if (key == 'N' && ++names > 1) {
            return;
        }
        const char *value = line + 2;
        while (*value == ' ' || *value == '\t') {
            value++;
        }
        print_field(out, field_label(key), key, value);
    }
}

} // namespace

bool print_entry(file_reader &map, bool raw, bool mid_line,
                 std::span<char, print_piece_size> piece)
{
    output out{mid_line};
    if (raw) {
        print_raw(map, out, piece);
    } else {
        print_formatted(map, out, piece);
    }
    return out.mid_line;
}
