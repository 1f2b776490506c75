// --json end to end: every line of every list a JSON object a parser reads
// back, with the facts the text output gives, on a small map and on the 1992
// maps and the archive of postings.
#include "test_util.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// The lines of `text` without their newlines, as views of it.
std::vector<std::string_view> line_views(const std::string &text)
{
    std::vector<std::string_view> lines;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) {
            end = text.size();
        }
        lines.emplace_back(text.data() + at, end - at);
        at = end + 1;
    }
    return lines;
}

using json = nlohmann::ordered_json;

// Each line of `out` parsed, every one ending in a newline.
std::vector<json> parse_lines(const std::string &out)
{
    std::vector<json> objects;
    for (std::size_t at = 0; at < out.size();) {
        std::size_t end = out.find('\n', at);
        EXPECT_NE(end, std::string::npos) << "last line without newline";
        if (end == std::string::npos) {
            break;
        }
        const std::string line = out.substr(at, end - at);
        try {
            objects.push_back(json::parse(line));
        } catch (const json::exception &e) {
            ADD_FAILURE() << e.what() << ": " << line;
        }
        at = end + 1;
    }
    return objects;
}

// The lines of `text`, without their newlines.
std::vector<std::string> split_lines(const std::string &text)
{
    const std::vector<std::string_view> views = line_views(text);
    return {views.begin(), views.end()};
}

// The line -n -w prints for a link object.
std::string link_text(const json &link)
{
    const std::string kind = link.at("kind");
    std::string cost = kind == "alias"             ? "="
                       : kind == "news"            ? "#U"
                       : link.at("cost").is_null() ? ""
                                                   : link.at("cost").get<std::string>();
    std::string text = link.at("name").get<std::string>() + "\t" +
                       link.at("site").get<std::string>() + "\t" + cost;
    if (link.contains("path")) {
        text += "\t" + link.at("path").get<std::string>() + ":" +
                std::to_string(link.at("line").get<long>());
    }
    return text;
}

std::string date_of(const json &date)
{
    return date.is_null() ? "\?\?\?\?-\?\?-\?\?" : date.get<std::string>();
}

std::string count_of(const json &object, const char *key)
{
    return std::to_string(object.at(key).get<long>());
}

// The text of -H, -n -H, -s and -C, rebuilt from their objects: every fact
// the text gives is in them.
std::string text_of(const std::vector<json> &objects)
{
    std::string text;
    for (const json &o : objects) {
        const std::string type = o.at("type");
        if (type == "group") {
            text += "== " + o.at("site").get<std::string>() + " in " +
                    o.at("file").get<std::string>() + ": entries " + count_of(o, "entries") +
                    ", versions " + count_of(o, "versions");
            if (!o.at("after").is_null()) {
                text += ", after " + o.at("after").get<std::string>();
            }
            text += "\n";
        } else if (type == "version") {
            text += "@ " + date_of(o.at("date")) + " " + o.at("path").get<std::string>() + ":" +
                    count_of(o, "line") + ", ";
            if (o.at("file_date") == o.at("last_file_date")) {
                text += "file of " + date_of(o.at("file_date"));
            } else {
                text += "files of " + date_of(o.at("file_date")) + " to " +
                        date_of(o.at("last_file_date"));
            }
            if (o.at("entries") != 1) {
                text += " (" + count_of(o, "entries") + " entries";
                if (o.at("last_date") != o.at("date")) {
                    text += " to " + date_of(o.at("last_date"));
                }
                text += ")";
            }
            text += "\n";
            for (const json &c : o.at("changes")) {
                const std::string kind = c.at("kind");
                const std::string line = c.at("text");
                text += c.at("change").get<std::string>() +
                        (kind == "news"   ? "#U "
                         : kind == "link" ? "link "
                                          : "") +
                        line.substr(0, line.find('\0')) + "\n";
            }
        } else if (type == "named") {
            text += "== links to " + o.at("name").get<std::string>() + ": sites " +
                    count_of(o, "sites") + ", " + date_of(o.at("first")) + " to " +
                    date_of(o.at("last")) + "\n";
        } else if (type == "naming") {
            text += o.at("name").get<std::string>() + "\t" + o.at("site").get<std::string>() +
                    "\t" + date_of(o.at("first")) + "\t" + date_of(o.at("last")) + "\t" +
                    count_of(o, "lines") + "\t";
            for (std::size_t i = 0; i < o.at("costs").size(); i++) {
                text += (i == 0 ? "" : ", ") + o.at("costs")[i].get<std::string>();
            }
            text += "\n";
        } else if (type == "match") {
            text += o.at("site").get<std::string>() + "\t" + o.at("text").get<std::string>();
            if (o.contains("path")) {
                text += "\t" + o.at("path").get<std::string>() + ":" + count_of(o, "line");
            }
            text += "\n";
        } else if (type == "year") {
            if (text.empty()) {
                text = "YEAR\tSITES\tNEW\tLAST\tENTRIES\tLINKS\n";
            }
            text += o.at("year").is_null() ? "????" : count_of(o, "year");
            for (const char *key : {"sites", "new", "last", "entries", "links"}) {
                text += "\t" + count_of(o, key);
            }
            text += "\n";
        } else {
            ADD_FAILURE() << "an object of no kind here: " << o.dump();
        }
    }
    return text;
}

