// The real collection, the 1992 maps, indexed file by file, as one stream and
// as a user's copy: every index line points at a name line listing its name.
#include "index_fixture.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <set>
#include <system_error>
#include <unistd.h>

namespace {

const std::string corpus = std::string(SITECARD_CORPUS_DIR) + "/uucp-maps-1992";
const std::size_t corpus_lines = 20991;
// A link line per naming of statements and entries' news lines; -n prints
// each place once, and 111 of the lines are a place again.
const long corpus_link_lines = 83384;
const long corpus_links = 83273;

bool corpus_absent()
{
    return access(corpus.c_str(), R_OK) != 0;
}

// The corpus's files linked into the maps directory under their own names, as
// they would be installed, for as long as this lives: directives in them name
// them there. No other test puts files by these names there.
class corpus_in_maps_dir {
  public:
    corpus_in_maps_dir()
    {
        for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
            std::string link = maps + "/" + entry.path().filename().string();
            std::error_code ignored;
            std::filesystem::create_symlink(entry.path(), link, ignored);
            links_.emplace_back(link, entry.path());
        }
        // In the order a shell's "*" gives them.
        std::sort(links_.begin(), links_.end());
    }
    ~corpus_in_maps_dir()
    {
        for (const auto &[link, target] : links_) {
            std::error_code ignored;
            if (std::filesystem::read_symlink(link, ignored) == target) {
                std::filesystem::remove(link, ignored);
            }
        }
    }
    corpus_in_maps_dir(const corpus_in_maps_dir &) = delete;
    corpus_in_maps_dir &operator=(const corpus_in_maps_dir &) = delete;

    std::vector<std::string> operands() const
    {
        std::vector<std::string> operands;
        for (const auto &link : links_) {
            operands.push_back(link.first);
        }
        return operands;
    }

  private:
    std::vector<std::pair<std::string, std::filesystem::path>> links_;
};

// Every line of a built index points at a name line listing its name; files
// recorded by relative names are read below `relative_to`.
void expect_offsets_on_name_lines(const std::string &index_path, const std::string &relative_to)
{
    std::string index = read_file(index_path);
    std::map<std::string, std::string> files;
    std::size_t lines = 0;
    std::size_t off_their_line = 0;
    for (std::size_t start = 0; start < index.size(); lines++) {
        std::size_t end = index.find('\n', start);
        std::string line = index.substr(start, end - start);
        start = end + 1;
        std::size_t tab = line.find('\t');
        std::size_t blank = line.find(' ', tab);
        std::string name = line.substr(0, tab);
        std::size_t offset = std::stoul(line.substr(tab + 1, blank - tab - 1));
        std::string file = line.substr(blank + 1);
        std::string &text = files[file];
        if (text.empty()) {
            text = read_file(file[0] == '/' ? file : relative_to + "/" + file);
        }
        std::string name_line = text.substr(offset, text.find('\n', offset) - offset);
        // The name must be one of the line's names, not part of one.
        bool holds = false;
        if (name_line.rfind("#N", 0) == 0) {
            for (std::size_t at = 2; at < name_line.size();) {
                std::size_t end = name_line.find_first_of(" \t,:\v\f\r", at);
                end = end == std::string::npos ? name_line.size() : end;
                holds |= name_line.substr(at, std::min<std::size_t>(end - at, 512)) == name;
                at = end + 1;
            }
        }
        off_their_line += holds ? 0 : 1;
    }
    EXPECT_EQ(lines, corpus_lines) << index_path;
    EXPECT_EQ(static_cast<std::size_t>(std::count(index.begin(), index.end(), '\n')), lines)
        << index_path;
    EXPECT_EQ(off_their_line, 0U) << index_path;
}

run_result build(const std::string &index_path, const std::vector<std::string> &operands,
                 const run_options &options = {})
{
    std::vector<std::string> args = {"-d", index_path, "-i"};
    args.insert(args.end(), operands.begin(), operands.end());
    return run_sitecard(args, options);
}

// Each index line's name, and what follows its offset.
std::vector<std::pair<std::string, std::string>> names_and_files(const std::string &index)
{
    std::vector<std::pair<std::string, std::string>> lines;
    for (std::size_t at = 0; at < index.size(); at = index.find('\n', at) + 1) {
        std::size_t tab = index.find('\t', at);
        std::size_t blank = index.find(' ', tab) + 1;
        lines.emplace_back(index.substr(at, tab - at),
                           index.substr(blank, index.find('\n', at) - blank));
    }
    return lines;
}

