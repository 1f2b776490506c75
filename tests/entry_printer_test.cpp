#include "lookup/entry_printer.h"

#include "fd_owner.h"

#include "test_util.h"

#include <gtest/gtest.h>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

// A reader of `text` from its start, through a file of its own.
struct map_text {
    explicit map_text(const std::string &text)
    {
        std::FILE *f = std::tmpfile();
        std::fwrite(text.data(), 1, text.size(), f);
        std::fflush(f);
        fd.reset(dup(fileno(f)));
        std::fclose(f);
        reader.emplace(fd.get(), line_max, true);
    }
    fd_owner fd;
    std::optional<line_reader> reader;
};

std::string print(const std::string &map, bool raw)
{
    map_text text(map);
    entry_printer printer;
    captured c = capture([&] { printer.print(*text.reader, raw); });
    EXPECT_EQ(c.err, "");
    return c.out;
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
    // The next file of a stream begins at its directive, which is none of the
    // entry's; a line that only looks like one is.
    {"entry_ends_at_a_file_directive", "#N\ta\n#S\tSun\n\nfile {u.usa.ca.1}\n#\n#N\tb\n",
     "System name:     a\nSystem type:     Sun\n\n", "#N\ta\n#S\tSun\n\n\n"},
    {"comment_block_closed_before_a_file_directive", "#N\ta\n# just a comment\nfile {b}\n",
     "System name:     a\n\n# just a comment\n\n", "#N\ta\n# just a comment\n\n"},
    {"entry_goes_on_past_what_is_no_directive", "#N\ta\nfile {x} \nfiles {y}\n",
     "System name:     a\nfile {x} \nfiles {y}\n", "#N\ta\nfile {x} \nfiles {y}\n\n"},
    // The longest directive the scan takes, line_max bytes, comes in two
    // pieces; a byte longer, it is none, and its line is printed whole.
    {"entry_ends_at_the_longest_directive",
     "#N\ta\n#S\tSun\nfile {" + std::string(line_max - 8, 'x') + "}\n#S\tother\n",
     "System name:     a\nSystem type:     Sun\n", "#N\ta\n#S\tSun\n\n"},
    {"entry_goes_on_past_a_directive_too_long",
     "#N\ta\nfile {" + std::string(line_max - 7, 'x') + "}\n#S\tother\n",
     "System name:     a\nfile {" + std::string(line_max - 7, 'x') +
         "}\nSystem type:     other\n",
     "#N\ta\nfile {" + std::string(line_max - 7, 'x') + "}\n#S\tother\n\n"},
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

// An entry that leaves standard output inside a line (it ends its file without
// a newline, or its last lines print short of theirs at a NUL) does not run on
// into the next entry, in either mode.
TEST(printer, the_next_entry_starts_a_line_of_its_own)
{
    const struct {
        std::string first;
        bool raw;
        std::string out;
    } cases[] = {
        {"#N\tbeta\n#S\tfirst", false, "System name:     beta\nSystem type:     first\n"},
        {"#N\tbeta\n#S\tfirst", true, "#N\tbeta\n#S\tfirst\n"},
        {std::string("#N\tbeta\nab\0c\n\0d\n", 16), true, "#N\tbeta\nab\n"},
        {std::string("#N\tbeta\nab\0c\n", 13), false, "System name:     beta\nab\n"},
    };
    for (const auto &c : cases) {
        map_text first(c.first);
        map_text second("#N\tbeta\n#S\tsecond\n");
        entry_printer printer;
        captured out = capture([&] {
            printer.print(*first.reader, c.raw);
            printer.print(*second.reader, c.raw);
        });
        EXPECT_EQ(out.out, c.out + (c.raw ? "#N\tbeta\n#S\tsecond\n\n"
                                          : "System name:     beta\nSystem type:     second\n"))
            << c.first;
    }
}

} // namespace
