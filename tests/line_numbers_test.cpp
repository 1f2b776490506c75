// -w's line numbers through the line checkpoints file beside the index: the
// rebuild writes the checkpoints of the large files it reads from their
// start, lookups start their counts from them while a file is the version
// read, and whatever befalls the file or the map, the numbers printed are the
// true ones.
#include "index_fixture.h"
#include "line_checkpoints.h"
#include "map_line.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

class line_numbers : public index_fixture {};

// A map of some 1.1 MB, past checkpointed_size: entries among comment lines of many lengths,
// some as long as a map line may be, so that checkpoints fall anywhere in a line's
// neighbourhood, and comment lines before its last entry. Its first two lines
// are "#x\n#x\n", which the tests make one line without moving an entry.
// `final_newline`: else its last entry ends the file, without one.
std::string big_map(bool final_newline = true)
{
    std::string text = "#x\n#x\n";
    for (int i = 0; static_cast<off_t>(text.size()) < checkpointed_size + 100000; i++) {
        if (i % 25 == 0) {
            text += "#N\tsite" + std::to_string(i / 25) + "\n#S\tunix\n\tneighbour(DAILY)\n";
        }
        text += "#" + std::string(static_cast<std::size_t>(i * 7 % 61), 'c') + "\n";
        text += i % 9 == 0 ? "\n\n\n" : "";
        text += i % 97 == 0 ? "#" + std::string(map_line_limit - 2, 'y') + "\n" : "";
    }
    if (!final_newline) {
        return text + "#N\tlast";
    }
    text += "#N\tlast\n";
    for (int i = 0; i < 1000; i++) {
        text += "# after the last entry but one\n";
    }
    return text + "#N\tfinal\n";
}

// The same bytes up to the end of its last entry but a line fewer before
// every entry.
std::string one_line_fewer(std::string text)
{
    return text.replace(0, 6, "#xx#x\n");
}

// The name of each entry of `text` and the number of its line.
std::vector<std::pair<std::string, std::string>> entries_of_text(const std::string &text)
{
    std::vector<std::pair<std::string, std::string>> entries;
    long line = 1;
    for (std::size_t at = 0; at < text.size(); line++) {
        std::size_t end = std::min(text.find('\n', at), text.size());
        if (text.compare(at, 3, "#N\t") == 0) {
            entries.emplace_back(text.substr(at + 3, end - at - 3), std::to_string(line));
        }
        at = end + 1;
    }
    return entries;
}

