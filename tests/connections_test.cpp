#include "connections.h"
#include "test_util.h"

#include <chrono>
#include <gtest/gtest.h>
#include <string>

namespace {

// "SITE: name cost, name cost": what a reader with costs makes of a statement,
// given as its lines.
struct written final : link_sink {
    std::string text;
    void named(std::string_view name, std::string_view cost) override
    {
        text.append(", ").append(name);
        if (!cost.empty()) {
            text.append(" ").append(cost);
        }
    }
};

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
    return reader.site() + ":" + (out.text.empty() ? "" : out.text.substr(1));
}

TEST(statement_reader, names_and_costs_of_each_form)
{
    const struct {
        const char *form;
        std::string lines;
        std::string want;
    } cases[] = {
        {"links with costs", "uunet\t4gen(DEMAND), acad(DEMAND),\n",
         "uunet: 4gen DEMAND, acad DEMAND"},
        {"links without", "huji\thumus\n", "huji: humus"},
        {"a domain", "uunet\t.uu.net\n", "uunet: .uu.net"},
        {"nested cost", "nucsrl\tihnp4((DIRECT+DEMAND)/2), b( LOCAL )\n",
         "nucsrl: ihnp4 (DIRECT+DEMAND)/2, b LOCAL"},
        {"cost after a comma is nobody's", "a\tb, (DAILY) c\n", "a: b, c"},
        {"alias", "mcvax\t= mcvax.nl, cwi\n", "mcvax: mcvax.nl =, cwi ="},
        {"network with cost", "ARPA = {a, b(10), c}(DEDICATED)\n",
         "ARPA: a DEDICATED, b DEDICATED, c DEDICATED"},
        {"network without", "NET = @{a, b}\n", "NET: a, b"},
        {"network, then more", "NET = {a} (LOCAL) z\n", "NET: a LOCAL"},
        {"keyword statements", "dead {crash, foo}\n", "dead:"},
        {"", "private\t{a}\n", "private:"},
        {"", "file {u.usa.ca.1}\n", "file:"},
        {"", "adjust {a(+10)}\n", "adjust:"},
        {"keyword as a plain site", "gateway\ta(DAILY)\n", "gateway: a DAILY"},
        {"continuation lines", "a\tb(DAILY),\n\tc(WEEKLY)\n  d\n", "a: b DAILY, c WEEKLY, d"},
        {"cost over a line break", "a\tb(DAILY+\n\tLOW)\n", "a: b DAILY+ \tLOW"},
        {"comments", "a\tb(DAILY), # c(x)\n\td # e\n", "a: b DAILY, d"},
        {"comment inside a name", "a\tb#c\n", "a: b"},
        {"quoted and bracketed", "\"ucar.edu\"\t<hoptoad>, @host, !x!, d%\n",
         "ucar.edu: hoptoad, host, x, d"},
        {"empty names are none", "a\t@, !! b\n", "a: b"},
        {"named twice counts once", "a\tb(DAILY), c, b(WEEKLY)\n", "a: b DAILY, c"},
        {"unclosed cost runs to the end", "a\tb(DAILY, c\n", "a: b DAILY, c"},
        {"unclosed brace", "N = {a, b\n", "N: a, b"},
        {"stray closers", "a\tb) c} d\n", "a: b, c, d"},
        {"nul ends the line", std::string("a\tb\0c\n\td\n", 9), "a: b, d"},
        {"carriage returns are blanks", "a\tb(DAILY),\r\n\tc\r\n", "a: b DAILY, c"},
        {"no name at all", "(x) , {}\n", ":"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(read_statement(c.lines), c.want) << c.form << ": " << c.lines;
    }
}

TEST(statement_reader, names_without_costs_for_the_builder)
{
    EXPECT_EQ(read_statement("a\tb(DAILY), c = d\nN = {e}(LOCAL)\n", false),
              "a: b, c, d, N, e");
    EXPECT_EQ(read_statement("a\t" + std::string(600, 'n') + "(x)\n", false),
              "a: " + std::string(512, 'n'));
}

TEST(statement_reader, a_long_statement_is_named_once_each_in_one_pass)
{
    std::string lines = "hub\tfirst\n";
    for (int i = 0; i < 100000; i++) {
        lines += "\tn" + std::to_string(i % 50000) + "(DAILY),\n";
    }
    statement_reader reader(true);
    struct counted final : link_sink {
        std::size_t names = 0;
        void named(std::string_view, std::string_view) override { names++; }
    } out;
    std::string_view rest(lines);
    reader.first_line(rest.substr(0, rest.find('\n') + 1), out);
    rest.remove_prefix(rest.find('\n') + 1);
    while (!rest.empty()) {
        std::size_t length = rest.find('\n') + 1;
        reader.next_line(rest.substr(0, length), out);
        rest.remove_prefix(length);
    }
    reader.finish(out);
    EXPECT_EQ(out.names, 50001u);
}

// The names of a long statement were forgotten at a cost of its length at the
// start of every statement after it: 1M names, then 100k short statements,
// took 9 s.
TEST(statement_reader, a_long_statement_costs_nothing_to_those_after_it)
{
    struct counted final : link_sink {
        std::size_t names = 0;
        void named(std::string_view, std::string_view) override { names++; }
    } out;
    statement_reader reader(false);
    auto started = std::chrono::steady_clock::now();
    reader.first_line("hub\tfirst\n", out);
    std::string line;
    for (int i = 0; i < 100000; i++) {
        line = "\t";
        for (int j = 0; j < 10; j++) {
            line += "n" + std::to_string(i * 10 + j) + ", ";
        }
        reader.next_line(line + "\n", out);
    }
    reader.finish(out);
    for (int i = 0; i < 100000; i++) {
        reader.first_line("s\tx\n", out);
        reader.finish(out);
    }
    std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(out.names, 1000001u + 100000u);
    if (!speed_not_its_own) {
        EXPECT_LT(took.count(), 5.0);
    }
}

// 2^31 parentheses open, on lines a map may hold: the depth overflowed an int,
// and the name after them passed for a link.
TEST(statement_reader, a_cost_opened_past_two_gibibytes_deep_stays_open)
{
    statement_reader reader(false);
    written out;
    reader.first_line("a\tb(\n", out);
    constexpr long long opened = 1LL << 31;
    const std::string line = "\t" + std::string(8187, '(') + "\n";
    long long depth = 1;
    for (; depth + 8187 <= opened; depth += 8187) {
        reader.next_line(line, out);
    }
    reader.next_line("\t" + std::string(static_cast<std::size_t>(opened - depth), '(') + "\n",
                     out);
    reader.next_line("\tc\n", out);
    reader.finish(out);
    EXPECT_EQ(out.text, ", b");
}

TEST(statement_lines, where_statements_begin_and_go_on)
{
    EXPECT_TRUE(starts_statement("a\tb\n"));
    EXPECT_TRUE(starts_statement("{a}\n"));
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