// Every name prints the same through either index, in each mode that prints
// all entries or raw ones.
void expect_the_same_entries(const std::string &one, const std::string &other,
                             const std::set<std::string> &names)
{
    for (const char *mode : {"-a", "-r", "-ar"}) {
        SCOPED_TRACE(mode);
        std::vector<std::string> through_one = {mode, "-d", one, "--"};
        std::vector<std::string> through_other = {mode, "-d", other, "--"};
        through_one.insert(through_one.end(), names.begin(), names.end());
        through_other.insert(through_other.end(), names.begin(), names.end());
        run_result a = run_sitecard(through_one);
        run_result b = run_sitecard(through_other);
        EXPECT_EQ(a.status, 0);
        EXPECT_EQ(b.status, 0);
        EXPECT_EQ(a.err, "");
        EXPECT_EQ(b.err, "");
        EXPECT_TRUE(a.out == b.out) << "entries differ";
        EXPECT_GT(b.out.size(), 1000000U);
    }
}

// The links index of the whole collection beside `index`: every line's statement
// or entry's news lines name its name, and the sites named most and least are
// found as the maps have them.
void expect_who_links_to_a_site(const std::string &index)
{
    std::string links = read_file(index + ".links");
    EXPECT_EQ(std::count(links.begin(), links.end(), '\n'), corpus_link_lines);

    std::vector<std::string> every_name = {"-n", "-d", index, "--"};
    for (const auto &[name, file] : names_and_files(links)) {
        if (every_name.back() != name) {
            every_name.push_back(name);
        }
    }
    run_result r = run_sitecard(every_name);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), corpus_links);

    // 17 statements and the news lines of two entries.
    r = run_sitecard({"-d", index, "-nw", "ihnp4"});
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 19);
    EXPECT_EQ(r.out.rfind("ihnp4\tcrash\tDEAD\t" + maps + "/d.usa.ca.1:102\n", 0), 0U);
    EXPECT_NE(r.out.find("\nihnp4\tnucsrl\t(DIRECT+DEMAND)/2\t" + maps + "/d.usa.il.1:80\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("\nihnp4\t.iit.edu\t#U\t" + maps + "/d.usa.il.1:27\n"),
              std::string::npos);
    EXPECT_NE(r.out.find("\nihnp4\t.att.com\t#U\t" + maps + "/d.usa.oh.1:16\n"),
              std::string::npos);
    r = run_sitecard({"-d", index, "-n", "mcvax.nl", ".uu.net"});
    EXPECT_EQ(r.out, "mcvax.nl\tmcvax\t=\n.uu.net\tuunet\t\n.uu.net\tuunet\tLOCAL\n");
    // 2,412 statements and the news lines of 304 entries.
    r = run_sitecard({"-d", index, "-n", "uunet"});
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2716);
}

