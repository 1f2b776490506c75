/*
 * Feeds map text to statement_reader and compares what reaches a link_sink with what is expected.
 * Some tests call first_line and next_line themselves and so decide which line begins a statement;
 * others hand lines to line(), which decides that and tells the sink when a statement begins and
 * ends. The sinks turn names and costs into text, or count them where a statement is too long to
 * compare whole. Either way finish() comes after the last line, because a name at the end of a
 * line may reach the sink only then.
 */
#include "connections.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <string>

namespace {

// "SITE: name cost, name cost": what a reader with costs makes of a statement,
// given as its lines.
struct written : link_sink {
    std::string text;
    void named(std::string_view name, std::string_view cost) override
    {
        text.append(", ").append(name);
        if (!cost.empty()) {
            text.append(" ").append(cost);
        }
    }
    std::string statement(const statement_reader &reader) const
    {
        // Cuts the leading comma but keeps the space after it: ", b, c" with site a gives "a: b,
        // c". The test for empty text is needed because substr(1) of an empty string throws; such
        // a statement gives just "a:".
        return reader.site() + ":" + (text.empty() ? "" : text.substr(1));
    }
};

// Treats all of `lines` as one statement: the first goes to first_line and the rest to next_line,
// whatever column they begin in. The string_view carries its length, so a NUL inside the text gets
// as far as the reader.
std::string read_statement(std::string_view lines, bool keep_costs = true)
{
    statement_reader reader(keep_costs);
    written out;
    bool first = true;
    while (!lines.empty()) {
        std::size_t end = lines.find('\n');
        std::size_t length = end == std::string_view::npos ? lines.size() : end + 1;
        std::string_view line = lines.substr(0, length);
        first ? reader.first_line(line, out) : reader.next_line(line, out);
        first = false;
        lines.remove_prefix(length);
    }
    reader.finish(out);
    return out.statement(reader);
}

// Every statement of `map`, its lines handed to the reader as the builder
// hands them, one "SITE: name cost, ..." line each.
std::string read_statements(std::string_view map)
{
    struct each final : written {
        explicit each(const statement_reader &reader) : reader(reader) {}
        void statement_begins() override { text.clear(); }
        // The site is read from the reader at this moment, so the end of one statement must be
        // reported before the next one's site replaces it.
        void statement_ended() override { out += statement(reader) + "\n"; }
        const statement_reader &reader;
        std::string out;
    };
    statement_reader reader;
    each statements(reader);
    while (!map.empty()) {
        // Length of the next line with its newline. For a last line "\tc" without one, find gives
        // npos, the minimum is 2 - 1 and the length 2. The loop's test for empty keeps size() - 1
        // from wrapping.
        std::size_t length = std::min(map.find('\n'), map.size() - 1) + 1;
        reader.line(map.substr(0, length), statements);
        map.remove_prefix(length);
    }
    reader.finish(statements);
    return statements.out;
}

// Each form, as a map would hold it; the comment lines between say which.
TEST(statement_reader, names_and_costs_of_each_form)
{
    // Tabs are literal in the raw strings. The ordinary literal between them supplies the carriage
    // returns, which a raw string would not take as escapes. The last statement, "(x) , {}", has
    // neither site nor names and comes out as a lone ":".
    const std::string map = R"(# links, with costs and without, and a domain
uunet	4gen(DEMAND), acad(DEMAND),
huji	humus
uunet	.uu.net
# nested costs, trimmed; a cost after a comma is nobody's
nucsrl	ihnp4((DIRECT+DEMAND)/2), b( LOCAL )
a	b, (DAILY) c
# aliases, and networks with a cost and without
mcvax	= mcvax.nl, cwi
ARPA = {a, b(10), c}(DEDICATED)
NET = @{a, b}
NET = {a} (LOCAL) z
# statements that name nobody, and a keyword as a plain site
dead {crash, foo}
private	{a}
file {u.usa.ca.1}
adjust {a(+10)}
gateway	a(DAILY)
# continuation lines, costs over a line break and with white space, comments
a	b(DAILY),
	c(WEEKLY)
  d
a	b(DAILY+
	LOW)
a	b(	DAILY	+
	  LOW  )
a	b(DAILY), # c(x)
	d # e
a	b#c
# quoted and bracketed names, and names left empty by their routing characters
"ucar.edu"	<hoptoad>, @host, !x!, d%
a	@, !! b
# twice comes twice, in the statement's order
a	b(DAILY), c, b(WEEKLY)
# unbalanced: a cost runs to the end, a brace too, stray closers separate
a	b(DAILY, c
N = {a, b
a	b) c} d
a	b(DAILY),)"
                            "\r\n\tc\r\n"
                            R"((x) , {}
)";
    EXPECT_EQ(read_statements(map), R"(uunet: 4gen DEMAND, acad DEMAND
huji: humus
uunet: .uu.net
nucsrl: ihnp4 (DIRECT+DEMAND)/2, b LOCAL
a: b, c
mcvax: mcvax.nl =, cwi =
ARPA: a DEDICATED, b DEDICATED, c DEDICATED
NET: a, b
NET: a LOCAL
dead:
private:
file:
adjust:
gateway: a DAILY
a: b DAILY, c WEEKLY, d
a: b DAILY+ LOW
a: b DAILY + LOW
a: b DAILY, d
a: b
ucar.edu: hoptoad, host, x, d
a: b
a: b DAILY, c, b WEEKLY
a: b DAILY, c
N: a, b
a: b, c, d
a: b DAILY, c
:
)");
    // A NUL ends its line as a C string would.
    EXPECT_EQ(read_statement(std::string("a\tb\0c\n\td\n", 9)), "a: b, d");
}

