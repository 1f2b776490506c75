// The index that -i writes, and how it takes the old one's place: through
// links, over what is no regular file, with the old one's mode and owner.
#include "index_fixture.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class index_path : public index_fixture {};

mode_t mode_of(const std::string &path)
{
    struct stat st;
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

bool is_link(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

TEST_F(index_path, indexes_the_sample_maps_like_the_hand_written_index)
{
    const sample_maps installed(maps);
    run_result r = index(dir / "idx", installed.operands());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_file(dir / "idx"), installed.index());

    r = run_sitecard({"-d", dir / "idx", "skerry", "osprey.fjord.nor"});
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("System name:     skerry\n", 0), 0U) << r.out;
    EXPECT_NE(r.out.find("System name:     osprey, osprey.fjord.nor\n"), std::string::npos);

    // -r and -a change nothing in index mode.
    std::vector<std::string> raw_args = {"-r", "-a", "-d", dir / "raw.idx", "-i"};
    for (const std::string &operand : installed.operands()) {
        raw_args.push_back(operand);
    }
    EXPECT_EQ(run_sitecard(raw_args).status, 0);
    EXPECT_EQ(read_file(dir / "raw.idx"), read_file(dir / "idx"));
    EXPECT_EQ(entries_of(dir.path()),
              (std::set<std::string>{"bin", "idx", "idx.lines", "idx.links",
                                     "idx.sitecard-lock", "raw.idx", "raw.idx.lines",
                                     "raw.idx.links", "raw.idx.sitecard-lock"}));
}

TEST_F(index_path, new_index_keeps_the_old_permissions_or_follows_the_umask)
{
    write_file(dir / "idx", "old\n");
    chmod((dir / "idx").c_str(), 0640);
    EXPECT_EQ(index(dir / "idx", samples.operands()).status, 0);
    EXPECT_EQ(mode_of(dir / "idx"), 0640U);

    for (int mask : {022, 077}) {
        std::string path = dir / ("new" + std::to_string(mask));
        EXPECT_EQ(index(path, samples.operands(), {.umask = mask}).status, 0);
        EXPECT_EQ(mode_of(path), static_cast<unsigned>(0666 & ~mask));
    }
}

// The index path is treated as a shell's redirection treats it: links are
// followed and their target replaced.
TEST_F(index_path, links_are_followed_and_their_target_replaced)
{
    const sample_maps installed(maps);
    std::filesystem::create_directories(dir / "real");
    std::filesystem::create_symlink("real/idx", dir / "relative");
    std::filesystem::create_symlink(dir / "relative", dir / "chain");
    std::filesystem::create_symlink(dir / "real/new", dir / "dangling");
    for (const char *link : {"relative", "chain"}) {
        SCOPED_TRACE(link);
        write_file(dir / "real/idx", "old\n");
        EXPECT_EQ(index(dir / link, installed.operands()).status, 0);
        EXPECT_TRUE(is_link(dir / link));
        EXPECT_EQ(read_file(dir / "real/idx"), installed.index());
    }
    EXPECT_EQ(index(dir / "dangling", installed.operands()).status, 0);
    EXPECT_TRUE(is_link(dir / "dangling"));
    EXPECT_EQ(read_file(dir / "real/new"), installed.index());
    // The lock beside the file replaced, which takes turns through every link.
    EXPECT_EQ(entries_of(dir / "real"),
              (std::set<std::string>{"idx", "idx.sitecard-lock", "new", "new.sitecard-lock"}));
    EXPECT_EQ(entries_of(dir.path()),
              (std::set<std::string>{"bin", "chain", "chain.lines", "chain.links", "dangling",
                                     "dangling.lines", "dangling.links", "real", "relative",
                                     "relative.lines", "relative.links"}));
}

// A links index that is the index itself, through a link either way, was
// replaced after it: the rebuild ended with status 0 and the links index in
// the index's place.
TEST_F(index_path, a_links_index_that_is_the_index_is_refused)
{
    const struct {
        const char *name;
        const char *target;
        const char *link;
        bool made; // the target there before the run
    } cases[] = {
        {"the links index a link to the index", "idx", "idx.links", true},
        {"the index a link to the links index", "idx.links", "idx", true},
        {"a dangling link to an index not yet made", "idx", "idx.links", false},
    };
    const std::string idx = dir / "idx";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(idx);
        std::filesystem::remove(idx + ".links");
        if (c.made) {
            write_file(dir / c.target, old_index);
        }
        std::filesystem::create_symlink(c.target, dir / c.link);
        run_result r = index(idx, samples.operands());
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "sitecard: " + idx +
                             ".links: is the index itself\nsitecard: index not replaced\n");
        EXPECT_TRUE(is_link(dir / c.link));
        if (c.made) {
            EXPECT_EQ(read_file(dir / c.target), old_index);
        }
        EXPECT_EQ(entries_of(dir.path()),
                  (std::set<std::string>{"bin", c.link, c.made ? c.target : c.link}));
    }
}

