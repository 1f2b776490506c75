// -s over the entries the index records: which lines are in an entry, the
// order of files, what is reported and passed over.
#include "lookup/entry_search.h"

#include "fd_owner.h"
#include "lookup/entry_printer.h"
#include "regular_file.h"
#include "test_util.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace std::string_literals;

captured search(const std::string &index, const char *pattern, bool fold_case, bool where,
                bool *matched = nullptr)
{
    line_pattern compiled;
    std::string reason;
    EXPECT_TRUE(compiled.compile(pattern, fold_case, reason)) << reason;
    return capture([&] {
        struct stat st;
        fd_owner fd(open_regular_file(index.c_str(), &st));
        ASSERT_GE(fd.get(), 0) << index;
        bool any = search_entries(read_indexed_files(fd.get(), st.st_size, index.c_str()),
                                  compiled, where);
        if (matched != nullptr) {
            *matched = any;
        }
    });
}

// A map file's lines against what -r would print of each entry the index
// records: the lines before the first name line, after a directive and of a
// name line the index does not record are in no entry.
TEST(entry_search, lines_of_the_recorded_entries_only)
{
    scratch_dir dir;
    const std::string a = dir / "a";
    const std::string head = "# Adams wrote this\n";
    const std::string alpha = "#N\talpha, al\n#C\tAnn Adams\n#R\tx\0y adams\n"s;
    // Passed over between two matches: its lines are read only for the
    // recorded starts among them.
    const std::string mid = "#N\tmid\n#R\tnothing\n";
    const std::string beta = "#N\tbeta\n#C\tBob Adams";
    const std::string after = "\nfile {x}\n#C\tAdams outside\n";
    const std::string zeta = "#N\tzeta\n#C\tZed Adams\n";
    // A domain's entry is printed under its host.
    const std::string gamma = "#N\t.dom, gamma\n#C\tAdams\n";
    const std::string map = head + alpha + mid + beta + after + zeta + gamma;
    write_file(a, map);
    write_file(dir / "b", "#N\tomega\n#C\tAdams too\n");
    const auto at = [&](const std::string &text) { return std::to_string(map.find(text)); };
    // In order of names, as a rebuild writes it; one file under two names.
    ASSERT_EQ(link(a.c_str(), (dir / "a2").c_str()), 0);
    write_file(dir / "index",
               "al\t" + at("#N\talpha") + " " + a + "\nalpha\t" + at("#N\talpha") + " " +
                   dir / "a2" + "\nbeta\t" + at("#N\tbeta") + " " + a + "\ndelta\t3 " + a +
                   "\nfar\t99999 " + a + "\ngamma\t" + at("#N\t.dom") + " " + a + "\nmid\t" +
                   at("#N\tmid") + " " + a + "\nmidx\t" + at("#R\tnothing") + " " + a +
                   "\nnone\t0 " + dir / "none" + "\nomega\t0 " + dir / "b" + "\n");

    bool matched = false;
    captured r = search(dir / "index", "Adams", false, false, &matched);
    EXPECT_TRUE(matched);
    EXPECT_EQ(r.out, "alpha\t#C\tAnn Adams\nbeta\t#C\tBob Adams\ngamma\t#C\tAdams\n"
                     "omega\t#C\tAdams too\n");
    EXPECT_EQ(r.err,
              "sitecard: warning: sitecard database out of date: delta is not at offset "
              "3 of " +
                  a +
                  "\nsitecard: warning: sitecard database out of date: midx is not at offset " +
                  at("#R\tnothing") + " of " + a +
                  "\nsitecard: warning: sitecard database out of date: far is not at "
                  "offset 99999 of " +
                  a + "\nsitecard: Can't open data file " + dir / "none" + "\n");

    // Without regard to case, a line's NUL a byte of it, with each line's place.
    r = search(dir / "index", "y ADAMS|^#c.*bob", true, true);
    EXPECT_EQ(r.out, "alpha\t#R\tx\0y adams\t"s + a + ":4\nbeta\t#C\tBob Adams\t" + a + ":8\n");

    r = search(dir / "index", "nobody", false, false, &matched);
    EXPECT_FALSE(matched);
    EXPECT_EQ(r.out, "");
}

