// -p: map files indexed as they stand, their file directives lines of them, so
// that an archive of postings is looked up in place; inputs lookups could not
// open again refused before anything is read.
#include "index_fixture.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::size_t count_lines(const std::string &text)
{
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

class index_postings : public index_fixture {
  protected:
    index_postings()
    {
        write_file(dir / "idx", old_index);
        write_file(dir / "idx.links", old_index);
    }

    // sitecard -d dir/idx -p -i OPERANDS..., which must end within 30 seconds.
    run_result index_as_they_stand(const std::vector<std::string> &operands,
                                   run_options options = {}) const
    {
        std::vector<std::string> args = {"-d", dir / "idx", "-p", "-i"};
        args.insert(args.end(), operands.begin(), operands.end());
        options.seconds = 30;
        run_result r = run_sitecard(args, options);
        if (r.status == -1) {
            ADD_FAILURE() << "the run blocked";
        }
        return r;
    }

    void expect_old_files() const
    {
        EXPECT_EQ(read_file(dir / "idx"), old_index);
        EXPECT_EQ(read_file(dir / "idx.links"), old_index);
    }
};

// A stream of postings given as one file: its entries and statements are
// looked up in it, -w giving lines of the file itself.
TEST_F(index_postings, a_file_of_postings_is_looked_up_where_it_stands)
{
    const std::string posting = "#N\tkestrel\n#S\tVAX\nkestrel\theron(DAILY)\n";
    const std::string stream = "file {u.nor.1}\n" + posting + "file {/etc/passwd}\n" +
                               "#N\tkestrel\n#S\tSun\nkestrel\theron(HOURLY)\nfile {}\n";
    write_file(dir / "postings", stream);
    run_result r = index_as_they_stand({dir / "postings", dir / "bin", dir / "none"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "sitecard: " + dir / "bin" + ": Is a directory\nsitecard: Can't open " +
                         dir / "none" + "\n");
    const std::string in_postings = " " + dir / "postings" + "\n";
    auto at = [&](const char *line, std::size_t from = 0) {
        return "\t" + std::to_string(stream.find(line, from)) + in_postings;
    };
    const std::size_t second = stream.find("/etc/passwd");
    EXPECT_EQ(read_file(dir / "idx"),
              "kestrel" + at("#N\tkestrel") + "kestrel" + at("#N\tkestrel", second));
    EXPECT_EQ(read_file(dir / "idx.links"),
              "heron" + at("kestrel\theron") + "heron" + at("kestrel\theron", second));

    r = run_sitecard({"-d", dir / "idx", "-a", "-w", "-r", "kestrel"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, dir / "postings" + ":2\n" + posting + "\n" + dir / "postings" + ":6\n" +
                         "#N\tkestrel\n#S\tSun\nkestrel\theron(HOURLY)\n\n");
    r = run_sitecard({"-d", dir / "idx", "-n", "-w", "heron"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "heron\tkestrel\tDAILY\t" + dir / "postings" +
                         ":4\nheron\tkestrel\tHOURLY\t" + dir / "postings" + ":8\n");
}

// What lookups could not open again is refused before any input is read, even
// after a good one or one that would fail itself: the run ends with status 1
// and keeps both old files. A FIFO is never opened, with a writer or without.
TEST_F(index_postings, inputs_lookups_cannot_open_again_are_refused)
{
    write_file(dir / "good", "#N\tgood\n");
    write_file(dir / "long", map_with_a_long_line("long"));
    ASSERT_EQ(mkfifo((dir / "ff").c_str(), 0600), 0);
    const std::string not_regular = ": cannot be indexed with -p: not a regular file\n";
    const std::string from_standard_input =
        "sitecard: -p needs files: standard input cannot be read back\n";
    const refused_rebuild cases[] = {
        {"stdin_from_a_file", "-", {.input = "#N\ta\n"}, from_standard_input},
        {"stdin_from_a_pipe",
         "-",
         {.input = "#N\ta\n", .input_through_pipe = true},
         from_standard_input},
        {"fifo_without_a_writer", dir / "ff", {}, "sitecard: " + dir / "ff" + not_regular},
        {"character_device", "/dev/null", {}, "sitecard: /dev/null" + not_regular},
    };
    for (const refused_rebuild &c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::vector<std::string> &operands :
             {std::vector<std::string>{c.given},
              {dir / "good", c.given},
              {dir / "long", c.given, dir / "good"}}) {
            run_result r = index_as_they_stand(operands, c.options);
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, c.message + "sitecard: index not replaced\n");
            expect_old_files();
        }
    }
    // A writer holding the FIFO open, which a read would wait on for ever.
    int writer = open((dir / "ff").c_str(), O_RDWR);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "#N\ta\n", 5), 5);
    run_result r = index_as_they_stand({dir / "good", dir / "ff"});
    close(writer);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "sitecard: " + dir / "ff" + not_regular + "sitecard: index not replaced\n");
    expect_old_files();
}