TEST(statement_reader, names_without_costs_for_the_builder)
{
    // The second line goes to next_line although it starts in column one, so N is named as a link
    // of a and not taken as a new site.
    EXPECT_EQ(read_statement("a\tb(DAILY), c = d\nN = {e}(LOCAL)\n", false),
              "a: b, c, d, N, e");
    // Of 600 characters the first 512 are kept. The other 88 are dropped rather than named as a
    // second link.
    EXPECT_EQ(read_statement("a\t" + std::string(600, 'n') + "(x)\n", false),
              "a: " + std::string(512, 'n'));
}

// Every naming of a long statement reaches the sink in order, repeats
// included: the reader keeps no record of them, which cost -n the square of a
// statement's names. Of a network's members it holds only those wanted.
TEST(statement_reader, a_long_statement_named_in_order_without_a_record)
{
    std::string lines = "hub\tfirst\n";
    for (int i = 0; i < 100000; i++) {
        // The numbers run from 0 to 49999 twice, so each of these names comes back once, 50000
        // lines later. With "first" that makes 100001 namings.
        lines += "\tn" + std::to_string(i % 50000) + "(DAILY),\n";
    }
    struct ordered final : link_sink {
        std::size_t names = 0;
        bool in_order = true;
        void named(std::string_view name, std::string_view) override
        {
            // `names` is still the count before this naming. At 50001 the expected name is n0
            // again, since 50000 % 50000 is 0. The &= keeps one mismatch from being hidden by
            // later matches.
            in_order &=
                name == (names == 0 ? "first" : "n" + std::to_string((names - 1) % 50000));
            names++;
        }
    } out;
    statement_reader reader(true);
    std::string_view rest(lines);
    reader.first_line(rest.substr(0, rest.find('\n') + 1), out);
    rest.remove_prefix(rest.find('\n') + 1);
    while (!rest.empty()) {
        // Relies on each line ending in a newline: without one, npos + 1 would be 0 and the loop
        // would not advance.
        std::size_t length = rest.find('\n') + 1;
        reader.next_line(rest.substr(0, length), out);
        rest.remove_prefix(length);
    }
    reader.finish(out);
    EXPECT_EQ(out.names, 100001u);
    EXPECT_TRUE(out.in_order);

    struct choosy final : link_sink {
        std::string text;
        void named(std::string_view name, std::string_view cost) override
        {
            text.append(name).append(" ").append(cost).append(";");
        }
        bool wants(std::string_view name) override { return name == "b"; }
    } members;
    // The same reader takes a new statement and another sink after finish(). The cost stands after
    // the closing brace, so members can be named only once it is read; wants() picks the ones kept
    // until then, here both b's.
    reader.first_line("N = {a, b, c, b}(LOCAL)\n", members);
    reader.finish(members);
    EXPECT_EQ(members.text, "b LOCAL;b LOCAL;");
}

// The statements after a long one name their own names, however often.
TEST(statement_reader, a_long_statement_leaves_nothing_to_those_after_it)
{
    struct counted final : link_sink {
        std::size_t names = 0;
        void named(std::string_view, std::string_view) override { names++; }
    } out;
    statement_reader reader(false);
    reader.first_line("hub\tfirst\n", out);
    std::string line;
    for (int i = 0; i < 100000; i++) {
        line = "\t";
        for (int j = 0; j < 10; j++) {
            // i * 10 + j gives a million different names, n0 to n999999, so nothing is saved by
            // their repeating.
            line += "n" + std::to_string(i * 10 + j) + ", ";
        }
        reader.next_line(line + "\n", out);
    }
    reader.finish(out);
    // One name for each of 100000 short statements, added to the 1000001 of the long one. Work per
    // statement that grew with the long one's size would show here as time, not as a wrong count.
    for (int i = 0; i < 100000; i++) {
        reader.first_line("s\tx\n", out);
        reader.finish(out);
    }
    EXPECT_EQ(out.names, 1000001u + 100000u);
}

