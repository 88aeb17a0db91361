// The line that tells the player what an update did to the map folder.
#include "maps/changed_maps.h"

#include <gtest/gtest.h>

namespace zandrel::maps {
namespace {

// Each case holds the added names, the replaced names and (map, kept as) pairs, where an empty
// kept-as name means backup/ already held a backup. The expected line puts the added names first,
// then the maps kept now, then those whose backup was there already, then those only replaced,
// joined by "; ". The wording follows the count: "its original" and "a backup of it" for one,
// "their originals" and "backups of them" for several.
TEST(ChangedMaps, OneLineNamesWhatWasAddedReplacedAndKept) {
    // Six names: past three, the line names the first three and counts the rest, here "and 3
    // more".
    const QStringList many{"a.map", "b.map", "c.map", "d.map", "e.map", "f.map"};
    // Sixty "x" plus ".map" is 64 characters; the expected line keeps the first 16 and the last 16
    // with "..." between them.
    const QString longName = QString(60, QLatin1Char('x')) + QStringLiteral(".map");
    struct Case {
        const char* name;
        ChangedMaps changes;
        QString line;
    };
    const Case cases[] = {
        {"one added, one replaced and kept",
         {{"glacier.map"}, {"canyon.map"}, {{"canyon.map", "canyon.map"}}},
         "glacier.map added; canyon.map replaced, its original kept in backup/"},
        {"added only", {{"glacier.map", "snow.map"}, {}, {}}, "glacier.map, snow.map added"},
        {"two kept, one under another name",
         {{},
          {"canyon.map", "ridge.map"},
          {{"canyon.map", "canyon.map"}, {"ridge.map", "ridge (original).map"}}},
         "canyon.map, ridge.map replaced, their originals kept in backup/"},
        {"a backup was there already",
         {{}, {"ridge.map"}, {{"ridge.map", ""}}},
         "ridge.map replaced, backup/ already held a backup of it"},
        {"backups of several were there already",
         {{}, {"ridge.map", "canyon.map"}, {{"ridge.map", ""}, {"canyon.map", ""}}},
         "ridge.map, canyon.map replaced, backup/ already held backups of them"},
        {"files that are no maps of the folder are only named",
         {{"sounds/new.wav"}, {"readme.txt", "sub/old.map"}, {}},
         "sounds/new.wav added; readme.txt, sub/old.map replaced"},
        {"every kind at once",
         {{"new.map"},
          {"kept.map", "had.map", "readme.txt"},
          {{"kept.map", "kept.map"}, {"had.map", ""}}},
         "new.map added; kept.map replaced, its original kept in backup/; had.map replaced, "
         "backup/ already held a backup of it; readme.txt replaced"},
        {"many: three named, the rest counted",
         {many, many, {}},
         "a.map, b.map, c.map and 3 more added; a.map, b.map, c.map and 3 more replaced"},
        {"a long name is shortened, a hidden character escaped",
         {{longName, QStringLiteral("evil\u202Epam.map")}, {}, {}},
         "xxxxxxxxxxxxxxxx...xxxxxxxxxxxx.map, evil\\u202epam.map added"},
        {"nothing", {}, "No map added or replaced"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing std::string values lets gtest print both lines in full when they differ, and
        // SCOPED_TRACE above names the failing case.
        EXPECT_EQ(changedMapsLine(c.changes).toStdString(), c.line.toStdString());
    }
}

}  // namespace
}  // namespace zandrel::maps
