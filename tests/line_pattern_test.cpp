// -s's matcher: what a line matches, against the C library's matcher on
// random patterns, and the literal that picks the lines worth matching.
#include "lookup/line_pattern.h"

#include <gtest/gtest.h>
#include <regex.h>
#include <string>

namespace {

using namespace std::string_literals;

// The C library's answer to hold line_pattern against. `compiled` tells whether `regex` may be
// used at all: matches() needs it true, and so does the destructor.
struct glibc_pattern {
    regex_t regex;
    bool compiled;
    glibc_pattern(const std::string &pattern, bool fold)
        : compiled(regcomp(&regex, pattern.c_str(),
                           REG_EXTENDED | REG_NOSUB | (fold ? REG_ICASE : 0)) == 0)
    {
    }
    ~glibc_pattern()
    {
        // After a failed regcomp() the contents of regex are undefined, so there is nothing that
        // may be freed.
        if (compiled) {
            regfree(&regex);
        }
    }
    bool matches(const std::string &line) const
    {
        regmatch_t whole[1];
        // With REG_STARTEND regexec() takes the line's bounds from whole[0] instead of looking for
        // a NUL, so a line with a NUL inside is matched to its real end.
        whole[0].rm_so = 0;
        whole[0].rm_eo = static_cast<regoff_t>(line.size());
        return regexec(&regex, line.c_str(), 1, whole, REG_STARTEND) == 0;
    }
};

// Random patterns from fixed seeds, a few tokens each.
struct random_text {
    unsigned seed;
    // A number from 0 to n - 1; n must not be 0. The seed wraps round as unsigned arithmetic does,
    // and the result comes from its upper bits, since the low bits of such a generator repeat
    // after a few steps. From seed 1 the next seed is 1103527590, its upper part 16838, and
    // next(8) gives 6.
    unsigned next(unsigned n)
    {
        seed = seed * 1103515245 + 12345;
        return (seed >> 16) % n;
    }
    // Joins 1 to `most` tokens with no regard for syntax, so a pattern may have unpaired
    // parentheses or a leading `*`: callers must expect some that do not compile.
    template <std::size_t N> std::string pattern(const char *const (&tokens)[N], unsigned most)
    {
        std::string text;
        for (unsigned n = 1 + next(most); n > 0; n--) {
            text += tokens[next(N)];
        }
        return text;
    }
};

// Patterns and lines where the constructs meet the line's ends, each other
// and bytes that are often special.
TEST(line_pattern, table_of_matches)
{
    // The line is a std::string, and those with a NUL inside use the s suffix, without which they
    // would end at the NUL. Ranges go by byte value: `[]-a]` runs from 0x5d to 0x61, so it takes
    // `_` (0x5f) but not `b` (0x62). The 5000 a's against `(a*)*b` are there for the nested
    // repeats: a matcher that tried each way of dividing the a's would not come to an end.
    const struct {
        const char *pattern;
        bool fold;
        std::string line;
        bool matches;
    } cases[] = {
        {"^abc", false, "abcd", true},
        {"^abc", false, "xabc", false},
        {"abc$", false, "xabc", true},
        {"abc$", false, "abcx", false},
        {"^$", false, "", true},
        {"^$", false, "x", false},
        {"x|^a", false, "ba", false},
        {"(^|y)a", false, "a", true},
        {"(^|y)a", false, "ba", false},
        {"a$|b", false, "ab", true},
        {"a$b", false, "a$b", false},
        {"a\\$b", false, "a$b", true},
        {"a(b$|c)", false, "xab", true},
        {"a(b$|c)", false, "xabd", false},
        {"\\`ab\\'", false, "ab", true},
        {"\\`ab\\'", false, "abb", false},
        {"", false, "", true},
        {"a|", false, "x", true},
        {"(|b)c", false, "c", true},
        {"()", false, "", true},
        {"a()b", false, "ab", true},
        {"x(a|)*y", false, "xaay", true},
        {"(a*)*b", false, std::string(5000, 'a'), false},
        {"(a*)*b", false, std::string(5000, 'a') + "b", true},
        {"a{3}", false, "aa", false},
        {"a{3}", false, "xaaa", true},
        {"^a{2,3}$", false, "aaaa", false},
        {"^a{2,3}$", false, "aaa", true},
        {"^a{2,}$", false, "a", false},
        {"^a{2,}$", false, std::string(300, 'a'), true},
        {"^a{,2}$", false, "aa", true},
        {"^a{,2}$", false, "aaa", false},
        {"^x(ab){0}y$", false, "xy", true},
        {"^(a|bc){2}$", false, "bca", true},
        {"^(a|bc){2}$", false, "bcb", false},
        {"^[a-c]{255}$", false, std::string(255, 'b'), true},
        {"^[a-c]{255}$", false, std::string(254, 'b'), false},
        {"a+b+", false, "aab", true},
        {"ab?c", false, "ac", true},
        {"a**b", false, "b", true},
        {"[]a]", false, "]", true},
        {"[^]a]", false, "]", false},
        {"[^]a]", false, "b", true},
        {"[a-]", false, "-", true},
        {"[]-a]", false, "_", true},
        {"[]-a]", false, "b", false},
        {"[\\]", false, "\\", true},
        {"[[:alpha:]]", false, "1", false},
        {"[[:alpha:][:digit:]]", false, "1", true},
        {"[[:space:]]", false, "\v", true},
        {"[[:punct:]]", false, "~", true},
        {"[[:xdigit:]]x", false, "gx", false},
        {"[[.-.]a]", false, "-", true},
        {"[[.a.]-c]", false, "b", true},
        {"[[=e=]]", false, "e", true},
        {"[^a]", false, "\xe9", true},
        {"[[:upper:]]", true, "q", true},
        {"[^a]", true, "A", false},
        {"[^A]", true, "a", false},
        {"^#p.*HOUSTON", true, "#P\tHouston, Texas", true},
        {"\\w\\s\\W\\S", false, "a .x", true},
        {"\\w", false, "-.+", false},
        {"\\.", false, "a", false},
        {"a\\{", false, "a{", true},
        {"a)", false, "a)", true},
        {"y a", false, "x\0y a"s, true},
        {"x.y", false, "x\0y"s, true},
        {"^x[^a]y$", false, "x\0y"s, true},
        {"\\\x01", false, "\x01", true},
    };
    for (const auto &c : cases) {
        line_pattern compiled;
        std::string reason;
        // A pattern that does not compile ends the test, since matches() would have nothing to
        // run; a wrong match only fails its own row.
        ASSERT_TRUE(compiled.compile(c.pattern, c.fold, reason)) << c.pattern << ": " << reason;
        EXPECT_EQ(compiled.matches(c.line), c.matches)
            << c.pattern << (c.fold ? " (-f)" : "") << " on " << c.line;
    }
}

// What the library compiles and this matcher does not, and automata too
// large to build, are refused with a reason naming the construct.
TEST(line_pattern, refusals)
{
    // `reason` need only be part of the message given. In the last two rows each count is small by
    // itself, and `{255}` compiles in the table above; it is the product that is too large, 255
    // times 255 being 65025 copies of `a`.
    const struct {
        const char *pattern;
        const char *reason;
    } cases[] = {
        {"(a)\\1", "back references"},
        {"\\bword", "word boundaries"},
        {"\\<word\\>", "word boundaries"},
        {"[[.space.]]", "Invalid collation character"},
        {"a{1", "Unmatched"},
        {"*a", "Invalid preceding regular expression"},
        {"(a{100}){100}", "pattern too large"},
        {"(a{255}){255}", "pattern too large"},
    };
    for (const auto &c : cases) {
        line_pattern compiled;
        std::string reason;
        EXPECT_FALSE(compiled.compile(c.pattern, false, reason)) << c.pattern;
        EXPECT_NE(reason.find(c.reason), std::string::npos) << c.pattern << ": " << reason;
    }
    // 2000 groups, one inside the other, around nothing. The refusal is checked only if the
    // library itself takes the pattern; otherwise the message could be another.
    std::string deep(2000, '(');
    deep += std::string(2000, ')');
    line_pattern compiled;
    std::string reason;
    glibc_pattern library(deep, false);
    if (library.compiled) {
        EXPECT_FALSE(compiled.compile(deep.c_str(), false, reason));
        EXPECT_EQ(reason, "pattern nested too deep");
    }
}

// Random patterns and lines of a small alphabet: every line the library
// matches this matcher matches and no other, with and without case.
TEST(line_pattern, agrees_with_the_library)
{
    // No back references or word boundaries here: the library compiles them and line_pattern
    // refuses them, which would fail the comparison of the two compile results below.
    const char *const tokens[] = {
        "a",    "b",    "c",    "A",     ".",    "*",     "+",           "?",
        "|",    "(",    ")",    "[ab]",  "[^a]", "{1,2}", "{2}",         "{0}",
        "{,1}", "{1,}", "\\.",  "^",     "$",    "ab",    "\\(",         "[]a]",
        "(a)",  "()",   "(|a)", "[A-c]", "\\w",  "\\S",   "[[:upper:]]", "[^[:lower:]b]",
        "\\`",  "\\'",  "[.-a]"};
    const char alphabet[] = "abcA.( _B";
    random_text random{38};
    // Holds `random` by reference, so that patterns, the case flag and lines all draw on one
    // sequence, the same in every run.
    auto next = [&random](unsigned n) { return random.next(n); };
    int compared = 0;
    for (int i = 0; i < 60000; i++) {
        const std::string pattern = random.pattern(tokens, 10);
        const bool fold = next(2) == 1;
        // The library's ranges without regard to case are its own: [.-a]
        // takes neither Z nor z. Here a range's other case is in it too.
        if (fold && (pattern.find("[A-c]") != std::string::npos ||
                     pattern.find("[.-a]") != std::string::npos)) {
            continue;
        }
        glibc_pattern library(pattern, fold);
        line_pattern compiled;
        std::string reason;
        const bool ours = compiled.compile(pattern.c_str(), fold, reason);
        // Refusing must agree as well: a pattern only one of the two compiles is a failure, not a
        // pattern to skip.
        ASSERT_EQ(ours, library.compiled) << pattern << ": " << reason;
        if (!ours) {
            continue;
        }
        for (int j = 0; j < 20; j++) {
            std::string line;
            for (unsigned n = next(14); n > 0; n--) {
                // The size less one leaves out the array's closing NUL, so the index runs over the
                // nine characters written. Lines have 0 to 13 of them, the empty line included.
                line += alphabet[next(sizeof alphabet - 1)];
            }
            compared++;
            ASSERT_EQ(compiled.matches(line), library.matches(line))
                << pattern << (fold ? " (-f)" : "") << " on '" << line << "'";
        }
    }
    // Guards against a test that passes because nearly all patterns were skipped: at 20 lines
    // each, more than 5000 patterns must have been compared.
    EXPECT_GT(compared, 100000);
}

// Every match holds the literal: a character quantified away, an alternative
// or a group's contents must never be part of it.
TEST(line_pattern, literal_every_match_holds)
{
    // In `abc*d` the `c` may be absent, which leaves `ab` and `d`, and the longer is taken; in
    // `a.b` the two are equally long and the first is. Either side of `a|bcd` may match alone, so
    // nothing is certain and the literal is empty. `\<word` and `(a)\1xyz` have literals although
    // compile() refuses such constructs, as required_literal() reads the pattern text by itself.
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
TEST(line_pattern, literal_of_random_patterns)
{
    const char *const tokens[] = {"a", "b",  "c",   "A",    ".",    "*",     "+",   "?",
                                  "|", "(",  ")",   "[ab]", "[^a]", "{1,2}", "\\.", "^",
                                  "$", "ab", "\\(", "[]a]", "\\<",  "(a)",   "\\1"};
    random_text random{1};
    auto next = [&random](unsigned n) { return random.next(n); };
    int checked = 0;
    for (int i = 0; i < 100000; i++) {
        const std::string pattern = random.pattern(tokens, 8);
        const bool fold = next(2) == 1;
        line_pattern compiled;
        std::string reason;
        // An empty literal is found in any line, so checking it would prove nothing and only swell
        // the count.
        if (!compiled.compile(pattern.c_str(), fold, reason) || compiled.literal().empty()) {
            continue;
        }
        for (int j = 0; j < 20; j++) {
            std::string line;
            for (unsigned n = next(12); n > 0; n--) {
                line += "abcA.("[next(6)];
            }
            // The literal is a promise about matching lines only; a line that does not match may
            // hold it or not.
            if (!compiled.matches(line)) {
                continue;
            }
            std::string folded = line;
            if (fold) {
                // With fold the line is searched in lower case, so literal() has to be in lower
                // case too: for the pattern `A` it must give `a`, or it would not be found in
                // `ba`, made from `bA`.
                for (char &c : folded) {
                    c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
                }
            }
            checked++;
            EXPECT_NE(folded.find(compiled.literal()), std::string::npos)
                << pattern << (fold ? " (-f)" : "") << " matches " << line;
        }
    }
    // Counts matching lines only, so it fails if random lines hardly ever matched and the check
    // above seldom ran.
    EXPECT_GT(checked, 1000);
}

} // namespace
