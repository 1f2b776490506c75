#include "site_index.h"

#include "common.h"
#include "test_util.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <random>
#include <set>

namespace {

const std::string maps(maps_dir);

captured search(const std::string &index_text, const std::string &site)
{
    std::FILE *index = std::tmpfile();
    std::fwrite(index_text.data(), 1, index_text.size(), index);
    captured c = capture([&] { find_site(index, site.c_str()); });
    std::fclose(index);
    return c;
}

std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// One map file with three entries, at offsets 0, 20 and 35.
const std::string map_text = "#N\talpha\nalpha\tbeta\n#N\tbeta\n#S\tSun\n#N\tgamma\n";
const std::string alpha = "System name:     alpha\nalpha\tbeta\n";
const std::string beta = "System name:     beta\nSystem type:     Sun\n";
const std::string gamma_entry = "System name:     gamma\n";
const std::string bad_format = "sitecard: warning: bad format in sitecard database\n";

struct search_case {
    const char *name;
    std::string index; // "@" stands for the map file's absolute path
    std::string site;
    std::string out;
    std::string err;
};

const std::string three = "alpha\t0 @\nbeta\t20 @\ngamma\t35 @\n";

const search_case search_cases[] = {
    {"first_line", three, "alpha", alpha, ""},
    {"middle_line", three, "beta", beta, ""},
    {"last_line", three, "gamma", gamma_entry, ""},
    {"last_line_without_newline", "alpha\t0 @\nbeta\t20 @", "beta", beta, ""},
    {"absent_before_first", three, "aaa", "", "no site entry for aaa\n"},
    {"absent_between", three, "b", "", "no site entry for b\n"},
    {"absent_after_last", three, "zeta", "", "no site entry for zeta\n"},
    {"empty_index", "", "alpha", "", "no site entry for alpha\n"},
    {"prefix_is_no_match", "alphabet\t0 @\n", "alpha", "", "no site entry for alpha\n"},
    {"longer_name_is_no_match", "alpha\t0 @\n", "alphabet", "", "no site entry for alphabet\n"},
    {"case_matters", "alpha\t0 @\n", "ALPHA", "", "no site entry for ALPHA\n"},
    {"colon_ends_key", "beta: 20 @\n", "beta", beta, ""},
    {"carriage_return_before_tab", "alpha\r\t0 @\nbeta\r\t20 @\n", "beta", beta, ""},
    {"offset_as_strtol_reads_it", "beta\t+20x @\n", "beta", beta, ""},
    {"missing_file_name", "alpha\t0 @\nbeta\t20\ngamma\t35 @\n", "beta", "",
     bad_format + "no site entry for beta\n"},
    {"missing_offset", "beta\t\n", "beta", "", bad_format + "no site entry for beta\n"},
    {"key_at_end_of_file", "alpha\t0 @\nbeta", "beta", "",
     bad_format + "no site entry for beta\n"},
    {"empty_site_matches_empty_key_at_end", "", "", "", bad_format + "no site entry for \n"},
    {"negative_offset_prints_from_start", "beta\t-5 @\n", "beta", alpha, ""},
    {"offset_past_end_prints_nothing", "beta\t9999 @\n", "beta", "", ""},
    {"inner_blank_in_file_name", "beta\t20 my maps\n", "beta", beta, ""},
    // The empty name means the maps directory itself: it opens, and reads as empty.
    {"blank_after_offset_is_an_empty_file_name", "beta\t20 \n", "beta", "", ""},
    {"missing_absolute_map_file", "beta\t20 /nonexistent/u.x\n", "beta", "",
     "sitecard: Can't open data file /nonexistent/u.x\n"},
    {"missing_relative_map_file", "beta\t20 u.none\n", "beta", "",
     "sitecard: Can't open data file " + maps + "/u.none\n"},
};

void PrintTo(const search_case &c, std::ostream *os)
{
    *os << c.name;
}

class search_test : public testing::TestWithParam<search_case> {
  protected:
    static void SetUpTestSuite()
    {
        dir = new scratch_dir;
        write_file(*dir / "m", map_text);
        put_file(maps + "/my maps", map_text);
    }
    static void TearDownTestSuite() { delete dir; }
    static scratch_dir *dir;
};
scratch_dir *search_test::dir;

TEST_P(search_test, prints_or_reports)
{
    const search_case &c = GetParam();
    captured result = search(replace_all(c.index, "@", *dir / "m"), c.site);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.exit_status, -1);
}

