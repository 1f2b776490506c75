// The sort command a rebuild runs: the order it puts names in, whatever the
// caller's locale, and the memory it is told it may take.
#include "index_fixture.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace {

class index_sort : public index_fixture {
  protected:
    // Runs the real sort, recording its locale and arguments in `seen`.
    run_options recording_sort(const std::string &before_sort = "") const
    {
        return with_sort("echo \"$LC_ALL|$*\" >\"" + dir / "seen" + "\"; " + before_sort +
                         "exec " + find_on_path("sort") + " \"$@\"");
    }
};

// Names sort by their bytes, as lookups search them, in a French locale too.
TEST_F(index_sort, names_in_byte_order)
{
    const struct {
        const char *name;
        std::string input;
        std::string index;
    } cases[] = {
        {"punctuation and case", "#N\tb, B, _x, .y, a\n",
         ".y\t0 [stdin]\nB\t0 [stdin]\n_x\t0 [stdin]\na\t0 [stdin]\nb\t0 [stdin]\n"},
        // A name with a byte below tab sorts after its own prefix, as names do.
        {"a byte below tab", "#N\ta\x01b, a, a\x01\n",
         "a\t0 [stdin]\na\x01\t0 [stdin]\na\x01b\t0 [stdin]\n"},
        // A name's lines in the order they were read, map files in the order
        // given, not in the order of their offset texts ("11492" before "3530").
        {"one name's lines as read",
         "file {u.b}\n" + std::string(11492, '\n') + "#N\tsame\nfile {d.a}\n" +
             std::string(3530, '\n') + "#N\tsame\nfile {u.b}\n#N\tsame\n",
         "same\t11492 u.b\nsame\t3530 d.a\nsame\t0 u.b\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        run_options options = recording_sort();
        options.env.push_back("LC_ALL=fr_FR.UTF-8");
        options.env.push_back("LANG=fr_FR.UTF-8");
        options.input = c.input;
        EXPECT_EQ(index(dir / "idx", {"-"}, options).status, 0);
        std::string seen = read_file(dir / "seen");
        EXPECT_EQ(seen.substr(0, 2), "C|") << seen;
        EXPECT_TRUE(seen.ends_with("-s -k1,1\n")) << seen;
        EXPECT_EQ(read_file(dir / "idx"), c.index);
    }
}

// Read from a pipe, sort is told how much memory it may take, where it takes
// the option: a quarter of physical memory, or of the run's own limit.
TEST_F(index_sort, sort_is_told_a_share_of_memory_where_it_takes_one)
{
    const sample_maps installed(maps);
    run_options limited = recording_sort();
    limited.memory_limit = 400L << 20;
    const struct {
        const char *name;
        run_options options;
        const char *args;
    } cases[] = {
        {"no limit", recording_sort(), "-S 25% -s -k1,1\n"},
        {"an address space of 400 MiB", limited, "-S 102400k -s -k1,1\n"},
        {"a sort without -S", recording_sort("[ \"$1\" = -S ] && exit 2; "), "-s -k1,1\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.options.memory_limit != -1 && runtime_not_its_own) {
            continue;
        }
        std::filesystem::remove(dir / "idx");
        run_result r = index(dir / "idx", installed.operands(), c.options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(dir / "seen"), std::string("C|") + c.args);
        EXPECT_EQ(read_file(dir / "idx"), installed.index());
    }
}

} // namespace
