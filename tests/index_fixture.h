// What the tests of index mode share: the sample maps, a scratch directory per
// test, runs of -i, and sort commands of the test's own.
#ifndef SITECARD_INDEX_FIXTURE_H
#define SITECARD_INDEX_FIXTURE_H

#include "test_util.h"

#include <gtest/gtest.h>
#include <set>
#include <string>
#include <vector>

// The build's fixed maps directory, shared by every test: what a test puts
// there it removes again.
extern const std::string maps;
// The index that a failed rebuild must leave byte for byte.
extern const std::string old_index;

// The name of every entry in `dir`.
std::set<std::string> entries_of(const std::string &dir);

// A map whose second line is too long to read: the run that meets it fails,
// with the message of long_line_message().
std::string map_with_a_long_line(const std::string &name);
std::string long_line_message(const std::string &path);

// The three sample maps, copied into a directory of their own below `parent`
// and removed with it. Below the maps directory a rebuild records them by
// names relative to it, elsewhere by their full names.
class sample_maps {
  public:
    explicit sample_maps(const std::string &parent);
    std::string operator/(const std::string &name) const { return dir_ / name; }
    std::vector<std::string> operands() const;
    // The name a rebuild records for one of them.
    std::string location(const std::string &name) const { return recorded_ + name; }
    // The hand-written sample index, as a rebuild of operands() writes it.
    std::string index() const;

  private:
    scratch_dir dir_;
    std::string recorded_;
};

// A rebuild that must be refused: a case's name, the index path or operand,
// how the run is started, and what names the refusal.
struct refused_rebuild {
    const char *name;
    std::string given;
    run_options options;
    std::string message;
};

class index_fixture : public testing::Test {
  protected:
    index_fixture();

    // sitecard -d INDEX_PATH -i OPERANDS...
    run_result index(const std::string &index_path, std::vector<std::string> operands,
                     const run_options &options = {}) const;
    // A sort command of the test's own, first on the PATH.
    run_options with_sort(const std::string &script) const;

    scratch_dir dir;
    // Outside the maps directory, for a test that does not need it.
    const sample_maps samples;

  private:
    mutable int sorts_ = 0;
};

#endif
