/*
 * Checks the text rules that turn map file names into locations below the maps directory and back
 * into paths, and that spot locations leading outside it. The expectations are built from
 * maps_dir, so they hold wherever it points.
 */
#include "location.h"

#include <gtest/gtest.h>

namespace {

const std::string maps(maps_dir);

TEST(strip_maps_prefix, location_names)
{
    const struct {
        std::string name;
        std::string location;
    } cases[] = {
        {maps + "/u.usa.1", "u.usa.1"},
        {maps + "//u.usa.1", "u.usa.1"},
        {maps + "/", ""},
        {maps + "/sub/u.x", "sub/u.x"},
        // Only a whole component names the maps directory.
        {maps + "X/y", maps + "X/y"},
        {maps + ".new/u.x", maps + ".new/u.x"},
        {maps, maps},
        {"maps/u.usa.1", "maps/u.usa.1"},
        {"[stdin]", "[stdin]"},
        {maps.substr(0, maps.size() - 1) + "/u.usa.1",
         maps.substr(0, maps.size() - 1) + "/u.usa.1"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(strip_maps_prefix(c.name), c.location) << c.name;
    }
}

TEST(strip_maps_prefix, stays_within_the_given_length)
{
    // The view ends after the first slash while the second still follows in memory, so reading
    // past the view would move the result's start one byte too far.
    std::string text = maps + "//u.usa.1";
    std::string_view within(text.data(), maps.size() + 1);
    std::string_view result = strip_maps_prefix(within);
    EXPECT_EQ(result.size(), 0U);
    EXPECT_EQ(result.data(), text.data() + maps.size() + 1);
}

TEST(map_file_path, absolute_as_is_else_below_maps_directory)
{
    std::string storage;
    // Two C strings need STREQ, since EQ would compare their addresses.
    EXPECT_STREQ(map_file_path("/home/maps/x", storage), "/home/maps/x");
    EXPECT_EQ(map_file_path("u.usa.1", storage), maps + "/u.usa.1");
    EXPECT_EQ(map_file_path("./u.usa.1", storage), maps + "/./u.usa.1");
    EXPECT_EQ(map_file_path("", storage), maps + "/");
}

// The check goes by components without resolving them: "a/.." counts as leaving though it ends at
// the directory itself, while "..x" and "..." are ordinary names.
TEST(leaves_maps_dir, absolute_names_and_parent_components)
{
    const struct {
        const char *location;
        bool leaves;
    } cases[] = {
        {"u.usa.1", false}, {"sub/u.x", false},      {"", false},         {"..x/y", false},
        {"x../y", false},   {"./u.x", false},        {"...", false},      {"/etc/passwd", true},
        {"..", true},       {"../etc/passwd", true}, {"a/../../b", true}, {"a/..", true},
        {"a//../b", true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(leaves_maps_dir(c.location), c.leaves) << c.location;
    }
}

} // namespace