// An old modification time: a file written just now gets no checkpoints.
void make_old(const std::string &path, long seconds = 700000000)
{
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// Old modification times, and a wait until the change times that setting them
// gave are old too: nor does a file changed just now get checkpoints.
void make_old_and_wait(const std::vector<std::string> &paths)
{
    time_t changed = 0;
    for (const std::string &path : paths) {
        make_old(path);
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        changed = std::max(changed, st.st_ctime);
    }
    while (std::time(nullptr) < changed + 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

// The lines of -w's output that say where an entry of `map_path` is.
std::string where_lines(const std::string &out, const std::string &map_path)
{
    std::string printed;
    for (std::size_t at = 0; at < out.size();) {
        std::size_t end = out.find('\n', at) + 1;
        if (out.compare(at, map_path.size() + 1, map_path + ":") == 0) {
            printed += out.substr(at, end - at);
        }
        at = end;
    }
    return printed;
}

// The line numbers -w prints for the entries of `text`, asked for in an order
// that goes back and forth, against the true ones.
void expect_true_numbers(const std::string &index_path, const std::string &map_path,
                         const std::string &text)
{
    std::vector<std::pair<std::string, std::string>> entries = entries_of_text(text);
    ASSERT_GT(entries.size(), 100U);
    std::rotate(entries.begin(), entries.begin() + 60, entries.end());
    std::swap(entries[3], entries[70]);
    std::vector<std::string> args = {"-w", "-d", index_path};
    std::string expected;
    for (const auto &[name, line] : entries) {
        args.push_back(name);
        expected += map_path + ":" + line + "\n";
    }
    run_result r = run_sitecard(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(where_lines(r.out, map_path), expected);
}

std::optional<std::vector<file_checkpoints>> checkpoints_in(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY);
    EXPECT_GE(fd, 0) << path;
    line_reader reader(fd, line_max, false);
    std::optional<std::vector<file_checkpoints>> files = read_line_checkpoints(reader);
    close(fd);
    return files;
}

// Whatever became of the map file or of the checkpoints since the rebuild,
// the numbers are those a count from the top gives.
TEST_F(line_numbers, are_true_whatever_became_of_the_map_or_the_checkpoints)
{
    std::string map; // each case's own, written before the wait for old times
    const std::string checkpoints = dir / "idx.lines";
    const struct {
        const char *name;
        bool final_newline;
        // What happens after the rebuild, and the map's text then.
        std::function<std::string(const std::string &)> after;
    } cases[] = {
        {"as indexed", true, [](const std::string &text) { return text; }},
        {"as indexed, no final newline", false, [](const std::string &text) { return text; }},
        {"rewritten to the same size, a line fewer", true,
         [&](const std::string &text) {
             write_file(map, one_line_fewer(text));
             return one_line_fewer(text);
         }},
        {"a line fewer, the old modification time put back", true,
         [&](const std::string &text) {
             write_file(map, one_line_fewer(text));
             make_old(map);
             return one_line_fewer(text);
         }},
        {"a line fewer, the old modification time but a second", true,
         [&](const std::string &text) {
             write_file(map, one_line_fewer(text));
             make_old(map, 700000001);
             return one_line_fewer(text);
         }},
        {"grown", true,
         [&](const std::string &text) {
             std::string grown = one_line_fewer(text) + "\n#more\n";
             write_file(map, grown);
             return grown;
         }},
        {"shrunk", true,
         [&](const std::string &text) {
             std::string shrunk = one_line_fewer(text).substr(0, text.rfind("#N\tlast") + 8);
             write_file(map, shrunk);
             return shrunk;
         }},
        {"checkpoints missing", true,
         [&](const std::string &text) {
             std::filesystem::remove(checkpoints);
             return text;
         }},
        {"checkpoints cut short", true,
         [&](const std::string &text) {
             std::filesystem::resize_file(checkpoints,
                                          std::filesystem::file_size(checkpoints) / 2);
             return text;
         }},
        {"checkpoints a directory", true,
         [&](const std::string &text) {
             std::filesystem::remove(checkpoints);
             std::filesystem::create_directory(checkpoints);
             return text;
         }},
        {"checkpoints with more lines than bytes since the one before", true,
         [&](const std::string &text) {
             std::string damaged = read_file(checkpoints);
             std::size_t last = damaged.rfind('\n', damaged.size() - 2) + 1;
             damaged.insert(damaged.find(' ', last) + 1, "9");
             write_file(checkpoints, damaged);
             return text;
         }},
        {"checkpoints with a line after their last file's", true,
         [&](const std::string &text) {
             write_file(checkpoints, read_file(checkpoints) + "65536 10\n");
             return text;
         }},
        {"checkpoints of the format before, which had no checksum", true,
         [&](const std::string &text) {
             std::string before = read_file(checkpoints);
             before.erase(before.rfind("crc32 "));
             write_file(checkpoints, before.replace(before.find(" 3\n"), 3, " 2\n"));
             return text;
         }},
        {"checkpoints with one digit of a count changed", true,
         [&](const std::string &text) {
             std::string damaged = read_file(checkpoints);
             // The last of the first checkpoint's count of lines.
             std::size_t file_line = damaged.find('\n', damaged.find("\nfile ") + 1);
             std::size_t digit = damaged.find('\n', file_line + 1) - 1;
             damaged[digit] =
                 damaged[digit] == '0' ? '1' : static_cast<char>(damaged[digit] - 1);
             write_file(checkpoints, damaged);
             return text;
         }},
    };
    std::vector<std::string> maps;
    for (std::size_t i = 0; i < std::size(cases); i++) {
        maps.push_back(dir / ("big" + std::to_string(i) + ".map"));
        write_file(maps.back(), big_map(cases[i].final_newline));
    }
    make_old_and_wait(maps);
    for (std::size_t i = 0; i < std::size(cases); i++) {
        const auto &c = cases[i];
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(checkpoints);
        const std::string text = big_map(c.final_newline);
        map = maps[i];
        ASSERT_EQ(index(dir / "idx", {map}).status, 0);
        ASSERT_EQ(checkpoints_in(checkpoints)->size(), 1U);
        expect_true_numbers(dir / "idx", map, c.after(text));
    }
}

// A checkpoints file is a cache: one too large for the memory a lookup has is
// ignored as a damaged one is, and the count starts from the top.
TEST_F(line_numbers, checkpoints_too_large_to_hold_are_ignored)
{
    if (runtime_not_its_own) {
        GTEST_SKIP() << "a sanitizer or an emulator needs more address space than the limit";
    }
    const std::string map = dir / "big.map";
    write_file(map, big_map());
    make_old_and_wait({map});
    ASSERT_EQ(index(dir / "idx", {map}).status, 0);
    // Well-formed records of other files before the map's own: only the
    // checksum at the end tells them false.
    std::string checkpoints = read_file(dir / "idx.lines");
    std::string others;
    for (int i = 0; i < 200000; i++) {
        others += "file 1 2 3 4 5 6 0 /" + std::string(200, 'x') + "\n";
    }
    write_file(dir / "idx.lines", checkpoints.insert(checkpoints.find('\n') + 1, others));
    std::string line;
    for (const auto &[name, number] : entries_of_text(big_map())) {
        line = name == "last" ? number : line;
    }
    run_result r = run_sitecard({"-w", "-d", dir / "idx", "last"}, {.memory_limit = 32L << 20});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(where_lines(r.out, map), map + ":" + line + "\n");
}

// The checkpoints are what the numbers start from while the file is the
// version they were counted in: a record whose counts are all five more
// gives numbers five more past the first checkpoint.
TEST_F(line_numbers, start_from_the_checkpoints_of_the_version_read)
{
    const std::string map = dir / "big.map";
    const std::string text = big_map();
    write_file(map, text);
    make_old_and_wait({map});
    ASSERT_EQ(index(dir / "idx", {map}).status, 0);
    std::vector<file_checkpoints> files = *checkpoints_in(dir / "idx.lines");
    ASSERT_EQ(files.size(), 1U);
    for (auto &[position, lines] : files[0].checkpoints) {
        lines += 5;
    }
    write_file(dir / "idx.lines", format_line_checkpoints(files));
    ASSERT_GT(static_cast<off_t>(text.rfind("#N\tfinal")), files[0].checkpoints.front().first);
    run_result r = run_sitecard({"-w", "-d", dir / "idx", "site0", "final"});
    const std::vector<std::pair<std::string, std::string>> entries = entries_of_text(text);
    EXPECT_EQ(where_lines(r.out, map),
              map + ":" + entries.front().second + "\n" + map + ":" +
                  std::to_string(std::stol(entries.back().second) + 5) + "\n");
}

// A map given under two names has the checkpoints of each, and its entries,
// found under the first, the true numbers.
TEST_F(line_numbers, are_true_for_a_map_under_two_names)
{
    const std::string text = big_map();
    write_file(dir / "big.map", text);
    make_old_and_wait({dir / "big.map"});
    std::filesystem::create_symlink(dir / "big.map", dir / "alias.map");
    for (const std::string &first : {dir / "alias.map", dir / "big.map"}) {
        SCOPED_TRACE(first);
        const std::string second =
            first == dir / "big.map" ? dir / "alias.map" : dir / "big.map";
        ASSERT_EQ(index(dir / "idx", {first, second}).status, 0);
        std::vector<file_checkpoints> files = *checkpoints_in(dir / "idx.lines");
        ASSERT_EQ(files.size(), 2U);
        EXPECT_EQ(files[0].location, first);
        EXPECT_EQ(files[1].location, second);
        expect_true_numbers(dir / "idx", first, text);
    }
}

// The rebuild writes the checkpoints of the operands of checkpointed_size or
// more that it reads from their start and that were not written lately (by
// their modification or their change time, which a copy that keeps the
// modification time sets): each a line start at least checkpoint_interval
// past the one before, with the true count of lines before it, and the file's
// version as read.
TEST_F(line_numbers, the_rebuild_writes_the_checkpoints_of_large_files_read_from_their_start)
{
    const std::string text = big_map();
    for (const char *name : {"big.map", "changed.map", "stdin.map"}) {
        write_file(dir / name, text);
    }
    write_file(dir / "small.map", text.substr(0, text.find('\n', checkpointed_size / 2) + 1));
    make_old_and_wait(
        {dir / "big.map", dir / "changed.map", dir / "stdin.map", dir / "small.map"});
    write_file(dir / "fresh.map", text);
    make_old(dir / "changed.map");
    // Standard input by its name is no file read from its start either.
    run_result r = index(dir / "idx",
                         {dir / "small.map", dir / "fresh.map", dir / "changed.map",
                          dir / "big.map", "-", "/dev/stdin"},
                         {.stdin_path = dir / "stdin.map"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<file_checkpoints> files = *checkpoints_in(dir / "idx.lines");
    ASSERT_EQ(files.size(), 1U);
    const file_checkpoints &big = files[0];
    EXPECT_EQ(big.location, dir / "big.map");
    struct stat st;
    ASSERT_EQ(stat((dir / "big.map").c_str(), &st), 0);
    EXPECT_EQ(big.version, lasting_version(st));
    off_t before = 0;
    for (auto [position, lines] : big.checkpoints) {
        SCOPED_TRACE(position);
        ASSERT_LE(position, static_cast<off_t>(text.size()));
        EXPECT_EQ(text[static_cast<std::size_t>(position) - 1], '\n');
        EXPECT_EQ(lines, std::count(text.begin(), text.begin() + position, '\n'));
        EXPECT_GE(position - before, checkpoint_interval);
        EXPECT_LT(position - before, checkpoint_interval + static_cast<off_t>(line_max));
        before = position;
    }
    EXPECT_LT(static_cast<off_t>(text.size()) - before, checkpoint_interval);
}

// The checkpoints file is one of the files a rebuild replaces: none is made
// where the index could not be, it may be no operand, nor the index or the
// links index, and a failed rebuild leaves the old one and no temporary file.
TEST_F(line_numbers, a_failed_rebuild_leaves_the_old_checkpoints)
{
    const std::string not_replaced = "sitecard: index not replaced\n";
    write_file(dir / "idx", old_index);
    write_file(dir / "idx.lines", "old\n");
    write_file(dir / "long.map", map_with_a_long_line("ok"));
    const struct {
        const char *name;
        std::vector<std::string> operands;
        std::string message;
    } cases[] = {
        {"an over-long line", {dir / "long.map"}, long_line_message(dir / "long.map")},
        {"the checkpoints as a map",
         {samples / "d.nor.1", dir / "idx.lines"},
         "sitecard: " + dir / "idx.lines" + ": is the line checkpoints file being rebuilt\n" +
             not_replaced},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        run_result r = index(dir / "idx", c.operands);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(read_file(dir / "idx"), old_index);
        EXPECT_EQ(read_file(dir / "idx.lines"), "old\n");
        EXPECT_EQ(entries_of(dir.path()),
                  (std::set<std::string>{"bin", "idx", "idx.lines", "idx.sitecard-lock",
                                         "long.map"}));
    }

    // A link to the index or to the links index.
    write_file(dir / "idx.links", old_index);
    for (const char *other : {"idx", "idx.links"}) {
        SCOPED_TRACE(other);
        std::filesystem::remove(dir / "idx.lines");
        std::filesystem::create_symlink(other, dir / "idx.lines");
        run_result r = index(dir / "idx", samples.operands());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "sitecard: " + dir / "idx.lines" + ": is the " +
                             (other == std::string("idx") ? "index itself" : "links index") +
                             "\n" + not_replaced);
        EXPECT_EQ(read_file(dir / "idx"), old_index);
        EXPECT_EQ(read_file(dir / "idx.links"), old_index);
    }
    std::filesystem::remove(dir / "idx.links");

    std::filesystem::remove(dir / "idx.lines");
    std::filesystem::create_directory(dir / "idx.lines");
    run_result r = index(dir / "idx", samples.operands());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sitecard: " + dir / "idx.lines" + ": Is a directory\n" + not_replaced);
    EXPECT_EQ(read_file(dir / "idx"), old_index);
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"bin", "idx", "idx.lines",
                                                             "idx.sitecard-lock", "long.map"}));
}

} // namespace
