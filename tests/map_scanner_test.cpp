// The map scanner in-process: which lines are directives and name lines, and the
// offsets and names written for them.
#include "rebuild/map_scanner.h"

#include "index_line.h"
#include "location.h"
#include "test_util.h"

#include <algorithm>
#include <cstdint>
#include <gtest/gtest.h>
#include <limits>

namespace {

const std::string maps(maps_dir);

struct scanned {
    std::string lines; // index lines, in the order written
    std::string err;
    bool failed;
    std::string links; // link lines, in the order written
};

// What a scan hands over, kept.
struct collected final : scan_output {
    std::string lines;
    std::string links;
    std::string messages;
    void index_line(std::string_view key, std::string_view location) override
    {
        lines.append(key).append(location);
    }
    void link_line(std::string_view key, std::string_view location) override
    {
        links.append(key).append(location);
    }
    void message(std::string_view line) override { messages.append(line); }
};

scanned scan_file(std::FILE *input, const std::string &file_name, const char *path = nullptr,
                  directives directive_lines = directives::followed)
{
    collected output;
    scan_result result;
    captured c = capture([&] {
        result =
            scan_map_stream({fileno(input), "input", file_name, path, directive_lines}, output);
    });
    EXPECT_EQ(c.exit_status, -1) << "the scanner leaves ending the run to its caller";
    EXPECT_EQ(c.out + c.err, "") << "the scanner reports through its output";
    std::size_t count = 0;
    for (char ch : output.lines) {
        count += ch == '\n';
    }
    EXPECT_EQ(result.lines, count) << "the count returned is the lines written";
    return {output.lines, output.messages, result.failed, output.links};
}

scanned scan(const std::string &map, const std::string &file_name = "m")
{
    std::FILE *input = std::tmpfile();
    std::fwrite(map.data(), 1, map.size(), input);
    std::rewind(input);
    scanned result = scan_file(input, file_name);
    std::fclose(input);
    return result;
}

// The text after a key, as one location_text gives it for place after place:
// every digit count, either sign, and a file name changing to one as long.
TEST(location_text, offsets_and_files_one_after_another)
{
    const struct {
        off_t offset;
        std::string file;
        std::string text;
    } cases[] = {
        {0, "m", "\t0 m\n"},
        {9, "m", "\t9 m\n"},
        {10, "m", "\t10 m\n"},
        {99, "m", "\t99 m\n"},
        {100, "m", "\t100 m\n"},
        {12345, "u.usa.ca.1", "\t12345 u.usa.ca.1\n"},
        {5, "u.usa.ca.2", "\t5 u.usa.ca.2\n"},
        {1000000, "u.usa.ca.2", "\t1000000 u.usa.ca.2\n"},
        {3000000000, "d", "\t3000000000 d\n"},
        {std::numeric_limits<std::int64_t>::max(), "d", "\t9223372036854775807 d\n"},
        {-1, "d", "\t-1 d\n"},
        {std::numeric_limits<std::int64_t>::min(), "d", "\t-9223372036854775808 d\n"},
        {7, "u.a.with a longer name", "\t7 u.a.with a longer name\n"},
        {7, "m", "\t7 m\n"},
    };
    location_text text;
    for (const auto &c : cases) {
        EXPECT_EQ(text.at(c.offset, c.file), c.text) << c.offset << " " << c.file;
    }
}

struct directive_case {
    std::string line;
    const char *named; // the location recorded after it, or null for no directive
};

TEST(scanner, file_directive_grammar)
{
    const directive_case cases[] = {
        {"file {u.usa.ca.1}\n", "u.usa.ca.1"},
        {"file{u.usa.ca.1}\n", "u.usa.ca.1"},
        {"file { u.usa.ca.1 }\n", "u.usa.ca.1"},
        {"file\t{\tu.usa.ca.1\t}\n", "u.usa.ca.1"},
        {"file {" + maps + "/u.usa.ca.1}\n", "u.usa.ca.1"},
        {"file {sub/u.x}\n", "sub/u.x"},
        {"file {u.usa.ca.1} \n", nullptr},
        {"file {u.aus.1} # Mon Nov 23 1992\n", nullptr},
        {"file {a b}\n", nullptr},
        {"file {abc\n", nullptr},
        {"file {\n", nullptr},
        {"file u.usa.ca.1\n", nullptr},
        {"files {x}\n", nullptr},
        {"File {x}\n", nullptr},
        {"file\n", nullptr},
    };
    for (const directive_case &c : cases) {
        // The name line after it tells where the scanner thinks it is.
        scanned r = scan("#N\tbefore\n" + c.line + "#N\tafter\n");
        std::string after = c.named != nullptr
                                ? "after\t0 " + std::string(c.named) + "\n"
                                : "after\t" + std::to_string(10 + c.line.size()) + " m\n";
        EXPECT_EQ(r.lines, "before\t0 m\n" + after) << c.line;
        EXPECT_FALSE(r.failed);
    }
}

struct scan_case {
    const char *name;
    std::string map;
    std::string lines;
};

void PrintTo(const scan_case &c, std::ostream *os)
{
    *os << c.name;
}

const scan_case scan_cases[] = {
    {"names_separated_by_commas_and_blanks", "#N a, b c\n", "a\t0 m\nb\t0 m\nc\t0 m\n"},
    {"trailing_separators", "#N\t a,,\t,b ,\n", "a\t0 m\nb\t0 m\n"},
    {"offsets_count_every_line_before", "# c\n\n#N\ta\nx\ty\n#N\tb\n", "a\t5 m\nb\t14 m\n"},
    {"not_name_lines_still_count", "#N\n#Nalpha\n#NAVSEA = {x}\n#N\tz\n", "z\t25 m\n"},
    {"name_line_without_newline_at_end", "#N\ta\n#N\tb, c", "a\t0 m\nb\t5 m\nc\t5 m\n"},
    {"offsets_restart_after_directive", "#N\ta\nfile {f2}\n#N\tb\n#N\tc\n",
     "a\t0 m\nb\t0 f2\nc\t5 f2\n"},
    {"directive_after_directive", "file {f2}\n#N\ta\nfile {f3}\n#N\tb\n", "a\t0 f2\nb\t0 f3\n"},
    {"nul_bytes_count_toward_offsets", std::string("#N\ta\nx\0y\n#N\tb\n", 14),
     "a\t0 m\nb\t9 m\n"},
    {"nul_byte_ends_the_names", std::string("#N\ta b\0c d\n#N\te\n", 16),
     "a\t0 m\nb\t0 m\ne\t11 m\n"},
    {"carriage_return_ends_the_name", "#N\ta\r\n", "a\t0 m\n"},
    {"colon_separates_names", "#N\tgw: gw0\n", "gw\t0 m\ngw0\t0 m\n"},
    // A directive naming the current file is one of its lines.
    {"directive_naming_the_current_file", "#N\ta\nfile {m}\n#N\tb\n", "a\t0 m\nb\t14 m\n"},
    {"repeated_directive", "file {f2}\n#N\ta\nfile {f2}\n#N\tb\n", "a\t0 f2\nb\t15 f2\n"},
    {"repeated_directive_by_full_path", "file {f2}\n#N\ta\nfile {" + maps + "/f2}\n#N\tb\n",
     "a\t0 f2\nb\t" + std::to_string(15 + maps.size() + 1) + " f2\n"},
    {"names_cut_at_512", "#N\t" + std::string(600, 'n') + " short\n",
     std::string(512, 'n') + "\t0 m\nshort\t0 m\n"},
    {"long_location_written_whole", "file {" + std::string(600, 'f') + "}\n#N\ta\n",
     "a\t0 " + std::string(600, 'f') + "\n"},
};

class scan_test : public testing::TestWithParam<scan_case> {};

TEST_P(scan_test, index_lines)
{
    scanned r = scan(GetParam().map);
    EXPECT_EQ(r.lines, GetParam().lines);
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(r.failed);
}

INSTANTIATE_TEST_SUITE_P(cases, scan_test, testing::ValuesIn(scan_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Lines of 8190 characters or more, newline included, end the run, unless they
// are file directives; a name line's index lines are written first.
TEST(scanner, line_length_limit)
{
    auto line_of = [](const std::string &head, std::size_t length, char fill) {
        return head + std::string(length - head.size() - 1, fill) + "\n";
    };
    scanned r = scan(line_of("#", 8189, 'x') + "#N\ta\n");
    EXPECT_FALSE(r.failed);
    EXPECT_EQ(r.lines, "a\t8189 m\n");

    for (std::size_t length : {8190, 8191, 8192, 8193, 20000}) {
        r = scan("#N\tfirst\n" + line_of("#N\tlong", length, ' ') + "#N\tnever\n");
        EXPECT_TRUE(r.failed) << length;
        EXPECT_EQ(r.err, "sitecard: m has a line >= 8190 chars\n") << length;
        EXPECT_EQ(r.lines, "first\t0 m\nlong\t9 m\n") << length;
    }

    for (std::size_t length : {8190, 8191, 8192}) {
        std::string name(length - 8, 'd');
        r = scan("file {" + name + "}\n#N\ta\n");
        EXPECT_FALSE(r.failed) << length;
        EXPECT_EQ(r.lines, "a\t0 " + name + "\n") << length;
    }
    r = scan("file {" + std::string(8193 - 8, 'd') + "}\n#N\ta\n");
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.err, "sitecard: m has a line >= 8190 chars\n");
}

// A directive naming the file being read keeps offsets as byte positions in that
// file, also after a directive that named another file.
TEST(scanner, directive_naming_the_file_being_read)
{
    // Below the maps directory, which every test shares: a directory of its own.
    scratch_dir in_maps(maps + "/t.");
    std::string own = in_maps.path().substr(maps.size() + 1) + "/self.map";
    std::string map = "# header\nfile {" + own + "}\n#N\ta\nfile {elsewhere}\n#N\tb\nfile {" +
                      maps + "/" + own + "}\n#N\tc\n";
    write_file(maps + "/" + own, map);
    std::size_t a = map.find("#N\ta");
    std::size_t c = map.find("#N\tc");

    std::FILE *input = std::fopen((maps + "/" + own).c_str(), "r");
    scanned r = scan_file(input, own);
    std::fclose(input);
    EXPECT_EQ(r.lines, "a\t" + std::to_string(a) + " " + own + "\nb\t0 elsewhere\nc\t" +
                           std::to_string(c) + " " + own + "\n");

    // The same text arriving through another file is a stream: offsets restart.
    r = scan(map, "[stdin]");
    EXPECT_EQ(r.lines, "a\t0 " + own + "\nb\t0 elsewhere\nc\t0 " + own + "\n");
}

// A copy of the maps outside the maps directory: a directive naming the file by
// its name in its own directory, or by its absolute path, is one of its lines, and
// its lines keep the name the operand was recorded by.
TEST(scanner, directive_naming_the_operand_in_its_own_directory)
{
    scratch_dir dir;
    std::string map = "file{u.copy}\n#N\ta\nfile {elsewhere}\n#N\tb\nfile\t{" + dir / "u.copy" +
                      "}\n#N\tc\nfile { ./u.copy }\n#N\td\n";
    write_file(dir / "u.copy", map);
    write_file(dir / "u.other", "");
    auto at = [&](const char *line) { return std::to_string(map.find(line)); };
    const std::string recorded = dir / "u.copy";
    for (const std::string &operand : {dir / "u.copy", dir.path() + "//u.copy"}) {
        std::FILE *input = std::fopen(operand.c_str(), "r");
        scanned r = scan_file(input, recorded, operand.c_str());
        std::fclose(input);
        EXPECT_EQ(r.lines, "a\t" + at("#N\ta") + " " + recorded + "\nb\t0 elsewhere\nc\t" +
                               at("#N\tc") + " " + recorded + "\nd\t" + at("#N\td") + " " +
                               recorded + "\n")
            << operand;
        EXPECT_EQ(r.err, "");
    }
    // A refused directive that the file's own name follows is not reported
    // when a line too long ends the run: nothing was dropped.
    write_file(dir / "u.copy", "file {/x}\nfile {u.copy}\n#" + std::string(9000, 'x') + "\n");
    std::FILE *refused = std::fopen(recorded.c_str(), "r");
    scanned failed = scan_file(refused, recorded, recorded.c_str());
    std::fclose(refused);
    EXPECT_TRUE(failed.failed);
    EXPECT_EQ(failed.err, "sitecard: " + recorded + " has a line >= 8190 chars\n");
    // Another file of that directory is another file: the stream moves on to it.
    std::FILE *input = std::fopen(recorded.c_str(), "r");
    write_file(dir / "u.copy", "file {u.other}\n#N\ta\n");
    scanned r = scan_file(input, recorded, recorded.c_str());
    std::fclose(input);
    EXPECT_EQ(r.lines, "a\t0 u.other\n");
}

// Lookups skip white space before a file name: a directive name that begins with
// it would make them open another file, so it is refused like one leading out;
// so are an empty name, which names the maps directory, and one that open()
// would cut at a NUL byte.
TEST(scanner, directive_names_lookups_cannot_read_back)
{
    for (const std::string &name :
         {std::string("\vfoo"), std::string("\ffoo"), std::string("\rfoo"), std::string(),
          std::string("."), std::string("sub/"), std::string("sub/."), std::string("m\0x", 3),
          std::string("u.ok\0", 5)}) {
        scanned r = scan("file {" + name + "}\n#N\tevil\nfile {u.ok}\n#N\tgood\n");
        EXPECT_EQ(r.lines, "good\t0 u.ok\n");
        // The message shows the name as far as a C string holds it.
        EXPECT_EQ(r.err, "sitecard: file directive name cannot stand in the index: " +
                             name.substr(0, name.find('\0')) + "\n");
        EXPECT_FALSE(r.failed);
    }
}

} // namespace

namespace {

// Directives that would send lookups outside the maps directory are refused:
// reported, and the lines under them give no index lines, up to the next
// directive that is accepted. Lines are still counted.
TEST(scanner, directives_outside_the_maps_directory)
{
    const struct {
        std::string map;
        std::string lines;
        std::string err;
    } cases[] = {
        {"file {/etc/passwd}\n#N\tevil\n", "",
         "sitecard: file directive outside the maps directory: /etc/passwd\n"},
        {"file {../../etc/passwd}\n#N\tevil\n", "",
         "sitecard: file directive outside the maps directory: ../../etc/passwd\n"},
        {"file {" + maps + "/../x}\n#N\tevil\n", "",
         "sitecard: file directive outside the maps directory: " + maps + "/../x\n"},
        {"file {" + maps + "X/y}\n#N\tevil\n", "",
         "sitecard: file directive outside the maps directory: " + maps + "X/y\n"},
        // A repeat of the refused name is a line of that file; a good one recovers.
        {"file {/x}\n#N\tevil\nfile {/x}\n#N\tevil2\nfile {u.ok}\n#N\tgood\n", "good\t0 u.ok\n",
         "sitecard: file directive outside the maps directory: /x\n"},
        // Reported only where a name line is dropped: real maps end with
        // "file {}" and nothing after it.
        {"#N\ta\nfile {}\n# the end\n", "a\t0 m\n", ""},
        {"file {/x}\n#S\tno names\n\nfile {u.ok}\n#N\tgood\n", "good\t0 u.ok\n", ""},
    };
    for (const auto &c : cases) {
        scanned r = scan(c.map);
        EXPECT_EQ(r.lines, c.lines) << c.map;
        EXPECT_EQ(r.err, c.err) << c.map;
        EXPECT_FALSE(r.failed) << c.map;
    }
    // An over-long line under a refused directive still ends the run, naming it.
    scanned r = scan("file {/x}\n#" + std::string(9000, 'x') + "\n");
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.err, "sitecard: file directive outside the maps directory: /x\n"
                     "sitecard: /x has a line >= 8190 chars\n");
}

// The 1992 files carry their own "file {NAME}" lines; as a stream, each also
// introduced by one, their offsets must still be byte positions in the files.
TEST(scanner, stream_of_files_with_their_own_directives)
{
    std::string one = "# u.a\nfile {u.a}\n#N\ta1\nx\n#N\ta2\n";
    std::string two = "#N\tb1\nfile {u.b}\n#N\tb2\n";
    scanned r = scan("file {u.a}\n" + one + "file {u.b}\n" + two, "[stdin]");
    EXPECT_EQ(r.lines, "a1\t" + std::to_string(one.find("#N\ta1")) + " u.a\na2\t" +
                           std::to_string(one.find("#N\ta2")) + " u.a\nb1\t0 u.b\nb2\t" +
                           std::to_string(two.find("#N\tb2")) + " u.b\n");
}

// Each statement gives a line per naming, at the offset of its first
// line in the file a directive names; a directive and a keyword statement name
// nobody, comments and name lines end a statement.
TEST(scanner, link_lines_of_a_stream)
{
    std::string one = "#N\talpha\n#S\tx\nalpha\tbeta(DAILY), gamma\n\tdelta, beta\n#\n";
    std::string two = "# c\nbeta\t= alpha.dom\nNET = {alpha, beta}(LOCAL)\ndead {alpha}\n"
                      "x\ty\n\t# z\n#N\tq\n\tw\n";
    scanned r = scan("file {u.one}\n" + one + "file {u.two}\n" + two, "[stdin]");
    auto at = [](const std::string &file, const char *text) {
        return std::to_string(file.find(text));
    };
    std::string a = at(one, "alpha\t"), b = at(two, "beta\t"), n = at(two, "NET"),
                x = at(two, "x\t");
    EXPECT_EQ(r.links, "beta\t" + a + " u.one\ngamma\t" + a + " u.one\ndelta\t" + a +
                           " u.one\nbeta\t" + a + " u.one\nalpha.dom\t" + b +
                           " u.two\nalpha\t" + n + " u.two\nbeta\t" + n + " u.two\ny\t" + x +
                           " u.two\n");
    EXPECT_EQ(r.err, "");
    // Under a refused directive no statement gives lines; the first that would
    // reports the refusal.
    r = scan("file {/x}\ndead {a}\na\tb\nc\td\nfile {u.ok}\ne\tf\n#N\tg\n");
    EXPECT_EQ(r.links, "f\t0 u.ok\n");
    EXPECT_EQ(r.err, "sitecard: file directive outside the maps directory: /x\n");
    // A name the index would cut at the ':' is reported, not indexed.
    r = scan("#N\ta\na\tb:c, d\n");
    EXPECT_EQ(r.links, "d\t5 m\n");
    EXPECT_EQ(r.err, "sitecard: m: a name holding ':' cannot stand in the index: b:c\n");
}

// Every naming gives a line, repeats included, in the statement's order: lookups
// use a place once, so nothing is dropped on the way.
TEST(scanner, every_naming_gives_a_line)
{
    const struct {
        std::string map;
        std::string links;
        std::string err;
    } cases[] = {
        {"a\tb(DAILY), c, b(WEEKLY)\n", "b\t0 m\nc\t0 m\nb\t0 m\n", ""},
        {"a\tb,\n\tb, b\n", "b\t0 m\nb\t0 m\nb\t0 m\n", ""},
        {"N = {a, b, a}(LOCAL)\n", "a\t0 m\nb\t0 m\na\t0 m\n", ""},
        {"a\t= b, b\nc\tb, a\n", "b\t0 m\nb\t0 m\nb\t9 m\na\t9 m\n", ""},
        {"a\tb:c, d, b:c\n", "d\t0 m\n",
         "sitecard: m: a name holding ':' cannot stand in the index: b:c\n"
         "sitecard: m: a name holding ':' cannot stand in the index: b:c\n"},
    };
    for (const auto &c : cases) {
        scanned r = scan(c.map);
        EXPECT_EQ(r.links, c.links) << c.map;
        EXPECT_EQ(r.err, c.err) << c.map;
    }
}

// An entry's news lines ("#U" and a blank) give a link line per name, at the
// offset of its name line, when the line is read; a news line
// in no entry gives none.
TEST(scanner, news_links_of_entries)
{
    const struct {
        const char *what;
        std::string map;
        std::string links;
        std::string err;
    } cases[] = {
        {"every news line of the entry", "# c\n#N\ta, b\n#S\tx\n#U\tn1 n2\n#W\tw\n#U\tn3\n",
         "n1\t4 m\nn2\t4 m\nn3\t4 m\n", ""},
        {"separated as on a name line", "#N\ta\n#U x,y  z,\t,w:v\r\n",
         "x\t0 m\ny\t0 m\nz\t0 m\nw\t0 m\nv\t0 m\n", ""},
        {"each naming, in the next entry at its name line",
         "#N\ta\n#U\tx x\n#U\tx, y\n#N\tb\n#U\tx\n",
         "x\t0 m\nx\t0 m\nx\t0 m\ny\t0 m\nx\t20 m\n", ""},
        {"in scan order among the statements", "#N\ta\na\tb\n#U\tc\n#N\td\n#U\tb\nd\tc\n",
         "b\t5 m\nc\t0 m\nb\t14 m\nc\t24 m\n", ""},
        {"no entry before it", "# c\n#U\tx\n#N\ta\n", "", ""},
        {"after a directive, in no entry", "#N\ta\nfile {f2}\n#U\tx\n#N\tb\n#U\ty\n",
         "y\t5 f2\n", ""},
        {"no news lines", "#N\ta\n#Ux y\n#USENET\n#U\n#U \n#u\tz\n# U\tz\n#U", "", ""},
        {"names cut at 512", "#N\ta\n#U\t" + std::string(600, 'n') + " short\n",
         std::string(512, 'n') + "\t0 m\nshort\t0 m\n", ""},
        {"under a refused directive none",
         "file {/x}\n#N\tevil\n#U\tn\nfile {u.ok}\n#N\tgood\n#U\tm\n", "m\t0 u.ok\n",
         "sitecard: file directive outside the maps directory: /x\n"},
    };
    for (const auto &c : cases) {
        scanned r = scan(c.map);
        EXPECT_EQ(r.links, c.links) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_FALSE(r.failed) << c.what;
    }
    // Read as a line of the file, a directive still ends the entry.
    std::FILE *input = std::tmpfile();
    const std::string map = "#N\ta\n#U\tx\nfile {u.a}\n#U\ty\n";
    std::fwrite(map.data(), 1, map.size(), input);
    std::rewind(input);
    scanned r = scan_file(input, "m", nullptr, directives::read_as_lines);
    std::fclose(input);
    EXPECT_EQ(r.links, "x\t0 m\n");
}

// A file indexed as it stands, an archive of postings each after a directive:
// whatever a directive names (another file, the file itself, nothing, a place
// outside the maps directory), it is one of the file's lines, refused nowhere,
// and every name line and statement is recorded at its byte position under the
// input's own location. A directive still ends a statement and starts none.
TEST(scanner, directives_read_as_lines_of_the_file)
{
    scratch_dir dir;
    const std::string own = dir / "postings";
    const std::string map = "#N\tfirst\nfile {u.a}\n#N\ta\na\tb\nfile {" + own +
                            "}\n\tnot_linked\n#N\tself\nfile {}\n#N\tafter_empty\n"
                            "file {/etc/passwd}\n#N\tevil\nfile {../x}\nc\td\nfile {" +
                            maps + "/u.b}\n#N\tb, b2\nfile {postings}\n#N\tlast\n";
    write_file(own, map);
    auto at = [&](const std::string &line) {
        EXPECT_NE(map.find(line), std::string::npos) << line;
        return "\t" + std::to_string(map.find(line)) + " " + own + "\n";
    };
    std::FILE *input = std::fopen(own.c_str(), "r");
    ASSERT_NE(input, nullptr);
    scanned r = scan_file(input, own, own.c_str(), directives::read_as_lines);
    std::fclose(input);
    EXPECT_EQ(r.lines, "first" + at("#N\tfirst") + "a" + at("#N\ta\n") + "self" +
                           at("#N\tself") + "after_empty" + at("#N\tafter_empty") + "evil" +
                           at("#N\tevil") + "b" + at("#N\tb, b2") + "b2" + at("#N\tb, b2") +
                           "last" + at("#N\tlast"));
    EXPECT_EQ(r.links, "b" + at("a\tb") + "d" + at("c\td"));
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(r.failed);
}

TEST(scanner, read_error_ends_the_run)
{
    scratch_dir dir;
    std::FILE *input = std::fopen(dir.path().c_str(), "r");
    ASSERT_NE(input, nullptr);
    scanned r = scan_file(input, "m");
    std::fclose(input);
    EXPECT_TRUE(r.failed);
    EXPECT_EQ(r.err, "sitecard: input: Is a directory\n");
}

} // namespace