// With standard output and error in one place, each report comes after the
// lines found before it.
TEST(entry_search, reports_keep_their_place_among_the_lines)
{
    scratch_dir dir;
    const std::string a = dir / "a";
    const std::string map = "#N\talpha\n#R\tmaTch 1\n#R\tmaTch 2\n#N\tbeta\n#R\tmaTch 3\n";
    write_file(a, map);
    write_file(dir / "z", "#N\tzed\n#R\tmaTch 4\n");
    const std::string inside = std::to_string(map.find("maTch 1"));
    write_file(dir / "index", "alpha\t0 " + a + "\nbeta\t" +
                                  std::to_string(map.find("#N\tbeta")) + " " + a + "\nmid\t" +
                                  inside + " " + a + "\nnone\t0 " + dir / "none" + "\nzed\t0 " +
                                  dir / "z" + "\n");
    run_options together;
    together.stderr_to_stdout = true;
    run_result r = run_sitecard({"-d", dir / "index", "-s", "maTch"}, together);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "alpha\t#R\tmaTch 1\nsitecard: warning: sitecard database out of date: mid "
              "is not at offset " +
                  inside + " of " + a +
                  "\nalpha\t#R\tmaTch 2\nbeta\t#R\tmaTch 3\nsitecard: Can't open data "
                  "file " +
                  dir / "none" + "\nzed\t#R\tmaTch 4\n");
}

// A literal is sought by its rarest byte ('T' of "maTch"): found wherever it
// stands in the text handed over, at its first byte and at its last.
TEST(entry_search, literal_found_by_its_rarest_byte)
{
    const struct {
        std::string map;
        const char *pattern;
        std::string out;
    } cases[] = {
        {"#N\tzed\nmaTch at the start\n", "maTch", "zed\tmaTch at the start\n"},
        {"#N\tzed\n#R\tends in maTch", "maTch$", "zed\t#R\tends in maTch\n"},
        {"#N\tzed\n#R\tmaTc\n#R\taTch\n", "maTch", ""},
        {"#N\tzed\n#R\tmaTmaTch\n", "maTch", "zed\t#R\tmaTmaTch\n"},
    };
    for (const auto &c : cases) {
        scratch_dir dir;
        write_file(dir / "m", c.map);
        write_file(dir / "index", "zed\t0 " + dir / "m" + "\n");
        EXPECT_EQ(search(dir / "index", c.pattern, false, false).out, c.out) << c.map;
    }
}

// The lines between an entry's name line and a line that matches: whether
// one of them ends the entry, and a stale place in one of them.
TEST(entry_search, lines_before_a_match_that_end_the_entry)
{
    const struct {
        std::string line;
        bool ends;
    } cases[] = {
        {"#N\tzz", true},     {"#N zz", true},
        {"#Nzz", false},      {"x#N\tzz", false},
        {"N\t#N\tzz", false}, {"file {y}", true},
        {"file y", false},    {"#R\t{y}", false},
        {"#N\t{y}", true},    {"#R\t" + std::string(9000, 'x'), false},
    };
    for (const auto &c : cases) {
        for (bool stale : {false, true}) {
            scratch_dir dir;
            const std::string m = dir / "m";
            const std::string map = "#N\talpha\n#R\tx\n" + c.line + "\n#R\tmaTch\n";
            const std::string inside = std::to_string(map.find(c.line) + 2);
            write_file(m, map);
            write_file(dir / "index", "alpha\t0 " + m + "\n" +
                                          (stale ? "mid\t" + inside + " " + m + "\n" : ""));
            captured r = search(dir / "index", "maTch", false, true);
            EXPECT_EQ(r.out, c.ends ? "" : "alpha\t#R\tmaTch\t" + m + ":4\n") << c.line;
            EXPECT_EQ(r.err, stale ? "sitecard: warning: sitecard database out of date: mid is "
                                     "not at offset " +
                                         inside + " of " + m + "\n"
                                   : "")
                << c.line;
        }
    }
}