// The same run as text and as JSON: the same status and messages, and the
// text rebuilt from the objects.
void expect_text_of_json(const std::vector<std::string> &args)
{
    const run_result text = run_sitecard(args);
    std::vector<std::string> with_json = args;
    with_json.insert(with_json.begin() + 2, "--json");
    const run_result objects = run_sitecard(with_json);
    EXPECT_EQ(objects.status, text.status) << testing::PrintToString(args);
    EXPECT_EQ(objects.err, text.err) << testing::PrintToString(args);
    EXPECT_EQ(text_of(parse_lines(objects.out)), text.out) << testing::PrintToString(args);
}

// Latin-1, UTF-8, a control byte, blanks after a key, comments; an entry
// that ends its file with a NUL and no newline.
const std::string map = "#N\talpha, alpha.dom\n"      // 1
                        "#S\tSun 3/60\n"              // 2
                        "#O\tZ\xfcrich Uni\n"         // 3
                        "#C\tJ\xc3\xbcrg\n"           // 4
                        "#R\tone\n"                   // 5
                        "#R  \ttwo\x01\n"             // 6
                        "# a comment\n"               // 7
                        "#\n"                         // 8
                        "alpha\tbeta(DAILY), gamma\n" // 9
                        "#N\tbeta\n"                  // 10
                        "#U\talpha\n"                 // 11
                        "beta\t= beta.dom\n"          // 12
                        "#N\tgamma\n"                 // 13
                        + std::string("#S\tx\0y", 6);

class json_output : public testing::Test {
  protected:
    void SetUp() override
    {
        write_file(m, map);
        ASSERT_EQ(run_sitecard({"-d", idx, "-i", m}).status, 0);
    }
    run_result look(std::vector<std::string> args) const
    {
        args.insert(args.begin(), {"-d", idx});
        return run_sitecard(args);
    }
    scratch_dir dir;
    const std::string idx = dir / "idx";
    const std::string m = dir / "m";
};

