/*
 * Checks how a "#N" line is split into names and how one name is looked up in such a line, each
 * from a table of lines and expected results.
 */
#include "map_line.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Collects names until the reader returns an empty one, which marks the end, so a line without
// names gives an empty vector.
std::vector<std::string> names_of(const std::string &line)
{
    std::vector<std::string> names;
    name_reader reader(line);
    for (std::string_view name; !(name = reader.next()).empty();) {
        names.emplace_back(name);
    }
    return names;
}

TEST(name_reader, names_and_what_separates_them)
{
    using names = std::vector<std::string>;
    const struct {
        // A std::string built with an explicit length keeps the bytes after an embedded NUL; the
        // names wanted there stop at "b".
        std::string line;
        // Of 600 n's the first 512 make the name; the other 88 are dropped, not returned as a
        // second name, and "short" still follows.
        names want;
    } cases[] = {
        {"#N\talpha\n", {"alpha"}},
        {"#N a, b c\n", {"a", "b", "c"}},
        {"#N\t a,,\t,b ,\n", {"a", "b"}},
        {"#N\n", {}},
        {"#N \n", {}},
        {"#N\ta\r\n", {"a"}},
        // Each character that ends a key in the index separates names too.
        {"#N\tgw: gw0\n", {"gw", "gw0"}},
        {"#N\tambra (former: olambu)\n", {"ambra", "(former", "olambu)"}},
        {"#N\ta\vb\fc\rd\n", {"a", "b", "c", "d"}},
        {std::string("#N\ta b\0c d\n", 12), {"a", "b"}},
        {"#N\ta, b", {"a", "b"}},
        {"#N\t" + std::string(600, 'n') + " short\n", {std::string(512, 'n'), "short"}},
        {"#N\t.mn.org, tcnet, tcnet.mn.org\n", {".mn.org", "tcnet", "tcnet.mn.org"}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(names_of(c.line), c.want) << c.line;
    }
}

// Whole names must match, so neither "alpha" nor "alphabet" is found in a line listing the other.
TEST(name_line_lists, only_strict_name_lines_listing_the_name)
{
    const struct {
        std::string line;
        std::string name;
        bool lists;
    } cases[] = {
        {"#N\talpha, beta\n", "beta", true},
        {"#N alpha\n", "alpha", true},
        {"#N\talphabet\n", "alpha", false},
        {"#N\talpha\n", "alphabet", false},
        {"#Nalpha\n", "alpha", false},
        {"#S\talpha\n", "alpha", false},
        {"alpha\tbeta\n", "alpha", false},
        {"", "alpha", false},
        {"#N\t" + std::string(600, 'n') + "\n", std::string(512, 'n'), true},
        {"#N\tgw:\n", "gw", true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(name_line_lists(c.line, c.name), c.lists) << c.line << " / " << c.name;
    }
}

} // namespace
