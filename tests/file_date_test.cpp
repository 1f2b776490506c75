// The files of a stream of postings and the dates their heads give them.
#include "lookup/file_date.h"
#include "test_util.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Checks which posted file a byte offset in a stream belongs to, where that file and its first
// entry begin, and what date its head gives. Streams are built as strings, written to a scratch
// directory and opened as a map_file, and expected offsets are found in the same strings. One test
// compares file_dates with a table of hand-made streams, the next compares an object kept over
// many questions with a new one for each, and the last compares file_heads, fed line by line, with
// file_dates. Dates are compared through date_text(), so a missing date has a text too.
const std::string none = date_text(std::nullopt);

// 3000 times the 13 bytes of "file {u.a.1}\n" give 39000 bytes of directives; zero times gives an
// empty string.
std::string repeated(const std::string &text, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// One row is a stream, a question and the whole answer expected. Places are given as text to look
// for, and the first occurrence is taken, so a text must not turn up in the stream before the
// place that is meant.
struct head_case {
    const char *what;
    std::string stream;
    std::string at;    // the text at whose first line the file is asked for
    std::string name;  // the file's name
    // A file starts after its directive's line, not at it: for "file {u.a.1}\n# Mon" that is
    // offset 13.
    std::string start; // the text that starts the file; empty for the stream's start
    // Holds a month alone, as 1988-06, where the head names no day.
    std::string date;
    // This can also be the next directive's text, where another name follows before any name line.
    std::string first_entry; // the text of its first name line; empty: the file's end
};

TEST(file_dates, heads_of_a_stream)
{
    // The "#W" date here, 1988-03-04, is later than the 1987 heads of many rows, so counting it
    // would change the date they expect.
    const std::string entry = "#N\talpha\n#W\tann; Fri Mar  4 1988\nalpha\tbeta\n";
    // In the first row the "#" lines give 1987-04-27 and 1987-04-14; the later one wins although
    // it stands first.
    const head_case cases[] = {
        {"several dates in the head, the latest counts, '#' and \"file\" lines only",
         "#N\told\nfile {u.a.1}\n# start of u.a.1: Mon Apr 27 13:29:09 EDT 1987\n"
         "Tue May  5 1987 is no comment\n#\tlast updated Tue Apr 14 1987\n" +
             entry,
         "#N\talpha", "u.a.1", "# start", "1987-04-27", "#N\talpha"},
        {"a month without a day comes before that month's days",
         "file {u.a.1}\n# May 1991\n# Fri May  3 1991\n" + entry, "#N\talpha", "u.a.1", "# May",
         "1991-05-03", "#N\talpha"},
        {"none in the head; the entry's dates and a head below it do not count",
         "file {u.a.1}\n#\n" + entry + "# Sun Aug 30 1992\n#N\tgamma\n", "#N\tgamma", "u.a.1",
         "#\n#N", none, "#N\talpha"},
        {"a line that begins \"file\" but is no directive dates its file",
         "file {u.aus.1}\nfile {u.aus.1} # Wed Aug 19 11:27:01 +1000 1992\n" + entry,
         "#N\talpha", "u.aus.1", "file {u.aus.1} #", "1992-08-19", "#N\talpha"},
        {"a directive repeating the name before any name line does not end the file",
         "file {u.a.1}\n# Mon Apr 27 1987\nfile {u.a.1}\n# shar\n" + entry, "#N\talpha",
         "u.a.1", "# Mon", "1987-04-27", "#N\talpha"},
        {"asked for within that head, the same file",
         "file {u.a.1}\n# Mon Apr 27 1987\nfile {u.a.1}\n# Tue Apr 28 1987\n" + entry, "# Mon",
         "u.a.1", "# Mon", "1987-04-28", "#N\talpha"},
        {"after a name line, the same name begins another file",
         "file {u.a.1}\n# Mon Apr 27 1987\n" + entry + "file {u.a.1}\n# Jun 1988\n#N\tgamma\n",
         "#N\tgamma", "u.a.1", "# Jun", "1988-06", "#N\tgamma"},
        {"another name ends a head without name lines",
         "file {u.a.1}\n# Mon Apr 27 1987\nfile {u.b.1}\n" + entry, "# Mon", "u.a.1", "# Mon",
         "1987-04-27", "file {u.b.1}"},
        {"without a directive, the map file from its start", "# Thu Jan  7 1988\n" + entry,
         "#N\talpha", "stream", "", "1988-01-07", "#N\talpha"},
        {"a day past its month's end dates nothing",
         "file {u.a.1}\n# Tue Feb 30 1991, Feb 29 1988\n" + entry, "#N\talpha", "u.a.1", "#",
         "1988-02-29", "#N\talpha"},
        {"a tab, or nothing, between \"file\" and the brace",
         "file {u.z.1}\n" + entry + "file\t{u.a.1}\n# Mon Apr 27 1987\n#N\tgamma\n",
         "#N\tgamma", "u.a.1", "# Mon", "1987-04-27", "#N\tgamma"},
        {"no blank before the brace",
         "file {u.z.1}\n" + entry + "file{u.a.1}\n# Mon Apr 27 1987\n#N\tgamma\n", "#N\tgamma",
         "u.a.1", "# Mon", "1987-04-27", "#N\tgamma"},
        {"braces in lines that are no directive, \"file {\" not beginning a line",
         "file {u.a.1}\n# Mon Apr 27 1987\n# see file {u.z.1}\nxfile {u.z.1}\n{file {u.z.1}\n"
         "file {\n" +
             entry,
         "#N\talpha", "u.a.1", "# Mon", "1987-04-27", "#N\talpha"},
        {"a second brace in a directive's line, and blanks inside its braces",
         "file {u.z.1}\n" + entry + "file  { u.a{1 }\n# Mon Apr 27 1987\n#N\tgamma\n",
         "#N\tgamma", "u.a{1", "# Mon", "1987-04-27", "#N\tgamma"},
        // Repeats that fill many of the blocks the directive search reads back.
        {"a directive repeated thousands of times before any name line",
         "file {u.a.1}\n# Mon Apr 27 1987\n" + repeated("file {u.a.1}\n", 3000) + entry,
         "#N\talpha", "u.a.1", "# Mon", "1987-04-27", "#N\talpha"},
        {"repeats back to a name line",
         "file {u.a.1}\n# Jan  1 1987\n#N\told\nfile {u.a.1}\n# fresh, Jun  1 1989\n" +
             repeated("file {u.a.1}\n", 3000) + entry,
         "#N\talpha", "u.a.1", "# fresh", "1989-06-01", "#N\talpha"},
        {"repeats back to another name",
         "file {u.b.1}\n# Feb  2 1988\nfile {u.a.1}\n# fresh, Mar  3 1988\n" +
             repeated("file {u.a.1}\n", 3000) + entry,
         "#N\talpha", "u.a.1", "# fresh", "1988-03-03", "#N\talpha"},
        {"a head with no name line after it runs to the end",
         "file {u.a.1}\n#N\talpha\nfile {u.c.1}\n# 1990-01-02\n", "# 1990", "u.c.1", "# 1990",
         "1990-01-02", ""},
    };
    scratch_dir dir;
    for (const head_case &c : cases) {
        // The file's own name matters: a question with no directive before it expects "stream" as
        // the name.
        write_file(dir / "stream", c.stream);
        map_file map;
        ASSERT_TRUE(map.open((dir / "stream").c_str()));
        // Made anew for each row, whose stream replaces the last one under the same path, but kept
        // over both passes so that the second meets what the first left behind.
        file_dates dates;
        // A text that is not in the stream would give npos, which the cast turns into -1, so a
        // row's texts have to occur in its stream.
        const auto offset = [&](const std::string &text) {
            return static_cast<off_t>(text.empty() ? 0 : c.stream.find(text));
        };
        // Asked twice, and after a later line, the answer stands.
        for (int pass = 0; pass < 2; ++pass) {
            if (pass == 1) {
                // The end belongs to the stream's last file, which may not be the one the row asks
                // for: where u.b.1 ends the head of u.a.1, this asks about u.b.1 and the next call
                // must go back.
                dates.file_of(map, static_cast<off_t>(c.stream.size()));
            }
            posted_file file = dates.file_of(map, offset(c.at));
            EXPECT_EQ(file.name, c.name) << c.what;
            EXPECT_EQ(file.start, offset(c.start)) << c.what;
            EXPECT_EQ(date_text(file.date), c.date) << c.what;
            // An empty text means the stream's size here, while offset() would make it 0.
            EXPECT_EQ(file.first_entry, c.first_entry.empty()
                                            ? static_cast<off_t>(c.stream.size())
                                            : offset(c.first_entry))
                << c.what;
        }
    }
}

// A stream of many files with a directive every few lines, asked for out of
// order: the answers are those of a fresh search for each.
TEST(file_dates, a_search_remembered_answers_as_a_fresh_one)
{
    std::string stream;
    std::vector<off_t> entries;
    for (int f = 0; f < 400; ++f) {
        // Names run through seven values, so neighbouring files differ in name and no directive is
        // a mere repeat. Days run from 10 to 28, all valid in January.
        stream += "file {u.f." + std::to_string(f % 7) + "}\n# 1990-01-" +
                  std::to_string(10 + f % 19) + "\n";
        // Files get 0 to 3 entries, 600 in all, so some heads are followed directly by another
        // directive. The filler, under 900 bytes, varies the distance from an entry back to its
        // directive.
        for (int e = 0; e < f % 4; ++e) {
            entries.push_back(static_cast<off_t>(stream.size()));
            stream +=
                "#N\ts" + std::to_string(e) + "\n" + std::string(f * 13 % 900, 'x') + "\n";
        }
    }
    scratch_dir dir;
    write_file(dir / "stream", stream);
    map_file map;
    ASSERT_TRUE(map.open((dir / "stream").c_str()));
    file_dates kept;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // 7919 shares no factor with 600, so each entry is asked for once, in jumps both ways:
        // indices 0, 119, 238, 357, 476, 595, then back to 114.
        const off_t at = entries[(i * 7919) % entries.size()];
        file_dates fresh;
        const posted_file want = fresh.file_of(map, at);
        const posted_file got = kept.file_of(map, at);
        EXPECT_EQ(got.name, want.name) << at;
        EXPECT_EQ(got.start, want.start) << at;
        EXPECT_EQ(got.first_entry, want.first_entry) << at;
        EXPECT_EQ(date_text(got.date), date_text(want.date)) << at;
        // The directive is the last before the entry.
        const std::size_t directive = stream.rfind("file {", static_cast<std::size_t>(at));
        // Checked against the text itself, so that an error common to the kept and the fresh
        // object shows as well.
        EXPECT_EQ(got.start, static_cast<off_t>(stream.find('\n', directive) + 1)) << at;
    }
}