TEST_F(json_output, each_kind_of_object_with_the_facts_of_the_text)
{
    const std::string alpha_body =
        R"("lines":["#N\talpha, alpha.dom","#S\tSun 3/60","#O\tZürich Uni","#C\tJürg",)"
        R"("#R\tone","#R  \ttwo\u0001","# a comment","#","alpha\tbeta(DAILY), gamma"],)"
        R"("fields":{"N":["alpha, alpha.dom"],"S":["Sun 3/60"],"O":["Zürich Uni"],)"
        R"("C":["Jürg"],"R":["one","two\u0001"]}})";
    const std::string where = R"("path":")" + m + R"(",)";
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> objects;
        std::string err = {};
    } cases[] = {
        {{"--json", "alpha"}, {R"({"type":"entry","site":"alpha",)" + alpha_body}},
        // -r changes nothing; -w adds where the entry is.
        {{"--json", "-rw", "alpha"},
         {R"({"type":"entry","site":"alpha",)" + where + R"("line":1,)" + alpha_body}},
        // The name as the index spells it.
        {{"-f", "--json", "ALPHA.DOM"},
         {R"({"type":"entry","site":"alpha.dom",)" + alpha_body}},
        {{"--json", "-w", "gamma"},
         {R"({"type":"entry","site":"gamma",)" + where +
          R"("line":13,"lines":["#N\tgamma","#S\tx\u0000y"],)"
          R"("fields":{"N":["gamma"],"S":["x\u0000y"]}})"}},
        {{"--json", "-l", "al"},
         {R"({"type":"name","name":"alpha"})", R"({"type":"name","name":"alpha.dom"})"}},
        {{"--json", "-l", "b"}, {R"({"type":"name","name":"beta"})"}},
        {{"--json", "-nw", "beta", "alpha", "beta.dom", "gamma"},
         {R"({"type":"link","name":"beta","site":"alpha","kind":"link","cost":"DAILY",)" +
              where + R"("line":9})",
          R"({"type":"link","name":"alpha","site":"beta","kind":"news","cost":null,)" + where +
              R"("line":11})",
          R"({"type":"link","name":"beta.dom","site":"beta","kind":"alias","cost":null,)" +
              where + R"("line":12})",
          R"({"type":"link","name":"gamma","site":"alpha","kind":"link","cost":null,)" + where +
              R"("line":9})"}},
        // Messages stay text on standard error.
        {{"--json", "zed", "beta"},
         {R"({"type":"entry","site":"beta","lines":["#N\tbeta","#U\talpha","beta\t= beta.dom"],)"
          R"("fields":{"N":["beta"],"U":["alpha"]}})"},
         "no site entry for zed\n"},
        {{"--json", "-l", "z"}, {}, "no site name begins with z\n"},
        {{"--json", "-n", "zed"}, {}, "sitecard: no site links to zed\n"},
    };
    for (const auto &c : cases) {
        const std::string name = testing::PrintToString(c.args);
        run_result r = look(c.args);
        EXPECT_EQ(r.status, 0) << name;
        EXPECT_EQ(r.err, c.err) << name;
        const std::vector<json> got = parse_lines(r.out);
        std::vector<json> want;
        for (const std::string &object : c.objects) {
            want.push_back(json::parse(object));
        }
        EXPECT_EQ(got, want) << name << "\n" << r.out;
    }
    // An entry is one object whatever -r says.
    EXPECT_EQ(look({"--json", "-a", "alpha", "gamma"}).out,
              look({"--json", "-ar", "alpha", "gamma"}).out);
}