// 2^31 parentheses open, on lines a map may hold: the depth overflowed an int,
// and the name after them passed for a link.
TEST(statement_reader, a_cost_opened_past_two_gibibytes_deep_stays_open)
{
    statement_reader reader(false);
    written out;
    reader.first_line("a\tb(\n", out);
    // One more than the largest 32-bit int, hence the long long here and in the count.
    constexpr long long opened = 1LL << 31;
    const std::string line = "\t" + std::string(8187, '(') + "\n";
    long long depth = 1;
    // Starts from 1 for the parenthesis after b. After 262304 full lines the depth is 2147482849,
    // and the line after the loop opens the remaining 799 to reach 2^31 exactly.
    for (; depth + 8187 <= opened; depth += 8187) {
        reader.next_line(line, out);
    }
    reader.next_line("\t" + std::string(static_cast<std::size_t>(opened - depth), '(') + "\n",
                     out);
    reader.next_line("\tc\n", out);
    reader.finish(out);
    // Compared without statement(), so the leading ", " is still there. A c in it would mean that
    // the cost had been taken as closed.
    EXPECT_EQ(out.text, ", b");
}

// What each line is to the statements, and when the sink hears of them: "<"
// a statement begun, ">" ended, after the names it still owed.
TEST(statement_lines, lines_begin_continue_and_end_statements)
{
    struct traced final : link_sink {
        std::string trace;
        void named(std::string_view name, std::string_view) override
        {
            trace.append(name).append(" ");
        }
        void statement_begins() override { trace += "< "; }
        void statement_ended() override { trace += "> "; }
    };
    struct {
        const char *name;
        const char *lines;
        const char *trace;
    } const cases[] = {
        {"ended by a name line", "a\tb\n\tc\n#N\tx\n", "< first b continued c > outside eof"},
        {"ended by a blank line, after which nothing continues", "a\tb\n\n\tc\n",
         "< first b > outside outside eof"},
        {"ended by other white space", "a\tb\n\vc\n\r\n", "< first b > outside outside eof"},
        {"ended by the next statement", "a\tb\nc\td\n", "< first b > < first eof d >"},
        {"ended by the end of the input", "a\tb\n\tc", "< first b continued eof c >"},
        // The builder follows the directive: as a statement it names nobody.
        {"ended by a directive", "a\tb\nfile {m}\n\tc\n",
         "< first b > < first continued eof >"},
        {"in none", "# c\n\tb\n b\n", "outside outside outside eof"},
    };
    for (const auto &c : cases) {
        statement_reader reader;
        traced out;
        std::string_view lines = c.lines;
        while (!lines.empty()) {
            std::size_t length = std::min(lines.find('\n'), lines.size() - 1) + 1;
            // line() calls the sink before it returns, so its events stand before the word for the
            // line. In "a\tb\nc\td\n" the second line adds "b > < " and then "first ".
            switch (reader.line(lines.substr(0, length), out)) {
            case statement_line::outside: out.trace += "outside "; break;
            case statement_line::first: out.trace += "first "; break;
            case statement_line::continued: out.trace += "continued "; break;
            }
            lines.remove_prefix(length);
        }
        out.trace += "eof ";
        reader.finish(out);
        // A second finish() must add nothing: no further name and no second ">".
        reader.finish(out);
        EXPECT_EQ(out.trace, std::string(c.trace) + " ") << c.name;
    }
}

TEST(statement_lines, where_statements_begin_and_go_on)
{
    EXPECT_TRUE(starts_statement("a\tb\n"));
    EXPECT_TRUE(starts_statement("{a}\n"));
    // A vertical tab is in this list and in the one below: such a line neither starts a statement
    // nor continues one. The same holds for an empty line.
    for (const char *line : {"#N\ta\n", "# c\n", " a\n", "\ta\n", "\n", "\r\n", "\va\n", ""}) {
        EXPECT_FALSE(starts_statement(line)) << line;
    }
    EXPECT_TRUE(continues_statement(" a\n"));
    EXPECT_TRUE(continues_statement("\ta\n"));
    for (const char *line : {"\va\n", "\n", "#\ta\n", "a\n", ""}) {
        EXPECT_FALSE(continues_statement(line)) << line;
    }
}

} // namespace