// Entries that run across the blocks a file is read in, long lines in pieces
// among them, give what one pass over the lines gives.
TEST(entry_search, entries_across_blocks)
{
    scratch_dir dir;
    const std::string m = dir / "m";
    std::string map = "#R maTch, before any entry\n";
    std::string index;
    std::string expected;
    std::string expected_where;
    int line = 1; // lines written
    for (int i = 0; map.size() < 3 * 1024 * 1024; i++) {
        const std::string name = "s" + std::to_string(i);
        if (i % 5 != 4) {
            index += name + "\t" + std::to_string(map.size()) + " " + m + "\n";
        }
        map += "#N\t" + name + "\n";
        line++;
        for (int j = 0; j < i % 40; j++) {
            std::string text = (j % 7 == 3 ? "#R\tmaTch " : "#R\tother ") + std::to_string(j);
            if (j == 11 && i % 9 == 0) {
                text += std::string(20000, 'w');
            }
            map += text + "\n";
            line++;
            if (i % 5 != 4 && j % 7 == 3) {
                expected += name + "\t" + text + "\n";
                expected_where +=
                    name + "\t" + text + "\t" + m + ":" + std::to_string(line) + "\n";
            }
        }
    }
    write_file(m, map);
    write_file(dir / "index", index);
    captured r = search(dir / "index", "^#R.maTch", false, false);
    EXPECT_TRUE(r.out == expected) << r.out.size() << " bytes, not " << expected.size();
    EXPECT_EQ(r.err, "");
    r = search(dir / "index", "^#r.MATCH", true, true);
    EXPECT_TRUE(r.out == expected_where)
        << r.out.size() << " bytes, not " << expected_where.size();
}

// The index's lines as a lookup reads them: the offset's digits, the blanks
// before the file, a line too long to be read whole, a last line without its
// newline.
TEST(entry_search, index_lines_read_as_a_lookup_reads_them)
{
    const std::string bad = "sitecard: warning: bad format in sitecard database\n";
    const struct {
        std::string location; // of alpha's line, before its file
        bool found;
    } cases[] = {
        {"0 ", true},
        {"00  ", true},
        {"0\t", true},
        {"-1 ", true},
        {"000000000000000000 ", true},
        {"0000000000000000000 ", true},
        {"9223372036854775808 ", false},
        {"0x ", false},
        {" 0 ", true},
        {"0:", false},
    };
    for (const auto &c : cases) {
        scratch_dir dir;
        const std::string m = dir / "m";
        write_file(m, "#N\talpha\n#R\tmaTch\n#N\tbeta\n#R\tmaTch b\n");
        // Lines longer than is read whole before it, one of them longer than
        // a block of the index's reads too; one without its newline after it.
        write_file(dir / "index", "ak\t0 " + std::string(70000, 'x') + "\nal\t0 " +
                                      std::string(9000, 'x') + "\nalpha\t" + c.location + m +
                                      "\nbeta\t18 " + m);
        captured r = search(dir / "index", "maTch", false, false);
        EXPECT_EQ(r.out, (c.found ? "alpha\t#R\tmaTch\n"s : ""s) + "beta\t#R\tmaTch b\n")
            << c.location;
        EXPECT_EQ(r.err, c.found ? bad + bad : bad + bad + bad) << c.location;
    }
}

