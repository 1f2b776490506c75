// Replacing a file in-process: nothing of the old file is lost until the new
// one is complete, and nothing temporary is left behind.
#include "rebuild/file_replacement.h"

#include "path.h"
#include "test_util.h"

#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Exercises file_replacement on real files in a scratch directory: make_temporary() creates the
// new file, the test writes through fd(), and install_together() puts it in the target's place. An
// object destroyed without being installed has to leave the old file as it was. Directory listings
// taken before and after show which temporaries exist, and capture() collects the exit status and
// message where a replacement is refused or fails. A last test covers the path helpers
// directory_of() and join_path().
std::set<std::string> entries_of(const std::string &dir)
{
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Needs make_temporary() to have been called, as it writes to the temporary's descriptor. A short
// write counts as a failure, but the ASSERT leaves only this helper and the calling test goes on.
void write_to(const file_replacement &replacement, const std::string &text)
{
    ASSERT_EQ(write(replacement.fd(), text.data(), text.size()),
              static_cast<ssize_t>(text.size()));
}

TEST(file_replacement, old_file_stands_until_installed)
{
    scratch_dir dir;
    write_file(dir / "f", "old\n");
    // The new file must take over this mode; under the common umask of 022 a newly created one
    // would have 0644 or less.
    chmod((dir / "f").c_str(), 0640);
    {
        file_replacement replacement((dir / "f").c_str());
        replacement.make_temporary();
        write_to(replacement, "new\n");
        EXPECT_EQ(read_file(dir / "f"), "old\n");
        EXPECT_EQ(entries_of(dir.path()).size(), 2U) << "the temporary beside it";
        file_replacement::install_together({&replacement});
    }
    EXPECT_EQ(read_file(dir / "f"), "new\n");
    EXPECT_EQ(entries_of(dir.path()), std::set<std::string>{"f"});
    struct stat st;
    ASSERT_EQ(stat((dir / "f").c_str(), &st), 0);
    // The mask drops the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640U);
}

TEST(file_replacement, abandoned_leaves_the_old_file_alone)
{
    scratch_dir dir;
    write_file(dir / "f", "old\n");
    {
        file_replacement replacement((dir / "f").c_str());
        replacement.make_temporary();
        write_to(replacement, "partial");
    }
    EXPECT_EQ(read_file(dir / "f"), "old\n");
    EXPECT_EQ(entries_of(dir.path()), std::set<std::string>{"f"});
}

TEST(file_replacement, links_lead_to_the_file_replaced)
{
    scratch_dir dir;
    std::filesystem::create_directories(dir / "real");
    write_file(dir / "real/f", "old\n");
    // This target is relative, so it is resolved from the link's own directory and not from the
    // working directory; the second link is absolute and leads to a file that does not exist yet.
    std::filesystem::create_symlink("real/f", dir / "link");
    std::filesystem::create_symlink(dir / "real/new", dir / "dangling");
    for (const char *path : {"link", "dangling"}) {
        file_replacement replacement((dir / path).c_str());
        replacement.make_temporary();
        // Each file receives the name of its link, so the contents show which link led where.
        write_to(replacement, path);
        file_replacement::install_together({&replacement});
    }
    EXPECT_EQ(read_file(dir / "real/f"), "link");
    EXPECT_EQ(read_file(dir / "real/new"), "dangling");
    // A rename onto the link itself would have left a regular file here.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link"));
    EXPECT_EQ(entries_of(dir / "real"), (std::set<std::string>{"f", "new"}));
}

// A name too long to take the temporary suffix gets a temporary of its own.
TEST(file_replacement, long_names_get_a_short_temporary)
{
    scratch_dir dir;
    // File names are commonly limited to 255 bytes, which leaves a name of 250 room for five more.
    const std::string name(250, 'n');
    file_replacement replacement((dir / name).c_str());
    replacement.make_temporary();
    std::set<std::string> during = entries_of(dir.path());
    // The target does not exist yet, so the one entry is the temporary.
    ASSERT_EQ(during.size(), 1U);
    EXPECT_EQ(during.begin()->substr(0, 14), ".sitecard-new-");
    write_to(replacement, "x");
    file_replacement::install_together({&replacement});
    EXPECT_EQ(entries_of(dir.path()), std::set<std::string>{name});
}

TEST(file_replacement, refuses_what_is_no_regular_file)
{
    scratch_dir dir;
    std::filesystem::create_directories(dir / "d");
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0600), 0);
    const struct {
        std::string path;
        std::string message;
    } cases[] = {
        {dir / "d", "sitecard: " + dir / "d" + ": Is a directory\n"},
        {dir / "fifo", "sitecard: " + dir / "fifo" + ": not a regular file\n"},
        {"/dev/null", "sitecard: /dev/null: not a regular file\n"},
        {dir / "none/f", "sitecard: " + dir / "none/f" + ": No such file or directory\n"},
    };
    for (const auto &c : cases) {
        // The test accepts a refusal from the constructor or from make_temporary(); what counts is
        // the exit status and the exact message.
        captured result = capture([&] {
            file_replacement replacement(c.path.c_str());
            replacement.make_temporary();
        });
        EXPECT_EQ(result.exit_status, 1) << c.path;
        EXPECT_EQ(result.err, c.message);
    }
    EXPECT_EQ(entries_of(dir.path()), (std::set<std::string>{"d", "fifo"}));
}