// A stream of postings: a site posted twice in one file, with a line, a news
// name and a link changed, then moved to another file; its naming sites,
// its lines searched, and the years.
TEST(json_of_postings, histories_namings_matches_and_years)
{
    scratch_dir dir;
    const std::string stream = "file {u.one}\n"
                               "#N\talpha\n#S\tSun\n#U\tbeta\n#W\tann; Mon Mar  2 1987\n"
                               "alpha\tbeta(DAILY)\n"
                               "#N\tbeta\n#S\tZ\xfcrich\nbeta\talpha(WEEKLY)\n"
                               "file {u.one}\n"
                               "#N\talpha\n#S\tVAX\n#U\tgamma\n#W\tann; Tue Jan 12 1988\n"
                               "alpha\tbeta(HOURLY), gamma\n"
                               "file {u.two}\n"
                               "#N\talpha\n#S\tVAX\n#U\tgamma\n#W\tann; 1989-05-01\n"
                               "alpha\tbeta(HOURLY), gamma\n" +
                               std::string("#R\tnul\0here\n", 12);
    write_file(dir / "stream", stream);
    const std::string idx = dir / "idx";
    ASSERT_EQ(run_sitecard({"-d", idx, "-p", "-i", dir / "stream"}).status, 0);
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> types; // of the objects, in order
    } cases[] = {
        {{"-H", "alpha", "zed"}, {"group", "version", "version", "group", "version"}},
        {{"-n", "-H", "beta", "alpha", "zed"}, {"named", "naming", "named", "naming"}},
        {{"-ws", "^#U|VAX"}, {"match", "match", "match", "match", "match"}},
        {{"-fs", "nomatch"}, {}},
        {{"-C"}, {"year", "year", "year", "year"}},
    };
    for (const auto &c : cases) {
        std::vector<std::string> args = {"-d", idx};
        args.insert(args.end(), c.args.begin(), c.args.end());
        expect_text_of_json(args);
        args.insert(args.begin() + 2, "--json");
        std::vector<std::string> types;
        for (const json &o : parse_lines(run_sitecard(args).out)) {
            types.push_back(o.at("type"));
        }
        EXPECT_EQ(types, c.types) << testing::PrintToString(c.args);
    }
    // What the text cannot say: which kind each change is, and a NUL byte.
    run_result r = run_sitecard({"-d", idx, "--json", "-H", "alpha"});
    const std::vector<json> objects = parse_lines(r.out);
    ASSERT_EQ(objects.size(), 5U);
    EXPECT_EQ(objects[2].at("changes"), json::parse(R"([
        {"change":"-","kind":"line","text":"#S\tSun"},
        {"change":"-","kind":"line","text":"#W\tann; Mon Mar  2 1987"},
        {"change":"+","kind":"line","text":"#S\tVAX"},
        {"change":"+","kind":"line","text":"#W\tann; Tue Jan 12 1988"},
        {"change":"-","kind":"news","text":"beta"},
        {"change":"+","kind":"news","text":"gamma"},
        {"change":"-","kind":"link","text":"beta\talpha\tDAILY"},
        {"change":"+","kind":"link","text":"beta\talpha\tHOURLY"},
        {"change":"+","kind":"link","text":"gamma\talpha\t"}])"));
    EXPECT_EQ(objects[3].at("after"), "u.one");
    EXPECT_EQ(objects[4].at("changes"), json::parse(R"([
        {"change":"-","kind":"line","text":"#W\tann; Tue Jan 12 1988"},
        {"change":"+","kind":"line","text":"#W\tann; 1989-05-01"},
        {"change":"+","kind":"line","text":"#R\tnul\u0000here"}])"));
    // A Latin-1 byte, read as its character.
    r = run_sitecard({"-d", idx, "--json", "-s", "^#S"});
    EXPECT_EQ(parse_lines(r.out).at(1).at("text"), "#S\tZ\u00fcrich");
    r = run_sitecard({"-d", idx, "--json", "-H", "beta"});
    EXPECT_EQ(parse_lines(r.out).at(1).at("changes").at(1).at("text"), "#S\tZ\u00fcrich");
}