// Many entries of one file indexed under two of its names: each place the
// two give is walked, and reported when stale, once.
TEST(entry_search, many_places_of_one_file_under_two_names)
{
    scratch_dir dir;
    const std::string a = dir / "a";
    const std::string a2 = dir / "a2";
    std::string map;
    std::vector<std::string> offsets;
    for (int i = 0; i < 3000; i++) {
        offsets.push_back(std::to_string(map.size()));
        map += "#N\ts" + std::to_string(i) + "\n#R\tmaTch " + std::to_string(i) + "\n";
    }
    write_file(a, map);
    ASSERT_EQ(link(a.c_str(), a2.c_str()), 0);
    // q and r at one place that begins no line, q under both names.
    std::string index = "q\t1 " + a + "\nq\t1 " + a2 + "\nr\t1 " + a + "\n";
    std::vector<std::string> names;
    for (int i = 0; i < 3000; i++) {
        names.push_back("s" + std::to_string(i));
    }
    std::sort(names.begin(), names.end());
    std::string expected;
    for (const std::string &name : names) {
        const std::string &offset = offsets[std::stoul(name.substr(1))];
        index += name + "\t" + offset + " " + a + "\n" + name + "\t" + offset + " " + a2 + "\n";
    }
    for (int i = 0; i < 3000; i++) {
        expected += "s" + std::to_string(i) + "\t#R\tmaTch " + std::to_string(i) + "\n";
    }
    write_file(dir / "index", index);
    captured r = search(dir / "index", "maTch", false, false);
    EXPECT_TRUE(r.out == expected) << r.out.size() << " bytes, not " << expected.size();
    EXPECT_EQ(r.err,
              "sitecard: warning: sitecard database out of date: q is not at offset 1 of " + a +
                  "\nsitecard: warning: sitecard database out of date: r is not at "
                  "offset 1 of " +
                  a + "\n");
}

// A line longer than the entry printer's pieces is read in those pieces, as
// -r prints it, whether it fits the block it is read in or not: each matched
// as a line, and a piece that reads as a name line ending the entry.
TEST(entry_search, long_lines_in_the_printers_pieces)
{
    struct {
        std::size_t length; // of the long line
        bool name_piece;    // its third piece begins "#N\t"
    } cases[] = {{20000, false}, {20000, true}, {3 << 20, false}, {3 << 20, true}};
    for (const auto &c : cases) {
        scratch_dir dir;
        const std::string m = dir / "m";
        std::string line = "#R\t" + std::string(c.length - 4, 'x') + "\n";
        if (c.name_piece) {
            line.replace(2 * print_piece, 5, "#N\tzz");
        }
        write_file(m, "#N\talpha\n" + line + "#R\tother\n#R\tafter\n");
        // A stale line inside the long one, passed over before "after".
        write_file(dir / "index", "alpha\t0 " + m + "\ninside\t109 " + m + "\n");
        const std::string stale = "sitecard: warning: sitecard database out of date: inside is "
                                  "not at offset 109 of " +
                                  m + "\n";
        std::string expected;
        for (std::size_t k = 1; k * print_piece < line.size(); k++) {
            if (c.name_piece && k == 2) {
                break;
            }
            std::string piece = line.substr(k * print_piece, print_piece);
            if (piece.back() == '\n') {
                piece.pop_back();
            }
            expected += "alpha\t" + piece + "\t" + m + ":2\n";
        }
        if (!c.name_piece) {
            expected += "alpha\t#R\tafter\t" + m + ":4\n";
        }
        captured r = search(dir / "index", "^x+$|after", false, true);
        EXPECT_TRUE(r.out == expected)
            << c.length << (c.name_piece ? " with" : " without")
            << " a name piece: " << r.out.size() << " bytes, not " << expected.size();
        EXPECT_EQ(r.err, stale);
        r = search(dir / "index", "after", false, true);
        EXPECT_EQ(r.out, c.name_piece ? "" : "alpha\t#R\tafter\t" + m + ":4\n") << c.length;
        EXPECT_EQ(r.err, stale);
    }
}

} // namespace