// After a failed rename, a temporary file that cannot be removed is named.
// Here each is a directory by then, which neither a rename over a file nor an
// unlink takes, as an immutable directory would refuse both.
TEST(file_replacement, a_temporary_left_after_a_failed_rename_is_named)
{
    // The first and the last of the three are made to fail: with "c" two files stand ahead of the
    // failing one, and these must read "old\n" afterwards as well.
    for (const char *failing : {"a", "c"}) {
        SCOPED_TRACE(failing);
        scratch_dir dir;
        for (const char *name : {"a", "b", "c"}) {
            write_file(dir / name, "old\n");
        }
        std::string temp;
        {
            file_replacement a((dir / "a").c_str());
            file_replacement b((dir / "b").c_str());
            file_replacement c((dir / "c").c_str());
            for (file_replacement *file : {&a, &b, &c}) {
                file->make_temporary();
                write_to(*file, "new\n");
            }
            for (const std::string &name : entries_of(dir.path())) {
                // A temporary's name is its target's with a dot and a suffix, so the prefix "a."
                // finds it and passes over "a" itself.
                temp = name.starts_with(std::string(failing) + ".") ? dir / name : temp;
            }
            ASSERT_NE(temp, "");
            ASSERT_EQ(unlink(temp.c_str()), 0);
            ASSERT_EQ(mkdir(temp.c_str(), 0700), 0);
            // The errors are provoked here first to learn the system's own texts, since the error
            // for unlinking a directory differs between systems. errno is read directly after each
            // call, before another can change it.
            ASSERT_NE(unlink(temp.c_str()), 0);
            const std::string not_removed = std::strerror(errno);
            ASSERT_NE(rename(temp.c_str(), (dir / failing).c_str()), 0);
            const std::string not_renamed = std::strerror(errno);

            captured r = capture([&] { file_replacement::install_together({&a, &b, &c}); });
            EXPECT_EQ(r.exit_status, 1);
            // std::string makes this a comparison of text; two char pointers would be compared by
            // address.
            const std::string after = failing == std::string("c")
                                          ? "; the index and links index are as they were"
                                          : "";
            EXPECT_EQ(r.err, "sitecard: " + dir / failing + ": " + not_renamed + after + "; " +
                                 temp + " could not be removed: " + not_removed + "\n");
            for (const char *name : {"a", "b", "c"}) {
                EXPECT_EQ(read_file(dir / name), "old\n") << name;
            }
        }
        // The three objects are gone by now, so the other temporaries must be too; what remains is
        // the directory put in the failing one's place, listed by the part after its last slash.
        EXPECT_EQ(entries_of(dir.path()),
                  (std::set<std::string>{"a", "b", "c", temp.substr(temp.rfind('/') + 1)}));
    }
}

// Only the last slash is cut off, so "a//b" gives "a/"; a bare name gives "." and a name in the
// root keeps "/", so the result is not empty.
TEST(path, directory_of_and_join_path)
{
    const struct {
        const char *path;
        const char *directory;
    } cases[] = {
        {"name", "."}, {"/name", "/"}, {"a/b", "a"}, {"/a/b/c", "/a/b"}, {"a//b", "a/"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(directory_of(c.path), c.directory) << c.path;
    }
    EXPECT_EQ(join_path("/etc/velmor", "idx"), "/etc/velmor/idx");
    // A directory that already ends in a slash gets no second one, while an empty name still gets
    // its slash, as the next line shows.
    EXPECT_EQ(join_path("/", "idx"), "/idx");
    EXPECT_EQ(join_path("/etc/velmor", ""), "/etc/velmor/");
}

} // namespace