INSTANTIATE_TEST_SUITE_P(shapes, search_test, testing::ValuesIn(search_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(search_test, duplicate_names_give_one_of_their_entries)
{
    std::string index =
        replace_all("alpha\t0 @\nbeta\t0 @\nbeta\t20 @\nbeta\t35 @\n", "@", *dir / "m");
    captured result = search(index, "beta");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(result.out == alpha || result.out == beta || result.out == gamma_entry)
        << result.out;
}

// Keys are compared whole however long they are; an offset text or file name too
// long for the key buffer makes the line malformed instead of being cut.
TEST_F(search_test, over_long_fields)
{
    std::string long_key(9000, 'k');
    std::string index =
        replace_all("a\t0 @\n" + long_key + "\t20 @\nz\t35 @\n", "@", *dir / "m");
    EXPECT_EQ(search(index, long_key).out, beta);
    EXPECT_EQ(search(index, long_key.substr(0, key_buffer_size - 1)).err,
              "no site entry for " + long_key.substr(0, key_buffer_size - 1) + "\n");

    std::string long_name = *dir / std::string(key_buffer_size, 'f');
    captured result = search("beta\t20 " + long_name + "\n", "beta");
    EXPECT_EQ(result.err, bad_format + "no site entry for beta\n");
    std::string long_offset = std::string(key_buffer_size, '0') + "20";
    result = search(replace_all("beta\t" + long_offset + " @\n", "@", *dir / "m"), "beta");
    EXPECT_EQ(result.err, bad_format + "no site entry for beta\n");
}

std::string random_name(std::mt19937 &rng)
{
    static const std::string alphabet = "-.0123456789_abcdefghijklmnopqrstuvwxyz!";
    std::uniform_int_distribution<int> pick(0, static_cast<int>(alphabet.size()) - 1);
    int length = std::uniform_int_distribution<int>(1, 12)(rng);
    if (rng() % 8 == 0) {
        length = std::uniform_int_distribution<int>(13, 512)(rng);
    }
    std::string name;
    for (int i = 0; i < length; i++) {
        name += alphabet[static_cast<std::size_t>(pick(rng))];
    }
    return name;
}

// Sorted indexes of random names whose lines range from a few bytes to thousands:
// every name is found with its own entry, and names next to them are not.
TEST(search_property, finds_every_name_and_only_those)
{
    scratch_dir dir;
    for (unsigned seed = 1; seed <= 40; seed++) {
        std::mt19937 rng(seed);
        std::set<std::string> names;
        int count = std::uniform_int_distribution<int>(1, 300)(rng);
        while (static_cast<int>(names.size()) < count) {
            names.insert(random_name(rng));
        }
        std::string map_file = dir / ("map" + std::to_string(seed));
        std::string map;
        std::string index;
        for (const std::string &name : names) {
            // Leading zeros leave the offset as it is but stretch the line.
            std::size_t zeros = rng() % 4 == 0 ? rng() % 4000 : rng() % 3;
            index += name + "\t" + std::string(zeros, '0') + std::to_string(map.size()) + " " +
                     map_file + "\n";
            map += "#N\t" + name + "\n";
        }
        write_file(map_file, map);

        std::vector<std::string> absent;
        for (const std::string &name : names) {
            for (std::string other : {name + "0", name.substr(0, name.size() - 1)}) {
                if (!other.empty() && names.count(other) == 0) {
                    absent.push_back(other);
                }
            }
        }

        std::FILE *f = std::tmpfile();
        std::fwrite(index.data(), 1, index.size(), f);
        std::string want_out;
        std::string want_err;
        captured result = capture([&] {
            for (const std::string &name : names) {
                find_site(f, name.c_str());
                want_out += "System name:     " + name + "\n";
            }
            for (const std::string &name : absent) {
                find_site(f, name.c_str());
                want_err += "no site entry for " + name + "\n";
            }
        });
        std::fclose(f);
        ASSERT_EQ(result.out, want_out) << "seed " << seed;
        ASSERT_EQ(result.err, want_err) << "seed " << seed;
    }
}

struct strip_case {
    std::string name;
    std::string location;
};

TEST(strip_maps_prefix, location_names)
{
    const strip_case cases[] = {
        {maps + "/u.usa.1", "u.usa.1"},
        {maps + "//u.usa.1", "u.usa.1"},
        {maps + "X/y", "X/y"},
        {maps + "/", ""},
        {maps, maps},
        {"maps/u.usa.1", "maps/u.usa.1"},
        {"[stdin]", "[stdin]"},
        {maps.substr(0, maps.size() - 1) + "/u.usa.1",
         maps.substr(0, maps.size() - 1) + "/u.usa.1"},
    };
    for (const strip_case &c : cases) {
        EXPECT_EQ(strip_maps_prefix(c.name), c.location) << c.name;
    }
}

TEST(strip_maps_prefix, stays_within_the_given_length)
{
    std::string text = maps + "//u.usa.1";
    std::string_view within(text.data(), maps.size() + 1);
    std::string_view result = strip_maps_prefix(within);
    EXPECT_EQ(result.size(), 0U);
    EXPECT_EQ(result.data(), text.data() + maps.size() + 1);
}

TEST(map_file_path, absolute_as_is_else_below_maps_directory)
{
    malloc_ptr storage;
    EXPECT_STREQ(map_file_path("/home/maps/x", storage), "/home/maps/x");
    EXPECT_EQ(map_file_path("u.usa.1", storage), maps + "/u.usa.1");
    EXPECT_EQ(map_file_path("./u.usa.1", storage), maps + "/./u.usa.1");
}

} // namespace