// Whether `line` is a name line ("#N" and a blank) that lists `name`.
bool names(const std::string &line, const std::string &name)
{
    if (line.size() < 3 || line.rfind("#N", 0) != 0 || (line[2] != ' ' && line[2] != '\t')) {
        return false;
    }
    for (std::size_t at = 2; at < line.size();) {
        std::size_t end = std::min(line.find_first_of(" \t,", at), line.size());
        if (line.substr(at, end - at) == name) {
            return true;
        }
        at = end + 1;
    }
    return false;
}

// The 1987-1992 archive of comp.mail.maps, every posting after a directive
// naming its map file, indexed once (each test is a process of its own): every
// line of every posting, and seismo's history read from the archive itself,
// each version after the line of the archive that is its name line, and the
// statements that name it, in the archive too.
TEST(index_archive, postings_looked_up_in_the_archive)
{
    const std::string archive = unpacked_archive();
    if (archive.empty()) {
        GTEST_SKIP() << "the archive of postings or xz is absent";
    }
    scratch_dir dir;
    const std::string history = dir / "history";
    run_result r = run_sitecard({"-d", history, "-p", "-i", archive});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(count_lines(read_file(history)), 276417U);
    // A line per naming of statements and entries' news lines, 1,700 of them
    // a place named again.
    EXPECT_EQ(count_lines(read_file(history + ".links")), 1275292U);

    const std::string text = read_file(archive);
    std::vector<std::size_t> line_starts = {0};
    for (std::size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at++) {
        line_starts.push_back(at + 1);
    }
    auto line = [&](const std::string &number) {
        std::size_t start = line_starts.at(std::stoul(number) - 1);
        return text.substr(start, text.find('\n', start) - start);
    };
    auto lines_of = [](const std::string &out) {
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < out.size(); at = out.find('\n', at) + 1) {
            lines.push_back(out.substr(at, out.find('\n', at) - at));
        }
        return lines;
    };
    const std::string where = archive + ":";

    r = run_sitecard({"-d", history, "-a", "-w", "seismo"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> printed = lines_of(r.out);
    std::size_t places = 0;
    std::size_t entries = 0;
    for (std::size_t i = 0; i < printed.size(); i++) {
        entries += printed[i].rfind("System name:", 0) == 0;
        if (printed[i].rfind(where, 0) == 0) {
            places++;
            EXPECT_TRUE(names(line(printed[i].substr(where.size())), "seismo")) << printed[i];
            EXPECT_TRUE(i + 1 < printed.size() && printed[i + 1].rfind("System name:", 0) == 0)
                << printed[i];
        }
    }
    EXPECT_EQ(places, 34U);
    EXPECT_EQ(entries, 34U);

    r = run_sitecard({"-d", history, "-n", "-w", "seismo"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> links = lines_of(r.out);
    EXPECT_GT(links.size(), 34U);
    for (const std::string &link : links) {
        std::size_t tab = link.rfind('\t');
        EXPECT_EQ(link.substr(tab + 1, where.size()), where) << link;
    }
}

} // namespace