// -H of a site in several files, none of them a stream: a group for each
// file, named as the file, holding all its entries there.
void expect_a_history_for_each_file(const std::string &index)
{
    std::vector<std::string> files;
    std::size_t lines = 0;
    for (const auto &[name, file] : names_and_files(read_file(index))) {
        if (name == "uunet") {
            lines++;
            if (files.empty() || files.back() != file) {
                files.push_back(file);
            }
        }
    }
    run_result r = run_sitecard({"-d", index, "-H", "uunet"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::vector<std::string> groups;
    std::size_t entries = 0;
    const std::string heading = "== uunet in ";
    for (std::size_t at = 0; (at = r.out.find(heading, at)) != std::string::npos; at++) {
        at += heading.size();
        std::size_t colon = r.out.find(": entries ", at);
        groups.push_back(r.out.substr(at, colon - at));
        entries += std::stoul(r.out.substr(colon + 10));
    }
    EXPECT_EQ(groups, files);
    EXPECT_GT(files.size(), 1U);
    EXPECT_EQ(entries, lines);
}

// On a terminal, a miss says what the name may have meant: the site a domain
// is an alias of, the name in its usual case, the statements naming a site
// that has no entry; elsewhere nothing more.
void expect_hints_on_a_terminal(const std::string &index)
{
    const std::string links = read_file(index + ".links");
    std::size_t ihnp4_links = 0;
    for (const auto &[name, file] : names_and_files(links)) {
        ihnp4_links += name == "ihnp4";
    }
    const struct {
        std::string name;
        std::string hints;
    } cases[] = {
        {"mcvax.nl", "sitecard: mcvax.nl is an alias of mcvax\n"},
        {"UUNET", "sitecard: did you mean uunet funet iunet uknet unet?\n"},
        // Named only by statements and news lines, it has no entry.
        {"ihnp4", "sitecard: did you mean shop4?\nsitecard: " + std::to_string(ihnp4_links) +
                      " links name ihnp4: sitecard -d " + index + " -n ihnp4\n"},
    };
    for (const auto &c : cases) {
        run_result r = run_sitecard({"-d", index, c.name}, {.stderr_terminal = true});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err.rfind("no site entry for " + c.name + "\n" + c.hints, 0), 0U) << r.err;
        for (bool through_pipe : {false, true}) {
            r = run_sitecard({"-d", index, c.name}, {.stderr_through_pipe = through_pipe});
            EXPECT_EQ(r.err, "no site entry for " + c.name + "\n");
        }
    }
    EXPECT_GE(ihnp4_links, 17U);
}

// File by file through the maps directory, as installed; within a small address
// space the same index; a name in every 997 lines prints one entry; and a
// copy outside the maps directory, as a user's own, points into the copy and
// prints what the maps directory does.
TEST(index_corpus, file_by_file_through_the_maps_directory)
{
    if (corpus_absent()) {
        GTEST_SKIP() << corpus << " is absent; nothing to index";
    }
    scratch_dir dir;
    const corpus_in_maps_dir installed;
    run_result r = build(dir / "idx", installed.operands());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_offsets_on_name_lines(dir / "idx", maps);
    expect_who_links_to_a_site(dir / "idx");
    expect_a_history_for_each_file(dir / "idx");
    expect_hints_on_a_terminal(dir / "idx");
    // Within a small address space, one map after another, the same index.
    if (!runtime_not_its_own) {
        r = build(dir / "small.idx", installed.operands(), {.memory_limit = 60000L << 10});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(dir / "small.idx"), read_file(dir / "idx"));
    }

    const auto lines = names_and_files(read_file(dir / "idx"));
    std::vector<std::string> sample = {"-d", dir / "idx"};
    for (std::size_t line = 0; line < lines.size(); line += 997) {
        sample.push_back(lines[line].first);
    }
    r = run_sitecard(sample);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::size_t entries = 0;
    for (std::size_t at = 0; (at = r.out.find("System name:", at)) != std::string::npos; at++) {
        entries++;
    }
    EXPECT_EQ(entries, sample.size() - 2);
    EXPECT_EQ(r.out.rfind("System name:", 0), 0U);

    std::filesystem::create_directories(dir / "m92");
    std::vector<std::string> copies;
    for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
        std::filesystem::copy_file(entry.path(), dir / "m92" / entry.path().filename());
        copies.push_back(dir / "m92" / entry.path().filename());
    }
    // In the order of the installed operands, so that entries come in the same order.
    std::sort(copies.begin(), copies.end());
    r = build(dir / "copy.idx", copies);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_offsets_on_name_lines(dir / "copy.idx", maps);
    std::size_t outside = 0;
    std::set<std::string> all_names;
    for (const auto &[name, file] : names_and_files(read_file(dir / "copy.idx"))) {
        outside += file.rfind(dir / "m92/", 0) != 0;
        all_names.insert(name);
    }
    EXPECT_EQ(outside, 0U);
    expect_the_same_entries(dir / "idx", dir / "copy.idx", all_names);
}

// As one stream of its files, each introduced by a file directive: the stream
// names its files, so that none need be in the maps directory.
TEST(index_corpus, as_one_stream_of_its_files)
{
    if (corpus_absent()) {
        GTEST_SKIP() << corpus << " is absent; nothing to index";
    }
    scratch_dir dir;
    std::string stream;
    for (const auto &entry : std::filesystem::directory_iterator(corpus)) {
        stream += "file {" + entry.path().filename().string() + "}\n" +
                  read_file(entry.path().string());
    }
    run_result r = build(dir / "stream.idx", {"-"}, {.input = stream});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    expect_offsets_on_name_lines(dir / "stream.idx", corpus);
    std::string links = read_file(dir / "stream.idx.links");
    EXPECT_EQ(std::count(links.begin(), links.end(), '\n'), corpus_link_lines);
}

} // namespace
