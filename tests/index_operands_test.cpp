// The operands of -i: read in the order given, standard input once, what cannot
// be read reported and skipped, and each recorded by a name lookups can open.
#include "index_fixture.h"

#include <algorithm>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

class index_operands : public index_fixture {
  protected:
    // Sixty operands of every kind: maps of different sizes, names that cannot
    // be opened, refused directives and standard input twice.
    struct mixed {
        std::vector<std::string> operands;
        std::string err;
        std::string err_before_30; // what operands 0 to 29 report
        std::set<std::string> lines;
    };
    mixed sixty_operands() const
    {
        mixed m;
        for (int i = 0; i < 60; i++) {
            if (i == 30) {
                m.err_before_30 = m.err;
            }
            std::string path = dir / ("u." + std::to_string(i));
            std::string n = std::to_string(i);
            if (i == 12 || i == 40) {
                path = "-";
                if (i == 40) {
                    m.err += "sitecard: already processed standard input\n";
                } else {
                    m.lines.insert("piped\t0 [stdin]");
                }
            } else if (i % 7 == 3) {
                m.err += "sitecard: Can't open " + path + "\n";
            } else if (i % 11 == 5) {
                write_file(path, "file {/x" + n + "}\n#N\tevil\n");
                m.err += "sitecard: file directive outside the maps directory: /x" + n + "\n";
            } else {
                // Large enough that operands take different times to scan.
                write_file(path,
                           "#N\tsite" + n + "\n" +
                               std::string(static_cast<std::size_t>(i % 5) * 200000, '\n'));
                m.lines.insert("site" + n + "\t0 " + path);
            }
            m.operands.push_back(path);
        }
        return m;
    }
};

std::set<std::string> lines_of(const std::string &text)
{
    std::set<std::string> lines;
    for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1) {
        lines.insert(text.substr(at, text.find('\n', at) - at));
    }
    return lines;
}

