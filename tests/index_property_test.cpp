// Random collections through -i and back: names of letters, digits, '.', '-' and
// ':' (which separates names, as it ends keys), several to a line, in files
// larger than the scanner's buffer. Every name is found with the entry of its
// first index line, with -a with every entry, with -f in any case, and names
// next to them are not found.
#include "test_util.h"

#include <cctype>
#include <gtest/gtest.h>
#include <map>
#include <random>
#include <set>

namespace {

struct collection {
    std::vector<std::string> files;
    // Each name's index lines, as "offset path", in the order they are read,
    // and the raw entry at each.
    std::map<std::string, std::vector<std::string>> lines_of;
    std::map<std::string, std::string> entry_at;
};

// One to three map files in `dir`, of random entries from `seed`. Odd seeds
// add a byte below tab, which sorts before a name's tab.
collection write_random_maps(unsigned seed, const scratch_dir &dir)
{
    static const char *const separators[] = {", ", " ", "\t", ",", " ,\t"};
    const std::string alphabet =
        std::string("abcxyzABCXYZ0189.-:") + (seed % 2 != 0 ? "\x01" : "");
    std::mt19937 rng(seed);
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    collection c;
    for (std::size_t file = 0, files = 1 + below(3); file < files; file++) {
        std::string path = dir / ("u.rand." + std::to_string(file));
        std::string map;
        std::size_t size = 70000 + below(140000);
        for (int k = 0; map.size() < size; k++) {
            std::string name_line = "#N\t";
            std::vector<std::string> names;
            for (std::size_t t = 0, tokens = 1 + below(4); t < tokens; t++) {
                std::string token;
                for (std::size_t i = 0, length = 1 + below(10); i < length; i++) {
                    token += alphabet[below(alphabet.size())];
                }
                name_line += (t > 0 ? separators[below(5)] : "") + token;
                for (std::size_t start = 0; start <= token.size();) {
                    std::size_t colon = std::min(token.find(':', start), token.size());
                    if (colon > start) {
                        names.push_back(token.substr(start, colon - start));
                    }
                    start = colon + 1;
                }
            }
            std::string entry = name_line + "\n#S\tentry " + std::to_string(k) + "\n";
            for (std::size_t i = 0, comments = below(4); i < comments; i++) {
                entry += "# " + std::string(below(300), 'c') + "\n";
            }
            entry += "x\ty(DAILY)\n";
            std::string at = std::to_string(map.size()) + " " + path;
            c.entry_at[at] = entry;
            for (const std::string &name : names) {
                c.lines_of[name].push_back(at);
            }
            map += entry;
        }
        write_file(path, map);
        c.files.push_back(path);
    }
    return c;
}

std::string with_case(std::string name, int (*change)(int))
{
    for (char &c : name) {
        if (std::isalpha(static_cast<unsigned char>(c))) {
            c = static_cast<char>(change(static_cast<unsigned char>(c)));
        }
    }
    return name;
}

int lower_case(int c)
{
    return std::tolower(c);
}
int swap_case(int c)
{
    return std::islower(c) ? std::toupper(c) : std::tolower(c);
}

// Runs a lookup of `names` with `flags` in raw mode and checks what it prints.
void expect_lookup(const std::string &index, const std::string &flags,
                   const std::vector<std::string> &names, const std::string &out,
                   const std::string &err)
{
    std::vector<std::string> args = {flags, "-d", index, "--"};
    args.insert(args.end(), names.begin(), names.end());
    run_result r = run_sitecard(args);
    EXPECT_EQ(r.status, 0) << flags;
    EXPECT_EQ(r.out, out) << flags;
    EXPECT_EQ(r.err, err) << flags;
}

class random_maps : public testing::TestWithParam<unsigned> {};

TEST_P(random_maps, every_name_is_found_with_its_own_entry)
{
    scratch_dir dir;
    const collection c = write_random_maps(GetParam(), dir);
    std::vector<std::string> build = {"-r", "-d", dir / "idx", "-i"};
    build.insert(build.end(), c.files.begin(), c.files.end());
    run_result r = run_sitecard(build);
    ASSERT_EQ(r.status, 0) << r.err;

    // Each name, then the names next to them that the collection lacks. A
    // name's lines come in the order they were read: files as given.
    std::vector<std::string> names;
    std::string first_entries;
    std::string every_entry; // with -a: every entry of a name, once each
    for (const auto &[name, lines] : c.lines_of) {
        names.push_back(name);
        first_entries += c.entry_at.at(lines.front()) + "\n";
        std::set<std::string> printed;
        for (const std::string &at : lines) {
            if (printed.insert(at).second) {
                every_entry += c.entry_at.at(at) + "\n";
            }
        }
    }
    std::string not_found;
    for (const auto &[name, lines] : c.lines_of) {
        for (std::string other : {name + "0", name.substr(0, name.size() - 1)}) {
            if (!other.empty() && c.lines_of.count(other) == 0) {
                names.push_back(other);
                not_found += "no site entry for " + other + "\n";
            }
        }
    }
    expect_lookup(dir / "idx", "-r", names, first_entries, not_found);
    expect_lookup(dir / "idx", "-ar", names, every_entry, not_found);

    // With -f, each name with the case of its letters changed gives the entry
    // of the first spelling in index order.
    std::map<std::string, std::string> first_spelling; // lower case -> spelling
    for (const auto &[name, lines] : c.lines_of) {
        first_spelling.emplace(with_case(name, lower_case), name);
    }
    std::vector<std::string> swapped;
    std::string spelled_entries;
    for (const auto &[name, lines] : c.lines_of) {
        swapped.push_back(with_case(name, swap_case));
        const std::string &first = first_spelling.at(with_case(name, lower_case));
        spelled_entries += c.entry_at.at(c.lines_of.at(first).front()) + "\n";
    }
    expect_lookup(dir / "idx", "-fr", swapped, spelled_entries, "");
}

INSTANTIATE_TEST_SUITE_P(seeds, random_maps, testing::Range(1U, 7U), [](const auto &info) {
    return "seed_" + std::to_string(info.param) +
           (info.param % 2 != 0 ? "_with_a_byte_below_tab" : "");
});

} // namespace
