#include "lookup/lookups.h"

#include "location.h"
#include "test_util.h"

#include <algorithm>
#include <cctype>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <sys/stat.h>

namespace {

const std::string maps(maps_dir);

// An index of the given text, open for lookups.
struct index_of {
    explicit index_of(const std::string &text)
    {
        write_file(dir / "index", text);
        EXPECT_TRUE(index.open(path.c_str()));
    }
    scratch_dir dir;
    std::string path = dir / "index";
    lookups index;
};

captured search(const std::string &index_text, const std::string &site,
                lookup_options options = {})
{
    index_of index(index_text);
    return capture([&] { index.index.print_site(site.c_str(), options); });
}

std::string replace_all(std::string text, const std::string &from, const std::string &to)
{
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// One map file with three entries, at offsets 0, 20 and 35, one with a second
// entry for beta, one with a third that ends the file without a newline, and
// (m4) one with two entries of beta, at 0 and 17.
const std::string map_text = "#N\talpha\nalpha\tbeta\n#N\tbeta\n#S\tSun\n#N\tgamma\n";
const std::string other_map_text = "#N\tbeta\n#S\tother\n";
const std::string eof_map_text = "#N\tbeta\n#S\tlast";
const std::string alpha = "System name:     alpha\nalpha\tbeta\n";
const std::string beta = "System name:     beta\nSystem type:     Sun\n";
const std::string other_beta = "System name:     beta\nSystem type:     other\n";
const std::string gamma_entry = "System name:     gamma\n";
const std::string bad_format = "sitecard: warning: bad format in sitecard database\n";

std::string stale(const std::string &site, long long offset, const std::string &path)
{
    return "sitecard: warning: sitecard database out of date: " + site + " is not at offset " +
           std::to_string(offset) + " of " + path + "\n";
}

std::string out_of_date(const std::string &site, long long offset, const std::string &path)
{
    return stale(site, offset, path) + "no site entry for " + site + "\n";
}

struct search_case {
    const char *name;
    // "@" stands for the suite's scratch directory, holding m, m2, m3, eof and a
    // FIFO; "%" for the name, below the maps directory, of one holding "my maps".
    std::string index;
    std::string site;
    std::string out;
    std::string err;
    const char *flags = ""; // the lookup's options, as on the command line
};

lookup_options options_of(std::string_view flags)
{
    auto has = [&](char letter) { return flags.find(letter) != std::string_view::npos; };
    return {.raw = has('r'), .every = has('a'), .fold_case = has('f'), .where = has('w')};
}

void PrintTo(const search_case &c, std::ostream *os)
{
    *os << c.name;
}

const std::string three = "alpha\t0 @/m\nbeta\t20 @/m\ngamma\t35 @/m\n";
// Like a C string's, a key's text ends at a NUL byte; the key does not.
const std::string nul_in_key = std::string("beta\0x", 6);

// One lookup without options, through indexes and lines of every shape.
const search_case search_cases[] = {
    {"first_line", three, "alpha", alpha, ""},
    {"middle_line", three, "beta", beta, ""},
    {"last_line", three, "gamma", gamma_entry, ""},
    {"last_line_without_newline", "alpha\t0 @/m\nbeta\t20 @/m", "beta", beta, ""},
    {"absent_before_first", three, "aaa", "", "no site entry for aaa\n"},
    {"absent_between", three, "b", "", "no site entry for b\n"},
    {"absent_after_last", three, "zeta", "", "no site entry for zeta\n"},
    {"empty_index", "", "alpha", "", "no site entry for alpha\n"},
    {"prefix_is_no_match", "alphabet\t0 @/m\n", "alpha", "", "no site entry for alpha\n"},
    {"longer_name_is_no_match", "alpha\t0 @/m\n", "alphabet", "",
     "no site entry for alphabet\n"},
    {"case_matters", "alpha\t0 @/m\n", "ALPHA", "", "no site entry for ALPHA\n"},
    {"colon_ends_key", "beta: 20 @/m\n", "beta", beta, ""},
    {"carriage_return_before_tab", "alpha\r\t0 @/m\nbeta\r\t20 @/m\n", "beta", beta, ""},
    // An offset is an optional '-' and decimal digits that fit, and nothing else.
    {"offset_with_junk", "beta\t20x @/m\n", "beta", "",
     bad_format + "no site entry for beta\n"},
    {"offset_with_plus", "beta\t+20 @/m\n", "beta", "",
     bad_format + "no site entry for beta\n"},
    {"offset_of_no_digits", "alpha\tjunk @/m\n", "alpha", "",
     bad_format + "no site entry for alpha\n"},
    // Sort puts blank lines first; they hide no line after them.
    {"blank_first_line", "\nalpha\t0 @/m\nbeta\t20 @/m\n", "alpha", alpha, ""},
    {"blank_lines_first", "\n\n\nalpha\t0 @/m\nbeta\t20 @/m\n", "beta", beta, ""},
    {"missing_file_name", "alpha\t0 @/m\nbeta\t20\ngamma\t35 @/m\n", "beta", "",
     bad_format + "no site entry for beta\n"},
    {"missing_offset", "beta\t\n", "beta", "", bad_format + "no site entry for beta\n"},
    {"key_at_end_of_file", "alpha\t0 @/m\nbeta", "beta", "",
     bad_format + "no site entry for beta\n"},
    // The next line is no location of a key that ends its own line.
    {"key_only_line", "alpha\t0 @/m\nbeta\nbeta2\t20 @/m\n", "beta", "",
     bad_format + "no site entry for beta\n"},
    {"empty_site_in_empty_index", "", "", "", "no site entry for \n"},
    {"empty_site_matches_a_blank_line", "\nalpha\t0 @/m\n", "", "",
     bad_format + "no site entry for \n"},
    {"empty_site_matches_only_an_empty_key", "alpha\t0 @/m\n", "", "", "no site entry for \n"},
    {"negative_offset_reads_from_the_start", "alpha\t-5 @/m\n", "alpha", alpha, ""},
    {"negative_offset_elsewhere", "beta\t-5 @/m\n", "beta", "", out_of_date("beta", -5, "@/m")},
    {"stale_offset_at_another_entry", "beta\t0 @/m\n", "beta", "",
     out_of_date("beta", 0, "@/m")},
    {"stale_offset_inside_a_line", "beta\t22 @/m\n", "beta", "",
     out_of_date("beta", 22, "@/m")},
    // What a stale offset lands on inside a line is no name line, whatever it reads.
    {"stale_offset_inside_a_line_at_a_name_lines_text", "beta\t2 @/m5\n", "beta", "",
     out_of_date("beta", 2, "@/m5")},
    {"offset_past_end", "beta\t9999 @/m\n", "beta", "", out_of_date("beta", 9999, "@/m")},
    {"largest_offset", "beta\t9223372036854775807 @/m\n", "beta", "",
     out_of_date("beta", 9223372036854775807, "@/m")},
    {"offset_beyond_a_long", "beta\t99999999999999999999 @/m\n", "beta", "",
     bad_format + "no site entry for beta\n"},
    {"inner_blank_in_file_name", "beta\t20 %/my maps\n", "beta", beta, ""},
    // The empty name means the maps directory itself, which is no map file.
    {"empty_file_name", "beta\t20 \n", "beta", "",
     "sitecard: Can't open data file " + maps + "/\n"},
    {"directory", "beta\t20 @\n", "beta", "", "sitecard: Can't open data file @\n"},
    {"device", "beta\t0 /dev/zero\n", "beta", "", "sitecard: Can't open data file /dev/zero\n"},
    {"fifo", "beta\t0 @/fifo\n", "beta", "", "sitecard: Can't open data file @/fifo\n"},
    {"missing_absolute_map_file", "beta\t20 /nonexistent/u.x\n", "beta", "",
     "sitecard: Can't open data file /nonexistent/u.x\n"},
    {"missing_relative_map_file", "beta\t20 u.none\n", "beta", "",
     "sitecard: Can't open data file " + maps + "/u.none\n"},
    {"nul_ends_the_text_of_a_key", "alpha\t0 @/m\n" + nul_in_key + "\t20 @/m\ngamma\t35 @/m\n",
     "beta", beta, ""},
    {"bytes_after_a_nul_are_no_part_of_the_key", nul_in_key + "\t20 @/m\n", "betax", "",
     "no site entry for betax\n"},
    {"key_with_a_nul_that_ends_its_line", nul_in_key + "\nbeta\t20 @/m\n", "beta", beta,
     bad_format},
};

// With -a: each line that holds the name, in index order, handled as a single
// lookup handles its line; a repeat of the line before it is used once.
const std::string raw_beta = "#N\tbeta\n#S\tSun\n\n";
const std::string raw_other = "#N\tbeta\n#S\tother\n\n";
const std::string first_of_m4 = "System name:     beta\nSystem type:     first\n";
const std::string second_of_m4 = "System name:     beta\nSystem type:     second\n";
const std::string around_first = "beta\t0 @/m2\nbeta\t20 @/m\nc\t35 @/m\n";

const search_case every_line_cases[] = {
    {"first_lines_of_the_index", around_first, "beta", other_beta + beta, "", "-a"},
    {"middle_lines", "a\t0 @/m\nbeta\t0 @/m2\nbeta\t20 @/m\nc\t35 @/m\n", "beta",
     other_beta + beta, "", "-a"},
    {"last_lines", "a\t0 @/m\nbeta\t0 @/m2\nbeta\t20 @/m", "beta", other_beta + beta, "", "-a"},
    {"raw", around_first, "beta", raw_other + raw_beta, "", "-ar"},
    {"one_line", "a\t0 @/m\nbeta\t20 @/m\nc\t35 @/m\n", "beta", raw_beta, "", "-ar"},
    {"identical_lines_once", "beta\t0 @/m2\nbeta\t0 @/m2\nbeta\t20 @/m\nbeta\t20 @/m\n", "beta",
     other_beta + beta, "", "-a"},
    {"stale_line_among_them", "beta\t0 @/m\nbeta\t0 @/m2\n", "beta", other_beta,
     stale("beta", 0, "@/m"), "-a"},
    {"missing_file_among_them", "beta\t0 @/m2\nbeta\t20 @/none\nbeta\t20 @/m\n", "beta",
     raw_other + raw_beta, "sitecard: Can't open data file @/none\n", "-ar"},
    {"malformed_line_among_them", "beta\t0 @/m2\nbeta\nbeta\t20 @/m\n", "beta",
     other_beta + beta, bad_format, "-a"},
    {"one_entry_under_several_spellings",
     "beta\t20 @/m\nbeta\t0 @/m2\nbeta\t20 @//m\nbeta\t20 @/./m\nbeta\t0 @/.//m2\n", "beta",
     beta + other_beta, "", "-a"},
    {"every_line_failing", "beta\t0 @/m\nbeta\nbeta\t20 @/none\nbeta\t35 @/m\n", "beta", "",
     stale("beta", 0, "@/m") + bad_format + "sitecard: Can't open data file @/none\n" +
         out_of_date("beta", 35, "@/m"),
     "-a"},
    {"none", "a\t0 @/m\nc\t35 @/m\n", "beta", "", "no site entry for beta\n", "-a"},
    // A negative offset reads from the start: the same place as offset 0, in a
    // file that opens or one that does not.
    {"negative_offset_is_the_start", "beta\t-5 @/m2\nbeta\t0 @/m2\n", "beta", other_beta, "",
     "-a"},
    {"negative_offset_in_a_missing_file", "beta: 0 @/none\nbeta\t\t-5 @/none\n", "beta", "",
     "sitecard: Can't open data file @/none\n", "-a"},
    // A file's lines that go back in it, as a file indexed twice leaves them:
    // each place still once, however its file is spelt.
    {"lines_going_back_in_a_file",
     "beta\t17 @/m4\nbeta\t0 @/m4\nbeta\t17 @//m4\nbeta\t0 @/./m4\n", "beta",
     second_of_m4 + first_of_m4, "", "-a"},
    {"lines_going_back_past_a_repeat",
     "beta\t0 @/m4\nbeta\t17 @/m4\nbeta\t0 @/m4\nbeta\t17 @/m4\n", "beta",
     first_of_m4 + second_of_m4, "", "-a"},
    {"lines_going_back_in_a_missing_file", "beta\t5 @/none\nbeta\t0 @/none\nbeta\t5 @/none\n",
     "beta", "",
     "sitecard: Can't open data file @/none\nsitecard: Can't open data file @/none\n", "-a"},
};

// Without -a, a line that yields no entry does not hide one that does: the first
// entry that passes the check is printed, and a miss is reported only when none
// does and a line was malformed or out of date.
const search_case first_passing_cases[] = {
    {"stale_first", "beta\t0 @/m\nbeta\t0 @/m2\n", "beta", other_beta, stale("beta", 0, "@/m")},
    {"malformed_first", "beta\nbeta\t20 @/m\n", "beta", beta, bad_format},
    {"missing_file_first", "beta\t20 @/none\nbeta\t20 @/m\n", "beta", beta,
     "sitecard: Can't open data file @/none\n"},
    {"stale_twice_over", "beta\t0 @/m\nbeta\t0 @//m\nbeta\t35 @/m\n", "beta", "",
     stale("beta", 0, "@/m") + out_of_date("beta", 35, "@/m")},
    {"only_missing_files", "beta\t20 @/none\nbeta\t20 @/none\nbeta\t20 @/none2\n", "beta", "",
     "sitecard: Can't open data file @/none\nsitecard: Can't open data file @/none2\n"},
    {"spelling_through_the_maps_directory",
     "beta\t20 " + maps + "//%/my maps\nbeta\t20 %/my maps\nbeta\t35 @/m\n", "beta", beta, ""},
};

// -f: every spelling of the name is looked up, in index order; without -a the
// first entry that passes the check is printed, with -a every entry once. -w
// puts where each entry comes from before it.
const std::string upper = "System name:     BETA\nSystem type:     upper\n";
const std::string spellings = "BETA\t0 @/m3\nalpha\t0 @/m\nbeta\t20 @/m\nbeta\t0 @/m2\n";
// One place under two spellings, whose check only the second passes; a repeat
// under the first is reported once.
const std::string one_place = "BETA\t0 @/m2\nBETA\t0 @//m2\nbeta\t0 @/m2\n";
const std::string eof_then_m = "beta\t0 @/eof\nbeta\t20 @/m\n";

const search_case any_case_and_where_cases[] = {
    {"first_spelling", spellings, "Beta", upper, "", "-f"},
    {"every_spelling", spellings, "beta", upper + beta + other_beta, "", "-af"},
    {"stale_spelling_first", "BETA\t5 @/m3\nbeta\t20 @/m\n", "beta", beta,
     stale("BETA", 5, "@/m3"), "-f"},
    {"no_spelling", spellings, "zeta", "", "no site entry for zeta\n", "-f"},
    {"spelling_ended_by_a_nul", "alpha\t0 @/m\n" + nul_in_key + "\t20 @/m\n", "BETA", beta, "",
     "-f"},
    {"case_without_f", spellings, "Beta", "", "no site entry for Beta\n"},
    {"one_entry_two_spellings", "BETA\t0 @/m3\nbeta\t0 @/m3\n", "beta", upper, "", "-af"},
    {"where", three, "beta", "@/m:3\n" + beta, "", "-w"},
    {"where_raw_every", "beta\t20 @/m\nbeta\t0 @/m2\n", "beta",
     "@/m:3\n" + raw_beta + "@/m2:1\n" + raw_other, "", "-arw"},
    {"where_negative_offset", "alpha\t-5 @/m\n", "alpha", "@/m:1\n" + alpha, "", "-w"},
    {"after_an_entry_ending_its_file_without_newline", eof_then_m, "beta",
     "System name:     beta\nSystem type:     last\n" + beta, "", "-a"},
    {"where_after_an_entry_ending_its_file_without_newline", eof_then_m, "beta",
     "@/eof:1\nSystem name:     beta\nSystem type:     last\n@/m:3\n" + beta, "", "-aw"},
    {"where_raw_after_an_entry_ending_its_file_without_newline", eof_then_m, "beta",
     "@/eof:1\n#N\tbeta\n#S\tlast\n@/m:3\n" + raw_beta, "", "-arw"},
    {"place_failing_one_spelling", one_place, "beta", other_beta, stale("BETA", 0, "@/m2"),
     "-f"},
    {"place_failing_one_spelling_every", one_place, "beta", other_beta,
     stale("BETA", 0, "@/m2"), "-af"},
    {"place_failing_one_spelling_where", one_place, "beta", "@/m2:1\n" + other_beta,
     stale("BETA", 0, "@/m2"), "-fw"},
    {"place_failing_one_spelling_raw_every_where", one_place, "Beta", "@/m2:1\n" + raw_other,
     stale("BETA", 0, "@/m2"), "-afrw"},
};

class search_test : public testing::TestWithParam<search_case> {
  protected:
    static void SetUpTestSuite()
    {
        dir = new scratch_dir;
        write_file(*dir / "m", map_text);
        write_file(*dir / "m2", other_map_text);
        write_file(*dir / "m3", "#N\tBETA\n#S\tupper\n");
        write_file(*dir / "eof", eof_map_text);
        write_file(*dir / "m4", "#N\tbeta\n#S\tfirst\n#N\tbeta\n#S\tsecond\n");
        write_file(*dir / "m5", "x #N\tbeta\n#S\tSun\n");
        mkfifo((*dir / "fifo").c_str(), 0600);
        // Tests running side by side share the maps directory: a directory of
        // the suite's own there, removed with it.
        in_maps = new scratch_dir(maps + "/t.");
        write_file(*in_maps / "my maps", map_text);
    }
    static void TearDownTestSuite()
    {
        delete in_maps;
        delete dir;
    }
    // The text with its placeholders filled in.
    static std::string filled(const std::string &text)
    {
        return replace_all(replace_all(text, "@", dir->path()), "%",
                           in_maps->path().substr(maps.size() + 1));
    }
    static scratch_dir *dir;
    static scratch_dir *in_maps;
};
scratch_dir *search_test::dir;
scratch_dir *search_test::in_maps;

TEST_P(search_test, prints_or_reports)
{
    const search_case &c = GetParam();
    captured result = search(filled(c.index), c.site, options_of(c.flags));
    EXPECT_EQ(result.out, filled(c.out));
    EXPECT_EQ(result.err, filled(c.err));
    EXPECT_EQ(result.exit_status, -1);
}

std::string case_name(const testing::TestParamInfo<search_case> &info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(shapes, search_test, testing::ValuesIn(search_cases), case_name);
INSTANTIATE_TEST_SUITE_P(every_line, search_test, testing::ValuesIn(every_line_cases),
                         case_name);
INSTANTIATE_TEST_SUITE_P(first_that_passes, search_test, testing::ValuesIn(first_passing_cases),
                         case_name);
INSTANTIATE_TEST_SUITE_P(any_case_and_where, search_test,
                         testing::ValuesIn(any_case_and_where_cases), case_name);

// The first line that holds a name is used, wherever the search's probes fall:
// lines added before or after it change nothing.
TEST_F(search_test, duplicate_names_give_the_first_line)
{
    const std::string dups = "beta\t0 @/m2\nbeta\t20 @/m\nbeta\t20 @/m\n";
    for (int before = 0; before < 40; before += 3) {
        for (int after = 0; after < 40; after += 7) {
            std::string index;
            for (int i = 0; i < before; i++) {
                index += "a" + std::to_string(1000 + i) + "\t0 @/m\n";
            }
            index += dups;
            for (int i = 0; i < after; i++) {
                index += "c" + std::to_string(1000 + i) + "\t35 @/m\n";
            }
            captured result = search(filled(index), "beta");
            ASSERT_EQ(result.out, other_beta) << before << " before, " << after << " after";
            ASSERT_EQ(result.err, "");
        }
    }
}

// -l: the distinct names that begin with a prefix, in index order; with -f
// whatever their case.
TEST(list_names, names_beginning_with_a_prefix)
{
    const std::string index = "Alpha\t0 m\nDECnet\t0 m\nalpha\t0 m\nalpha\t5 m\nalphabet\t0 m\n"
                              "beta: 0 m\nbeta\t9 m\ndecvax\t0 m\ndecwrl\t0 m\n";
    const struct {
        const char *prefix;
        bool fold;
        std::string out;
        std::string err;
    } cases[] = {
        {"alpha", false, "alpha\nalphabet\n", ""},
        {"", false, "Alpha\nDECnet\nalpha\nalphabet\nbeta\ndecvax\ndecwrl\n", ""},
        {"dec", false, "decvax\ndecwrl\n", ""},
        {"DEC", false, "DECnet\n", ""},
        {"x", false, "", "no site name begins with x\n"},
        {"alphabets", false, "", "no site name begins with alphabets\n"},
        {"DEC", true, "DECnet\ndecvax\ndecwrl\n", ""},
        {"ALPHA", true, "Alpha\nalpha\nalphabet\n", ""},
        {"dECw", true, "decwrl\n", ""},
        {"Zeta", true, "", "no site name begins with Zeta\n"},
    };
    index_of lookups(index);
    for (const auto &c : cases) {
        captured result = capture([&] { lookups.index.list_names(c.prefix, c.fold); });
        EXPECT_EQ(result.out, c.out) << c.prefix << (c.fold ? " -f" : "");
        EXPECT_EQ(result.err, c.err) << c.prefix << (c.fold ? " -f" : "");
    }
}

// -l and -fl: a name's text ends at a NUL byte, as a lookup's does.
TEST(list_names, a_nul_ends_a_name)
{
    index_of lookups(nul_in_key + "\t20 m\nbetb\t0 m\n");
    for (bool fold : {false, true}) {
        captured result =
            capture([&] { lookups.index.list_names(fold ? "BET" : "bet", fold); });
        EXPECT_EQ(result.out, "beta\nbetb\n") << fold;
    }
}

// The line -w puts before an entry starts a line of its own after an entry that
// ended its file without a newline, for the same name or the next.
TEST_F(search_test, where_after_the_last_name_ended_without_newline)
{
    index_of lookups(filled("alpha\t0 @/m\nbeta\t0 @/eof\n"));
    captured result = capture([&] {
        lookups.index.print_site("beta", {.where = true});
        lookups.index.print_site("alpha", {.where = true});
    });
    EXPECT_EQ(result.out, *dir / "eof:1\nSystem name:     beta\nSystem type:     last\n" +
                              *dir / "m:1\n" + alpha);
    EXPECT_EQ(result.err, "");
}

// Keys are compared whole however long they are; a line longer than a line
// reader hands out is malformed, never cut into a shorter key or file name.
TEST_F(search_test, over_long_fields)
{
    const std::size_t field_buffer = 8192;
    std::string long_key(9000, 'k');
    write_file(*dir / "long", "#N\t" + long_key + "\n");
    std::string index = filled("a\t0 @/m\n" + long_key + "\t0 @/long\nz\t35 @/m\n");
    EXPECT_EQ(search(index, long_key).err, bad_format + "no site entry for " + long_key + "\n");
    EXPECT_EQ(search(index, long_key.substr(0, field_buffer - 1)).err,
              "no site entry for " + long_key.substr(0, field_buffer - 1) + "\n");
    // Past what a line reader hands out, the key still orders the line.
    for (const std::string &other :
         {long_key.substr(0, field_buffer), long_key.substr(0, long_key.size() - 1) + "j"}) {
        EXPECT_EQ(search(index, other).err, "no site entry for " + other + "\n");
    }

    std::string long_name = *dir / std::string(field_buffer, 'f');
    captured result = search("beta\t20 " + long_name + "\n", "beta");
    EXPECT_EQ(result.err, bad_format + "no site entry for beta\n");
    std::string long_offset = std::string(field_buffer, '0') + "20";
    result = search(filled("beta\t" + long_offset + " @/m\n"), "beta");
    EXPECT_EQ(result.err, bad_format + "no site entry for beta\n");
}

// Writes `map_file`, one entry for each name, and returns its index; each line's
// offset takes the leading zeros `zeros` gives, which leave it as it is but
// stretch the line.
std::string index_of_names(const std::string &map_file, const std::set<std::string> &names,
                           const std::function<std::size_t()> &zeros)
{
    std::string map;
    std::string index;
    for (const std::string &name : names) {
        index += name + "\t" + std::string(zeros(), '0') + std::to_string(map.size()) + " " +
                 map_file + "\n";
        map += "#N\t" + name + "\n";
    }
    write_file(map_file, map);
    return index;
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
        std::string index = index_of_names(dir / ("map" + std::to_string(seed)), names, [&] {
            return rng() % 4 == 0 ? rng() % 4000 : rng() % 3;
        });

        std::vector<std::string> absent;
        for (const std::string &name : names) {
            for (std::string other : {name + "0", name.substr(0, name.size() - 1)}) {
                if (!other.empty() && names.count(other) == 0) {
                    absent.push_back(other);
                }
            }
        }

        index_of f(index);
        std::string want_out;
        std::string want_err;
        captured result = capture([&] {
            for (const std::string &name : names) {
                f.index.print_site(name.c_str(), {});
                want_out += "System name:     " + name + "\n";
            }
            for (const std::string &name : absent) {
                f.index.print_site(name.c_str(), {});
                want_err += "no site entry for " + name + "\n";
            }
        });
        ASSERT_EQ(result.out, want_out) << "seed " << seed;
        ASSERT_EQ(result.err, want_err) << "seed " << seed;
    }
}

std::string folded(std::string text)
{
    for (char &c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// The same with few letters in both cases, so that names differ only in case
// and share long stretches: -f -a finds the entry of every name that differs
// from the one asked for only in case, in index order, and -fl every name that
// begins so, whatever the lines' lengths make of the search's probes.
TEST(search_property, finds_every_spelling_and_only_those)
{
    scratch_dir dir;
    for (unsigned seed = 1; seed <= 30; seed++) {
        std::mt19937 rng(seed);
        static const std::string alphabet = "aAbB.-_";
        std::set<std::string> names;
        int count = std::uniform_int_distribution<int>(1, 300)(rng);
        while (static_cast<int>(names.size()) < count) {
            std::size_t length = rng() % 8 == 0 ? 20 + rng() % 400 : 1 + rng() % 6;
            std::string name;
            for (std::size_t i = 0; i < length; i++) {
                name += alphabet[rng() % (i < 20 ? alphabet.size() : 2)];
            }
            names.insert(name);
        }
        index_of f(index_of_names(dir / ("map" + std::to_string(seed)), names,
                                  [&] { return rng() % 4 == 0 ? rng() % 4000 : 0; }));

        for (int probe = 0; probe < 40; probe++) {
            auto pick = names.begin();
            std::advance(pick, static_cast<long>(rng() % names.size()));
            std::string asked = *pick;
            for (char &c : asked) {
                if (rng() % 2 == 0 && std::isalpha(static_cast<unsigned char>(c))) {
                    c = static_cast<char>(c ^ 0x20);
                }
            }
            std::string prefix = asked.substr(0, rng() % (asked.size() + 1));
            std::string want_entries;
            std::string want_names;
            for (const std::string &name : names) {
                if (folded(name) == folded(asked)) {
                    want_entries += "System name:     " + name + "\n";
                }
                if (folded(name).rfind(folded(prefix), 0) == 0) {
                    want_names += name + "\n";
                }
            }
            captured result = capture(
                [&] { f.index.print_site(asked.c_str(), {.every = true, .fold_case = true}); });
            ASSERT_EQ(result.out, want_entries) << "seed " << seed << ", " << asked;
            ASSERT_EQ(result.err, "") << "seed " << seed << ", " << asked;
            result = capture([&] { f.index.list_names(prefix.c_str(), true); });
            ASSERT_EQ(result.out, want_names) << "seed " << seed << ", " << prefix;
        }
    }
}

} // namespace
