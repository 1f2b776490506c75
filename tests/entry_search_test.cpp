// -s over the entries the index records: which lines are in an entry, the
// order of files, what is reported and passed over, and the literal that
// picks the lines worth matching.
#include "entry_search.h"

#include "test_util.h"

#include <gtest/gtest.h>
#include <string>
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
        bool any = search_entries(index.c_str(), compiled, where);
        if (matched != nullptr) {
            *matched = any;
        }
    });
}

// Every match holds the literal: a character quantified away, an alternative
// or a group's contents must never be part of it.
TEST(entry_search, literal_every_match_holds)
{
    const struct {
        const char *pattern;
        const char *literal;
    } cases[] = {
        {"^#C.*Piet Beertema", "Piet Beertema"},
        {"abc*d", "ab"},
        {"ab+c", "a"},
        {"xyzc+?", "xyz"},
        {"ab?cd", "cd"},
        {"ab{2}c", "a"},
        {"a.b", "a"},
        {"a|bcd", ""},
        {"x(a|bc)yz", "yz"},
        {"(abc)*d", "d"},
        {"[abc]def", "def"},
        {"[]x(]yy", "yy"},
        {"[^]x]yy", "yy"},
        {"[[:alpha:]]zz", "zz"},
        {"[[.].]]zz", "zz"},
        {"a\\.b", "a.b"},
        {"a\\.*b", "a"},
        {"\\<word", "word"},
        {"(a)\\1xyz", "xyz"},
        {"", ""},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(required_literal(c.pattern), c.literal) << c.pattern;
    }
}

// The same over random patterns the library compiles and random lines: a line
// that matches holds the literal, in either case with -f.
TEST(entry_search, literal_of_random_patterns)
{
    const char *const tokens[] = {"a", "b",  "c",   "A",    ".",    "*",     "+",   "?",
                                  "|", "(",  ")",   "[ab]", "[^a]", "{1,2}", "\\.", "^",
                                  "$", "ab", "\\(", "[]a]", "\\<",  "(a)",   "\\1"};
    unsigned seed = 1;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245 + 12345;
        return (seed >> 16) % n;
    };
    int checked = 0;
    for (int i = 0; i < 100000; i++) {
        std::string pattern;
        for (unsigned n = 1 + next(8); n > 0; n--) {
            pattern += tokens[next(sizeof tokens / sizeof *tokens)];
        }
        const bool fold = next(2) == 1;
        line_pattern compiled;
        std::string reason;
        if (!compiled.compile(pattern.c_str(), fold, reason) || compiled.literal().empty()) {
            continue;
        }
        for (int j = 0; j < 20; j++) {
            std::string line;
            for (unsigned n = next(12); n > 0; n--) {
                line += "abcA.("[next(6)];
            }
            if (!compiled.matches(line)) {
                continue;
            }
            std::string folded = line;
            if (fold) {
                for (char &c : folded) {
                    c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
                }
            }
            checked++;
            EXPECT_NE(folded.find(compiled.literal()), std::string::npos)
                << pattern << (fold ? " (-f)" : "") << " matches " << line;
        }
    }
    EXPECT_GT(checked, 1000);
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
    const std::string beta = "#N\tbeta\n#C\tBob Adams";
    const std::string after = "\nfile {x}\n#C\tAdams outside\n";
    const std::string zeta = "#N\tzeta\n#C\tZed Adams\n";
    // A domain's entry is printed under its host.
    const std::string gamma = "#N\t.dom, gamma\n#C\tAdams\n";
    const std::string map = head + alpha + beta + after + zeta + gamma;
    write_file(a, map);
    write_file(dir / "b", "#N\tomega\n#C\tAdams too\n");
    const auto at = [&](const std::string &text) { return std::to_string(map.find(text)); };
    // In order of names, as a rebuild writes it; one file under two names.
    ASSERT_EQ(link(a.c_str(), (dir / "a2").c_str()), 0);
    write_file(dir / "index",
               "al\t" + at("#N\talpha") + " " + a + "\nalpha\t" + at("#N\talpha") + " " +
                   dir / "a2" + "\nbeta\t" + at("#N\tbeta") + " " + a + "\ndelta\t3 " + a +
                   "\nfar\t99999 " + a + "\ngamma\t" + at("#N\t.dom") + " " + a + "\nnone\t0 " +
                   dir / "none" + "\nomega\t0 " + dir / "b" + "\n");

    bool matched = false;
    captured r = search(dir / "index", "Adams", false, false, &matched);
    EXPECT_TRUE(matched);
    EXPECT_EQ(r.out, "alpha\t#C\tAnn Adams\nbeta\t#C\tBob Adams\ngamma\t#C\tAdams\n"
                     "omega\t#C\tAdams too\n");
    EXPECT_EQ(r.err, "sitecard: warning: sitecard database out of date: delta is not at offset "
                     "3 of " +
                         a +
                         "\nsitecard: warning: sitecard database out of date: far is not at "
                         "offset 99999 of " +
                         a + "\nsitecard: Can't open data file " + dir / "none" + "\n");

    // Without regard to case, a line's NUL a byte of it, with each line's place.
    r = search(dir / "index", "y ADAMS|^#c.*bob", true, true);
    EXPECT_EQ(r.out, "alpha\t#R\tx\0y adams\t"s + a + ":4\nbeta\t#C\tBob Adams\t" + a + ":6\n");

    r = search(dir / "index", "nobody", false, false, &matched);
    EXPECT_FALSE(matched);
    EXPECT_EQ(r.out, "");
}

// Entries that run across the blocks a file is read in, long lines in pieces
// among them, give what one pass over the lines gives.
TEST(entry_search, entries_across_blocks)
{
    scratch_dir dir;
    const std::string m = dir / "m";
    std::string map = "#R match, before any entry\n";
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
            std::string text = (j % 7 == 3 ? "#R\tmatch " : "#R\tother ") + std::to_string(j);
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
    captured r = search(dir / "index", "^#R.match", false, false);
    EXPECT_TRUE(r.out == expected) << r.out.size() << " bytes, not " << expected.size();
    EXPECT_EQ(r.err, "");
    r = search(dir / "index", "^#r.MATCH", true, true);
    EXPECT_TRUE(r.out == expected_where)
        << r.out.size() << " bytes, not " << expected_where.size();
}

} // namespace
