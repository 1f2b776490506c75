#include "index_line.h"

#include "directories.h"

#include <gtest/gtest.h>
#include <string>

namespace {

// Where a location leads, for the lookups and the hints alike: a negative
// offset is the start of its file, and a line too long to be read whole leads
// nowhere, whatever its location says.
TEST(resolve, paths_and_starts)
{
    const std::string maps(maps_dir);
    const struct {
        std::string location;
        bool whole;
        bool leads;
        std::string path;
        off_t offset;
        off_t start;
    } cases[] = {
        {"0 u.usa.1", true, true, maps + "/u.usa.1", 0, 0},
        {"1234 /home/maps/x", true, true, "/home/maps/x", 1234, 1234},
        {"-5 /home/maps/x", true, true, "/home/maps/x", -5, 0},
        {"7\t \vsub/u.x", true, true, maps + "/sub/u.x", 7, 7},
        // The recorded name is read to a NUL, as open() reads it.
        {std::string("9 /a\0b", 6), true, true, "/a", 9, 9},
        // Read at once or field by field, the same location.
        {"12  u.x", true, true, maps + "/u.x", 12, 12},
        {"12 \tu.x", true, true, maps + "/u.x", 12, 12},
        {"12 :u.x", true, true, maps + "/:u.x", 12, 12},
        {"012 u.x", true, true, maps + "/u.x", 12, 12},
        {"123456789012345678 u.x", true, true, maps + "/u.x", 123456789012345678,
         123456789012345678},
        {"1234567890123456789 u.x", true, true, maps + "/u.x", 1234567890123456789,
         1234567890123456789},
        {"0 u.usa.1", false, false, "", 0, 0},
        {"", true, false, "", 0, 0},
        {"12", true, false, "", 0, 0},
        {"x u.usa.1", true, false, "", 0, 0},
        {"1x u.usa.1", true, false, "", 0, 0},
        {"99999999999999999999 u.usa.1", true, false, "", 0, 0},
    };
    for (const auto &c : cases) {
        std::optional<index_target> at = resolve(c.location, c.whole);
        ASSERT_EQ(at.has_value(), c.leads) << c.location;
        if (at) {
            EXPECT_EQ(at->path, c.path) << c.location;
            EXPECT_EQ(at->offset, c.offset) << c.location;
            EXPECT_EQ(at->start, c.start) << c.location;
        }
    }
}

} // namespace