// Read a line at a time as -C reads them, a stream gives each name line the
// date file_of() gives it, whatever the order of directives, repeats, heads
// and entries.
TEST(file_heads, dates_as_file_of_gives_them)
{
    // "file {stream}" repeats the name that lines before any directive get from the map file, and
    // "#N\t\n" is a name line without a name.
    const std::string kinds[] = {
        "file {u.a.1}\n",
        "file {u.b.1}\n",
        "file {stream}\n",
        "# Mon Apr 27 1987\n",
        "# Tue Jan 12 1988\n",
        "#\tno date\n",
        "file {u.a.1} # Fri Jun  1 1990\n",
        "#N\talpha\n",
        "#N\t\n",
        "#W\tann; Thu Apr 13 1989\n",
        "alpha\tbeta(DAILY)\n",
        "Sun Aug 30 1992 is no comment\n",
    };
    constexpr std::size_t count = std::size(kinds);
    scratch_dir dir;
    // A fixed start gives the same streams in each run; it is not reset between rounds, so the
    // rounds go on through the sequence.
    std::uint32_t seed = 1;
    for (int round = 0; round < 200; ++round) {
        std::vector<std::string> lines;
        for (int i = 0; i < 30; ++i) {
            seed = seed * 1103515245 + 12345;
            // The low bits of such a generator repeat after short periods, so the upper sixteen
            // choose: the first seed, 1103527590, shifts to 16838, and 16838 % 12 picks kinds[2].
            lines.push_back(kinds[(seed >> 16) % count]);
        }
        std::string stream;
        for (const std::string &line : lines) {
            stream += line;
        }
        write_file(dir / "stream", stream);
        map_file map;
        ASSERT_TRUE(map.open((dir / "stream").c_str()));
        file_dates dates;
        file_heads heads;
        off_t at = 0;
        for (const std::string &line : lines) {
            // The name line itself is handed over before date() is asked, so the date compared is
            // the one standing once that line is read.
            heads.line(line);
            if (line.starts_with("#N")) {
                EXPECT_EQ(date_text(heads.date()), date_text(dates.file_of(map, at).date))
                    << stream << "at " << at;
            }
            // Advanced after the check, so that file_of() gets the offset of the name line's first
            // byte.
            at += static_cast<off_t>(line.size());
        }
    }
}

} // namespace
