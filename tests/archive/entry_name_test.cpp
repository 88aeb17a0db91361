/*
 * Checks zandrel::archive::safeEntryPath against a table of archive entry names: each accepted
 * name must come back in its normalized form, with backslashes turned to slashes, "." and empty
 * elements dropped and a trailing slash removed, and each refused name must yield no path and a
 * non-empty reason.
 */
#include "archive/entry_name.h"

#include <gtest/gtest.h>

namespace {

TEST(SafeEntryPath, AcceptsRelativeNamesAndRefusesEscapes) {
    struct Case {
        const char* name;
        const char* expected;  // nullptr: refused
    };
    // Refused names include escapes, drive letters, colons, control characters and ".zandrel-"
    // names in any letter case, while ".zandrel.map" is accepted.
    const Case cases[] = {
        {"bloodgulch.map", "bloodgulch.map"},
        {"sub/x.map", "sub/x.map"},
        {"sub\\x.map", "sub/x.map"},
        {"./a//b/./c.map", "a/b/c.map"},
        {"dir/", "dir"},
        {"...map", "...map"},
        {"a..b/..c", "a..b/..c"},
        {"", nullptr},
        {".", nullptr},
        {"./", nullptr},
        {"/etc/passwd", nullptr},
        {"\\windows\\x.map", nullptr},
        {"\\\\server\\share\\x.map", nullptr},
        {"//server/share/x.map", nullptr},
        {"C:\\x.map", nullptr},
        {"C:x.map", nullptr},
        {"c:/x.map", nullptr},
        {"x.map:stream", nullptr},
        {"..", nullptr},
        {"../x.map", nullptr},
        {"..\\x.map", nullptr},
        {"sub/../x.map", nullptr},
        {"sub\\..\\..\\x.map", nullptr},
        {"sub/..", nullptr},
        {"a\nb.map", nullptr},
        {".zandrel-stage-x", nullptr},
        {"sub/.ZANDREL-TMP-1", nullptr},
        {"a\\.Zandrel-Recover-1-0\\journal", nullptr},
        {".zandrel.map", ".zandrel.map"},
    };
    for (const Case& c : cases) {
        // Names the failing entry in the test output.
        SCOPED_TRACE(c.name);
        std::string why;
        const auto path = zandrel::archive::safeEntryPath(c.name, &why);
        if (c.expected) {
            // ASSERT ends this case before *path would be read from an empty optional.
            ASSERT_TRUE(path.has_value()) << why;
            EXPECT_EQ(*path, c.expected);
        } else {
            EXPECT_FALSE(path.has_value()) << *path;
            EXPECT_FALSE(why.empty());
        }
    }
}

}  // namespace