TEST_F(index_operands, standard_input_once)
{
    run_result r = index(dir / "idx", {"-", samples / "d.nor.1", "-"},
                         {.input = "#N\ta\nfile {u.x}\n#N\tb\n"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "sitecard: already processed standard input\n");
    std::string built = read_file(dir / "idx");
    EXPECT_EQ(built.rfind(".fjord.nor\t", 0), 0U) << built;
    EXPECT_NE(built.find("\na\t0 [stdin]\nb\t0 u.x\n"), std::string::npos) << built;
}

TEST_F(index_operands, unopenable_maps_are_skipped)
{
    const sample_maps installed(maps);
    write_file(dir / "idx", old_index);
    run_result r = index(dir / "idx", {dir / "none1", installed / "d.nor.1", dir / "none2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "sitecard: Can't open " + dir / "none1" + "\nsitecard: Can't open " +
                         dir / "none2" + "\n");
    EXPECT_EQ(read_file(dir / "idx")
                  .rfind(".fjord.nor\t355 " + installed.location("d.nor.1") + "\n", 0),
              0U);
}

// A directory among the map files, such as an old/ beside them, is reported and
// skipped.
TEST_F(index_operands, directories_among_the_operands_are_skipped)
{
    std::filesystem::create_directories(dir / "maps/old");
    write_file(dir / "maps/u.a", "#N\ta\n");
    write_file(dir / "idx", old_index);
    run_result r = index(dir / "idx", {dir / "maps/old", dir / "maps/u.a"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "sitecard: " + dir / "maps/old" + ": Is a directory\n");
    EXPECT_EQ(read_file(dir / "idx"), "a\t0 " + dir / "maps/u.a" + "\n");
}

// Messages come in operand order, and standard input is read once in its place.
TEST_F(index_operands, many_operands_report_in_their_order)
{
    const mixed m = sixty_operands();
    run_result r = index(dir / "idx", m.operands, {.input = "#N\tpiped\n"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, m.err);
    EXPECT_EQ(lines_of(read_file(dir / "idx")), m.lines);
}

// An over-long line in operand 30 and a directory in operand 45: the run ends
// at the first, with the messages of the operands before it and no later one.
TEST_F(index_operands, the_first_failed_operand_ends_the_run)
{
    mixed m = sixty_operands();
    write_file(dir / "u.30", map_with_a_long_line("long"));
    m.operands[45] = dir / "bin";
    write_file(dir / "idx", old_index);
    run_result r = index(dir / "idx", m.operands, {.input = "#N\tpiped\n"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, m.err_before_30 + long_line_message(dir / "u.30"));
    EXPECT_EQ(read_file(dir / "idx"), old_index);
}

// Relative operands are recorded as given only where the maps directory holds
// the same file; names the index cannot hold are refused.
TEST_F(index_operands, operands_outside_the_maps_directory_are_recorded_whole)
{
    std::filesystem::create_directories(dir / "mine");
    write_file(dir / "mine/u.mine", "#N\tmine\n");
    write_file(dir / "new\nline", "#N\tforged\n");
    // Beside the maps directory, its name beginning with the maps directory's.
    const scratch_dir beside(maps + ".new.");
    write_file(beside / "u.x", "#N\tnewer\n");

    run_result r = index(dir / "idx", {"mine/u.mine", dir / "new\nline", beside / "u.x"},
                         {.cwd = dir.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "sitecard: Can't index " + dir / "new\nline" +
                         ": its name cannot stand in the index\n");
    EXPECT_EQ(read_file(dir / "idx"),
              "mine\t0 " + dir / "mine/u.mine" + "\nnewer\t0 " + beside / "u.x" + "\n");
}

TEST_F(index_operands, operands_in_the_maps_directory_are_recorded_as_given)
{
    const sample_maps installed(maps);
    const scratch_file lead(maps + "/ lead", "#N\tlead\n");
    const std::string lead_name = lead.path().substr(maps.size() + 1);
    run_result r =
        index(dir / "idx", {installed.location("d.nor.1"), lead_name}, {.cwd = maps});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "sitecard: Can't index " + lead_name + ": its name cannot stand in the index\n");
    EXPECT_EQ(read_file(dir / "idx")
                  .rfind(".fjord.nor\t355 " + installed.location("d.nor.1") + "\n", 0),
              0U);
}

// A name of one of the process's own descriptors, however reached, is not the
// name of a file: a lookup by it would read its own descriptor. It is refused
// with -p as "-" is, and recorded as "[stdin]" without it; standard input by
// such a name is standard input, read once.
TEST_F(index_operands, names_of_own_descriptors_are_recorded_as_standard_input)
{
    write_file(dir / "small.map", "#N\talpha\n");
    write_file(dir / "other.map", "#N\talpha\n#S\tother\n");
    std::filesystem::create_directories(dir / "sub");
    std::filesystem::create_symlink("/dev/stdin", dir / "in");
    std::filesystem::create_symlink("/dev", dir / "devices");
    // Not closed on exec, so that the rebuild has it as descriptor 3 or more.
    const int extra = open((dir / "small.map").c_str(), O_RDONLY);
    ASSERT_GE(extra, 3);
    const std::string to_root = [&] {
        std::string path = "sub";
        for (char c : dir.path()) {
            path += c == '/' ? "/.." : "";
        }
        return path + "/..";
    }();
    const std::string other_descriptor = "/dev/fd/" + std::to_string(extra);
    const std::string names[] = {
        "/dev/stdin", "/dev/fd/0",    "/proc/self/fd/0",      "//dev/./stdin",
        "in",         "devices/fd/0", to_root + "/dev/stdin", other_descriptor,
    };
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        if (access(name.c_str(), R_OK) != 0 && name.starts_with("/proc/")) {
            continue; // no /proc here
        }
        const run_options small = {.stdin_path = dir / "small.map", .cwd = dir.path()};
        write_file(dir / "idx", old_index);
        run_result r = index(dir / "idx", {"-p", name}, small);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "sitecard: -p needs files: standard input cannot be read back\n"
                         "sitecard: index not replaced\n");
        EXPECT_EQ(read_file(dir / "idx"), old_index);

        r = index(dir / "idx", {name, "-"}, small);
        EXPECT_EQ(r.status, 0);
        const bool standard_input = name != other_descriptor;
        EXPECT_EQ(r.err, standard_input ? "sitecard: already processed standard input\n" : "");
        EXPECT_EQ(read_file(dir / "idx"), standard_input
                                              ? "alpha\t0 [stdin]\n"
                                              : "alpha\t0 [stdin]\nalpha\t0 [stdin]\n");
        r = run_sitecard({"-d", dir / "idx", "-w", "alpha"}, {.stdin_path = dir / "other.map"});
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err.find("other"), std::string::npos) << r.err;
    }
    close(extra);
}

// A name of a descriptor the caller did not give cannot be opened: by the time
// it is read, the rebuild's own files and pipes hold those numbers, and a
// sort's pipe would be waited on for ever.
TEST_F(index_operands, names_of_descriptors_not_given_cannot_be_opened)
{
    write_file(dir / "small.map", "#N\talpha\n");
    std::vector<std::string> operands = {dir / "small.map"};
    std::string err;
    for (int fd = 3; fd < 16; fd++) {
        operands.push_back("/dev/fd/" + std::to_string(fd));
        err += "sitecard: Can't open " + operands.back() + "\n";
    }
    run_result r = index(dir / "idx", operands, {.descriptor_limit = 64, .seconds = 10});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, err);
    EXPECT_EQ(read_file(dir / "idx"), "alpha\t0 " + dir / "small.map" + "\n");
}

// A name that goes back up a directory is recorded by where it leads, not by
// the directories it passes through: the index holds when they are gone, and
// ".." after a link is the parent of the link's target, as the system has it.
TEST_F(index_operands, names_through_parent_directories_are_recorded_as_they_lead)
{
    std::filesystem::create_directories(dir / "lim");
    std::filesystem::create_directories(dir / "deep/sub");
    write_file(dir / "postings", "#N\tposted\n");
    write_file(dir / "deep/u.m", "#N\tdeep\n");
    write_file(dir / "u.m", "#N\tdecoy\n");
    std::filesystem::create_symlink(dir / "deep/sub", dir / "lim/link");
    const run_options in_lim = {.cwd = dir / "lim"};
    ASSERT_EQ(index(dir / "idx", {"-p", "../postings", "link/../u.m"}, in_lim).status, 0);
    EXPECT_EQ(read_file(dir / "idx"),
              "deep\t0 " + dir / "deep/u.m" + "\nposted\t0 " + dir / "postings" + "\n");
    std::filesystem::remove_all(dir / "lim");
    run_result r = run_sitecard({"-d", dir / "idx", "-w", "posted", "deep"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(dir / "postings:1\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(dir / "deep/u.m:1\n"), std::string::npos) << r.out;
}

// A name reached through a link of /proc leads where the rebuild's working
// directory or descriptors were: it is recorded by the directory it led to,
// so that a lookup from elsewhere, its descriptors elsewhere, finds the same map.
TEST_F(index_operands, names_through_links_of_the_process_are_recorded_as_they_lead)
{
    if (access("/proc/self/cwd", F_OK) != 0) {
        GTEST_SKIP() << "no /proc here";
    }
    std::filesystem::create_directories(dir / "right");
    std::filesystem::create_directories(dir / "wrong");
    write_file(dir / "right/u.m", "#N\talpha\n#S\tright\n");
    write_file(dir / "wrong/u.m", "#N\talpha\n#S\twrong\n");
    std::filesystem::create_symlink("/proc/self/cwd", dir / "here");
    const struct {
        std::string name;
        run_options options;
    } cases[] = {
        {"/proc/self/cwd/u.m", {.cwd = dir / "right"}},
        {"/proc/self/cwd/../right/./u.m", {.cwd = dir / "wrong"}},
        {dir / "here/u.m", {.cwd = dir / "right"}},
        {"/dev/fd/0/u.m", {.stdin_path = dir / "right"}},
        {"/dev/stdin/u.m", {.stdin_path = dir / "right"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        run_result r = index(dir / "idx", {"-p", c.name}, c.options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(dir / "idx"), "alpha\t0 " + dir / "right/u.m" + "\n");
        r = run_sitecard({"-d", dir / "idx", "alpha"},
                         {.stdin_path = dir / "wrong", .cwd = dir / "wrong"});
        EXPECT_EQ(r.out.find("wrong"), std::string::npos) << r.out;
    }
}

// A site's history: old postings kept one directory per posting, given in date
// order, and -a -w prints every version, oldest first, with its posting. Each
// posting names its map file, which in its own directory is the posting itself.
TEST_F(index_operands, postings_in_date_order_give_a_sites_history)
{
    const std::string postings = std::string(SITECARD_SOURCE_DIR) + "/tests/postings";
    std::vector<std::string> given;
    for (const char *date : {"1987-03", "1989-11", "1992-06"}) {
        given.push_back(postings + "/" + date + "/u.nor.fjord.1");
    }
    run_result r = index(dir / "history", given);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    r = run_sitecard({"-d", dir / "history", "-a", "-w", "kestrel"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> where;
    std::vector<std::string> dates;
    for (std::size_t at = 0; at < r.out.size(); at = r.out.find('\n', at) + 1) {
        std::string line = r.out.substr(at, r.out.find('\n', at) - at);
        if (line.rfind(postings, 0) == 0) {
            where.push_back(line.substr(postings.size() + 1));
        } else if (line.rfind("Author & date:", 0) == 0) {
            dates.push_back(line.substr(line.size() - 4));
        }
    }
    EXPECT_EQ(where,
              (std::vector<std::string>{"1987-03/u.nor.fjord.1:2", "1989-11/u.nor.fjord.1:7",
                                        "1992-06/u.nor.fjord.1:2"}));
    EXPECT_EQ(dates, (std::vector<std::string>{"1987", "1989", "1992"}));

    // Given newest first, the newest is the one printed without -a.
    std::reverse(given.begin(), given.end());
    ASSERT_EQ(index(dir / "history", given).status, 0);
    r = run_sitecard({"-d", dir / "history", "kestrel"});
    EXPECT_NE(r.out.find("SunOS 4.1.2"), std::string::npos) << r.out;
}

} // namespace
