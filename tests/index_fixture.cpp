/*
 * Builds the inputs and expected results that the index tests compare. Sample maps are copied into
 * a scratch directory, rebuilds run over those copies, and the hand-written example index is
 * rewritten to name the copies, so its text can be matched byte for byte with what a rebuild
 * wrote.
 */
#include "index_fixture.h"

#include "directories.h"

#include <cstdlib>
#include <filesystem>
#include <sys/stat.h>

const std::string maps(maps_dir);
const std::string old_index = "old\t0 index\n";

namespace {

const std::string examples = std::string(SITECARD_SOURCE_DIR) + "/examples";

const char *const sample_names[] = {"d.nor.1", "u.nor.fjord.1", "u.nor.vale.1"};

} // namespace

// Not recursive: a subdirectory counts as one name, and the set makes the comparison independent
// of directory order.
std::set<std::string> entries_of(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

std::string map_with_a_long_line(const std::string &name)
{
    return "#N\t" + name + "\n" + std::string(9000, 'x') + "\n";
}

std::string long_line_message(const std::string &path)
{
    return "sitecard: " + path + " has a line >= 8190 chars\nsitecard: index not replaced\n";
}

// The prefix is cut from dir_'s path, so dir_ must be initialized first; the extra 1 drops the
// slash after the maps directory.
sample_maps::sample_maps(const std::string &parent)
    : dir_(parent + "/samples."),
      recorded_(parent == maps ? dir_.path().substr(maps.size() + 1) + "/" : dir_.path() + "/")
{
    for (const char *name : sample_names) {
        write_file(dir_ / name, read_file(examples + "/maps/" + name));
    }
}

std::vector<std::string> sample_maps::operands() const
{
    std::vector<std::string> operands;
    for (const char *name : sample_names) {
        operands.push_back(dir_ / name);
    }
    return operands;
}

std::string sample_maps::index() const
{
    // Each line is "name<TAB>offset location"; only the location moves.
    const std::string hand_written = read_file(examples + "/sitecard");
    std::string index;
    for (std::size_t at = 0; at < hand_written.size();) {
        // The search for the blank starts at the tab, so a name may hold blanks itself. In
        // "x<TAB>12 d.nor.1", blank is 5 and recorded_ goes in before "d.nor.1". Every line, the
        // last included, must end in a newline for the loop to advance.
        std::size_t blank = hand_written.find(' ', hand_written.find('\t', at)) + 1;
        std::size_t end = hand_written.find('\n', blank) + 1;
        index += hand_written.substr(at, blank - at) + recorded_ +
                 hand_written.substr(blank, end - blank);
        at = end;
    }
    return index;
}

index_fixture::index_fixture() : samples(SITECARD_TEST_SCRATCH)
{
    std::filesystem::create_directories(dir / "bin");
}

run_result index_fixture::index(const std::string &index_path,
                                std::vector<std::string> operands,
                                const run_options &options) const
{
    operands.insert(operands.begin(), {"-d", index_path, "-i"});
    return run_sitecard(operands, options);
}

run_options index_fixture::with_sort(const std::string &script) const
{
    // A new numbered directory per call, bin/0 then bin/1, lets several options built together
    // each keep their own script.
    std::string bin = dir / ("bin/" + std::to_string(sorts_++));
    std::filesystem::create_directories(bin);
    write_file(bin + "/sort", "#!/bin/sh\n" + script + "\n");
    chmod((bin + "/sort").c_str(), 0755);
    run_options options;
    // The caller's PATH stays behind it, so that the script still finds commands such as cat and
    // head.
    options.env.push_back("PATH=" + bin + ":" + std::getenv("PATH"));
    return options;
}