// Only a regular file is replaced; anything else is refused before a map is
// read, and a FIFO is not even opened. /dev/stdout on a pipe, or on a file
// already removed, leads nowhere a new index could be put.
TEST_F(index_path, only_a_regular_file_is_replaced)
{
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    // A reader, so that the run's standard output can be opened at all.
    int reader = open((dir / "fifo").c_str(), O_RDONLY | O_NONBLOCK);
    // A null device of the test's own where it may make one: as root, a run
    // that replaced what it should refuse would put its index in the place of
    // the system's /dev/null, which every other process writes to.
    struct stat null;
    ASSERT_EQ(stat("/dev/null", &null), 0);
    std::string device = dir / "null";
    std::set<std::string> entries = {"bin", "fifo", "null"};
    if (mknod(device.c_str(), S_IFCHR | 0666, null.st_rdev) != 0) {
        device = "/dev/null";
        entries.erase("null");
    }
    const std::string not_regular = ": not a regular file\nsitecard: index not replaced\n";
    const refused_rebuild refused[] = {
        {"a FIFO", dir / "fifo", {}, not_regular},
        {"a device", device, {}, not_regular},
        {"standard output a pipe", "/dev/stdout", {.stdout_path = dir / "fifo"}, not_regular},
        // The run's standard output is a temporary file, already removed.
        {"standard output a removed file",
         "/dev/stdout",
         {},
         ": cannot be replaced through this name\nsitecard: index not replaced\n"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(c.name);
        if (access(c.given.c_str(), F_OK) != 0) {
            continue;
        }
        run_result r = index(c.given, samples.operands(), c.options);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "sitecard: " + c.given + c.message);
    }
    close(reader);
    struct stat after;
    ASSERT_EQ(stat(device.c_str(), &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode)) << device << " is no longer a device";
    EXPECT_EQ(entries_of(dir.path()), entries);
}

TEST_F(index_path, the_old_owner_and_group_are_kept)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "owner and group can only be given away as root";
    }
    write_file(dir / "owned", "old\n");
    ASSERT_EQ(chown((dir / "owned").c_str(), 1234, 5678), 0);
    EXPECT_EQ(index(dir / "owned", samples.operands()).status, 0);
    struct stat owned;
    ASSERT_EQ(stat((dir / "owned").c_str(), &owned), 0);
    EXPECT_EQ(owned.st_uid, 1234U);
    EXPECT_EQ(owned.st_gid, 5678U);
}

// Nothing in the index path is interpreted.
TEST_F(index_path, index_path_with_shell_characters_names_exactly_that_file)
{
    std::string name = "q\"d$HOME b\\s`touch bq`$(touch x);touch y\nz";
    run_result r = index(dir / name, {"-"}, {.input = "#N\tsite\n", .cwd = dir.path()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(entries_of(dir.path()),
              (std::set<std::string>{"bin", name, name + ".lines", name + ".links",
                                     name + ".sitecard-lock"}));
    EXPECT_EQ(read_file(dir / name), "site\t0 [stdin]\n");
}

// An index whose name leaves no room for the usual temporary name is rebuilt
// through a shorter one, which is gone afterwards.
TEST_F(index_path, a_long_index_name_is_replaced_through_a_shorter_temporary_name)
{
    const sample_maps installed(maps);
    const std::string long_name(240, 'i');
    write_file(dir / long_name, old_index);
    run_result r = index(dir / long_name, installed.operands());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / long_name), installed.index());
    EXPECT_EQ(entries_of(dir.path()),
              (std::set<std::string>{"bin", long_name, long_name + ".lines",
                                     long_name + ".links", long_name + ".sitecard-lock"}));

    // No room for ".links": refused before any map is read, the old index kept.
    const long name_max = pathconf(dir.path().c_str(), _PC_NAME_MAX);
    const std::string longest(static_cast<std::size_t>(name_max > 0 ? name_max : 255), 'j');
    write_file(dir / longest, old_index);
    r = index(dir / longest, installed.operands());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "sitecard: " + dir / longest + ".links: " + std::strerror(ENAMETOOLONG) +
                         "\nsitecard: index not replaced\n");
    EXPECT_EQ(read_file(dir / longest), old_index);
    EXPECT_EQ(
        entries_of(dir.path()),
        (std::set<std::string>{"bin", long_name, long_name + ".lines", long_name + ".links",
                               long_name + ".sitecard-lock", longest}));
}

// What the caller's process leaves the rebuild (closed descriptors, an ignored
// SIGCHLD, a umask, a small stack, a POSIX-mode sort) changes nothing in the index.
TEST_F(index_path, surroundings_of_the_run_change_nothing)
{
    const sample_maps installed(maps);
    const struct {
        const char *name;
        run_options options;
    } cases[] = {
        {"standard output and error closed", {.close_stdout = true, .close_stderr = true}},
        {"SIGCHLD ignored", {.ignore_sigchld = true}},
        {"umask 0222", {.umask = 0222}},
        {"64 KiB stack", {.stack_limit = 64 * 1024}},
        {"POSIX-mode sort", {.env = {"POSIXLY_CORRECT=1", "_POSIX2_VERSION=200112"}}},
    };
    std::vector<std::string> operands = installed.operands();
    operands.push_back(dir / "none");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(dir / "idx");
        run_result r = index(dir / "idx", operands, c.options);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(read_file(dir / "idx"), installed.index());
        EXPECT_EQ(entries_of(dir.path()),
                  (std::set<std::string>{"bin", "idx", "idx.lines", "idx.links",
                                         "idx.sitecard-lock"}));
    }
}

} // namespace