// A line longer than the printer's pieces, in a map written since the index
// was: one line of the object, as it stands.
TEST_F(json_output, a_long_line_is_one_line)
{
    const std::string remark = "#R\t" + std::string(20000, 'x');
    write_file(m, "#N\talpha\n" + remark + "\n#N\tbeta\n");
    write_file(idx, "alpha\t0 " + m + "\n");
    run_result r = look({"--json", "alpha"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<json> objects = parse_lines(r.out);
    ASSERT_EQ(objects.size(), 1U);
    EXPECT_EQ(objects[0].at("lines"), json({"#N\talpha", remark}));
}

// A long option among the others, wherever getopt meets it, and with a getopt
// that stops at the first operand.
TEST_F(json_output, usage_and_place_among_the_options)
{
    const std::string object = look({"--json", "beta"}).out;
    ASSERT_EQ(parse_lines(object).size(), 1U);
    EXPECT_EQ(look({"-a", "--json", "-f", "beta"}).out, object);
    EXPECT_EQ(look({"beta", "--json"}).out, object);
    EXPECT_EQ(run_sitecard({"--json", "-d", idx, "beta"}, {.env = {"POSIXLY_CORRECT=1"}}).out,
              object);
    EXPECT_EQ(usage_error({"--json", "-i", m}), "sitecard: --json is for lookups, not -i\n");
    EXPECT_NE(run_sitecard({"--help"}).out.find("\n  --json     "), std::string::npos);
}

// Text and JSON of the same lookups: the entries of `names` (-a -w) at the
// same places, each object's lines those of its file from there on; the links
// naming them (-n -w) line for line; and -l's names.
void expect_json_agrees(const std::string &idx, const std::vector<std::string> &names)
{
    std::vector<std::string> args = {"-d", idx, "-a", "-w", "--"};
    args.insert(args.end(), names.begin(), names.end());
    const run_result text = run_sitecard(args);
    args.insert(args.begin() + 2, "--json");
    const run_result entries = run_sitecard(args);
    EXPECT_EQ(entries.status, 0);
    EXPECT_EQ(entries.err, text.err);
    std::vector<std::string> places;
    for (const std::string &line : split_lines(text.out)) {
        const std::size_t colon = line.rfind(':');
        if (line.rfind('/', 0) == 0 && colon != std::string::npos && colon + 1 < line.size() &&
            line.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
            places.push_back(line);
        }
    }
    // Each file's text, and its lines as views of it: the archive holds 3.6M.
    std::map<std::string, std::pair<std::string, std::vector<std::string_view>>> files;
    std::vector<std::string> objects_at;
    for (const json &entry : parse_lines(entries.out)) {
        const std::string path = entry.at("path");
        const long line = entry.at("line");
        objects_at.push_back(path + ":" + std::to_string(line));
        auto file = files.find(path);
        if (file == files.end()) {
            file =
                files.emplace(path, std::pair{read_file(path), std::vector<std::string_view>{}})
                    .first;
            file->second.second = line_views(file->second.first);
        }
        const json &lines = entry.at("lines");
        const std::vector<std::string_view> &text = file->second.second;
        ASSERT_LE(line - 1 + static_cast<long>(lines.size()), static_cast<long>(text.size()));
        for (std::size_t k = 0; k < lines.size(); k++) {
            ASSERT_EQ(lines[k], std::string(text[line - 1 + k])) << objects_at.back();
        }
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(entry.at("fields").at("N").at(0),
                  lines[0].get<std::string>().substr(
                      lines[0].get<std::string>().find_first_not_of(" \t", 2)));
    }
    EXPECT_FALSE(places.empty());
    EXPECT_EQ(objects_at, places);

    args = {"-d", idx, "-n", "-w", "--"};
    args.insert(args.end(), names.begin(), names.end());
    const run_result links_text = run_sitecard(args);
    args.insert(args.begin() + 2, "--json");
    const run_result links = run_sitecard(args);
    EXPECT_EQ(links.err, links_text.err);
    std::string rebuilt;
    for (const json &link : parse_lines(links.out)) {
        rebuilt += link_text(link) + "\n";
    }
    EXPECT_EQ(rebuilt, links_text.out);
}

// Every name of the index: listed alike, as text and as JSON.
std::vector<std::string> expect_names_agree(const std::string &idx)
{
    const run_result text = run_sitecard({"-d", idx, "-l"});
    const run_result names = run_sitecard({"-d", idx, "--json", "-l"});
    EXPECT_EQ(names.status, 0);
    std::string rebuilt;
    for (const json &name : parse_lines(names.out)) {
        rebuilt += name.at("name").get<std::string>() + "\n";
    }
    EXPECT_EQ(rebuilt, text.out);
    return split_lines(text.out);
}

const std::string corpus = std::string(SITECARD_CORPUS_DIR) + "/uucp-maps-1992";

// Every entry and every link of every name of the 1992 maps.
TEST(json_of_the_maps, every_entry_link_and_name_of_1992)
{
    if (access(corpus.c_str(), R_OK) != 0) {
        GTEST_SKIP() << corpus << " is absent";
    }
    scratch_dir dir;
    std::vector<std::string> args = {"-d", dir / "idx", "-i"};
    for (const auto &file : std::filesystem::directory_iterator(corpus)) {
        args.push_back(file.path());
    }
    ASSERT_EQ(run_sitecard(args).status, 0);
    const std::vector<std::string> every = expect_names_agree(dir / "idx");
    ASSERT_GT(every.size(), 20000U);
    // One name in four, and one in sixteen for -H: every kind of entry and
    // change, in a time a sanitized build on two cores keeps.
    std::vector<std::string> names;
    std::vector<std::string> history = {"-d", dir / "idx", "-H", "--"};
    for (std::size_t i = 0; i < every.size(); i += 4) {
        names.push_back(every[i]);
        if (i % 16 == 0) {
            history.push_back(every[i]);
        }
    }
    expect_json_agrees(dir / "idx", names);

    run_result r = run_sitecard({"-d", dir / "idx", "--json", "mcvax"});
    const std::vector<json> mcvax = parse_lines(r.out);
    ASSERT_EQ(mcvax.size(), 1U);
    EXPECT_EQ(mcvax[0].at("fields").at("C"), json({"Piet Beertema"}));

    expect_text_of_json(history);
    expect_text_of_json({"-d", dir / "idx", "-fs", "^#p.*houston"});
    expect_text_of_json({"-d", dir / "idx", "-C"});
}

// The archive indexed as it stands: the sites of long histories, and those
// whose entries hold its lines with bytes above 127.
TEST(json_of_the_maps, entries_and_links_of_the_archive)
{
    const std::string archive = unpacked_archive();
    if (archive.empty()) {
        GTEST_SKIP() << "the archive of postings or xz is absent";
    }
    scratch_dir dir;
    ASSERT_EQ(run_sitecard({"-d", dir / "idx", "-p", "-i", archive}).status, 0);
    std::vector<std::string> names = {"seismo", "ihnp4", "mcvax"};
    std::string name;
    std::size_t high_lines = 0;
    const std::string stream = read_file(archive);
    for (std::string_view line : line_views(stream)) {
        if (line.rfind("#N", 0) == 0 && line.size() > 2) {
            const std::size_t start = line.find_first_not_of(" \t", 2);
            name = start == std::string::npos
                       ? ""
                       : line.substr(start, line.find_first_of(" \t,", start) - start);
        }
        if (std::any_of(line.begin(), line.end(), [](char c) { return c & 0x80; })) {
            high_lines++;
            if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) {
                names.push_back(name);
            }
        }
    }
    EXPECT_EQ(high_lines, 40U);
    expect_json_agrees(dir / "idx", names);

    // The history and the namings of one name in 128, enough for every kind
    // of change and of date, and few enough for an emulated build; searches.
    std::vector<std::string> args = {"-d", dir / "idx", "-H", "--"};
    const std::vector<std::string> every = expect_names_agree(dir / "idx");
    for (std::size_t i = 0; i < every.size(); i += 128) {
        args.push_back(every[i]);
    }
    expect_text_of_json(args);
    args[2] = "-n";
    args.insert(args.begin() + 3, "-H");
    expect_text_of_json(args);
    for (const char *pattern : {"^#C.*Piet Beertema", "[^ -~\t]", "^#[pP].*[Hh]ouston"}) {
        expect_text_of_json({"-d", dir / "idx", "-w", "-s", pattern});
    }
    // The census's objects are read back on the 1992 maps: on the archive
    // it is most of the test's time in a sanitized build.
}

} // namespace
