#include "entry_printer.h"

#include "test_util.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <vector>

namespace {

// Prints the entry told that standard output stands at the start of a line, then
// inside one: the output is the same, and what the printer says of the line it
// leaves standard output in is what it wrote, or for nothing written what it was
// told.
std::string print(const std::string &map, bool raw)
{
    std::FILE *f = std::tmpfile();
    std::fwrite(map.data(), 1, map.size(), f);
    std::fflush(f);
    // A small buffer, so that entries run across several reads.
    char buffer[7];
    file_reader reader(dup(fileno(f)), buffer);
    std::fclose(f);
    std::vector<char> piece(print_piece_size);
    std::span<char, print_piece_size> pieces(piece.data(), piece.size());
    std::string out[2];
    for (bool mid_line : {false, true}) {
        reader.seek(0);
        bool left_mid_line = !mid_line;
        captured c =
            capture([&] { left_mid_line = print_entry(reader, raw, mid_line, pieces); });
        EXPECT_EQ(c.err, "");
        EXPECT_EQ(left_mid_line, c.out.empty() ? mid_line : c.out.back() != '\n') << c.out;
        out[mid_line] = c.out;
    }
    EXPECT_EQ(out[0], out[1]);
    return out[0];
}

const std::string worked_example = "#N\talpha\n"
                                   "#S\tVAX; 4.3BSD\n"
                                   "#O\tExample Org\n"
                                   "#\n"
                                   "# remark\n"
                                   "alpha\tbeta(DAILY)\n"
                                   "\n"
                                   "#N\tbeta\n"
                                   "#S\tSun\n";

struct printer_case {
    const char *name;
    std::string map;
    std::string formatted;
    std::string raw;
};

// Each case gives the map text from the entry's position on, and what each mode
// writes for it.
const printer_case printer_cases[] = {
    {"worked_example", worked_example,
     "System name:     alpha\n"
     "System type:     VAX; 4.3BSD\n"
     "Organization:    Example Org\n"
     "\n#\n# remark\n"
     "\nalpha\tbeta(DAILY)\n"
     "\n",
     "#N\talpha\n#S\tVAX; 4.3BSD\n#O\tExample Org\n#\n# remark\nalpha\tbeta(DAILY)\n\n\n"},
    {"entry_runs_to_end_of_file", "#N\tz\nz\ta\n", "System name:     z\nz\ta\n",
     "#N\tz\nz\ta\n\n"},
    {"middle_of_entry_prints_rest_and_next_entry",
     "#S\tSun\nx\ty\n#N\tb\n#T\t555\n#N\tc\n#S\tnot printed\n",
     "System type:     Sun\nx\ty\nSystem name:     b\nTelephone:       555\n",
     "#S\tSun\nx\ty\n#N\tb\n#T\t555\n\n"},
    {"comment_block_closed_before_next_name_line", "#N\ta\n# just a comment\n#N\tb\n",
     "System name:     a\n\n# just a comment\n\n", "#N\ta\n# just a comment\n\n"},
    {"name_line_without_blank", "#N\ta\n#Nx\nmore\n", "System name:     a\n",
     "#N\ta\n#Nx\nmore\n\n"},
    {"first_name_line_without_blank_counts_in_formatted_mode", "#Nfirst\n#N\tsecond\n",
     "System name:     first\n", "#Nfirst\n#N\tsecond\n\n"},
    {"keys_without_label", "#N\ta\n#X\tx value\n#z\tz value\n",
     "System name:     a\nX                x value\nz                z value\n",
     "#N\ta\n#X\tx value\n#z\tz value\n\n"},
    {"every_label", "#C c\n#E e\n#F f\n#L l\n#O o\n#P p\n#R r\n#S s\n#T t\n#U u\n#W w\n",
     "Contact person:  c\nEmail Address:   e\nArpa forwarder:  f\nLong/Lat:        l\n"
     "Organization:    o\nPostal Address:  p\nRemarks:         r\nSystem type:     s\n"
     "Telephone:       t\nNews links:      u\nAuthor & date:   w\n",
     "#C c\n#E e\n#F f\n#L l\n#O o\n#P p\n#R r\n#S s\n#T t\n#U u\n#W w\n\n"},
    {"comments_after_text_get_no_blank_lines", "#N\ta\na\tb\n# late\n#\na\tc\n",
     "System name:     a\na\tb\n# late\n#\na\tc\n", "#N\ta\na\tb\n# late\n#\na\tc\n\n"},
    {"field_after_comment_block", "#N\ta\n#\tnote\n#S\tSun\n",
     "System name:     a\n\n#\tnote\n\nSystem type:     Sun\n", "#N\ta\n#\tnote\n#S\tSun\n\n"},
    {"value_blanks_skipped_and_line_end_kept", "#S \t VAX \r\n#O\n",
     "System type:     VAX \r\nOrganization:    \n", "#S \t VAX \r\n#O\n\n"},
    {"last_line_without_newline", "#N\tz\n#S\tlast",
     "System name:     z\nSystem type:     last", "#N\tz\n#S\tlast\n"},
    {"nul_inside_the_last_line", std::string("#N\tz\nx\0y\n", 9), "System name:     z\nx",
     "#N\tz\nx\n"},
    {"offset_past_end_of_file", "", "", "\n"},
    {"lone_hash_at_end_of_file", "#N\ta\n#", "System name:     a\n                 ",
     "#N\ta\n#\n"},
    {"nul_key_keeps_value_after_it", std::string("#\0value\n", 8), "                 value\n",
     "#\n"},
    {"line_beginning_with_nul_is_written_as_nothing", std::string("#N\ta\n\0tail\n", 11),
     "System name:     a\n", "#N\ta\n"},
    // A line longer than the read buffer arrives in pieces, each handled as a line:
    // the second piece here is a field line of its own.
    {"long_line_in_pieces", "# " + std::string(8189, 'c') + "#R tail\n",
     "\n# " + std::string(8189, 'c') + "\nRemarks:         tail\n",
     "# " + std::string(8189, 'c') + "#R tail\n\n"},
};

void PrintTo(const printer_case &c, std::ostream *os)
{
    *os << c.name;
}

class printer_test : public testing::TestWithParam<printer_case> {};

TEST_P(printer_test, formatted)
{
    EXPECT_EQ(print(GetParam().map, false), GetParam().formatted);
}

TEST_P(printer_test, raw)
{
    EXPECT_EQ(print(GetParam().map, true), GetParam().raw);
}

INSTANTIATE_TEST_SUITE_P(cases, printer_test, testing::ValuesIn(printer_cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
