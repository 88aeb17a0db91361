// The originals an update replaces, kept in the backup folder under names the backup window
// lists, unless a real backup of the map is there already.
#include "maps/originals.h"

#include "base/error.h"
#include "folders/folder_helpers.h"
#include "maps/map_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zandrel::maps {
namespace {

using test::folderEntries;
using test::readFile;
using test::writeFile;

class Originals : public ::testing::Test {
public:
    Originals() { reset(); }
    void reset() {
        QDir(dir.path()).removeRecursively();
        QDir().mkpath(maps());
        QDir().mkpath(backup());
    }
    QString maps() const { return mapFolder(dir.path()); }
    QString backup() const { return backupFolder(dir.path()); }
    static QByteArray raw(const QString& p) { return QFile::encodeName(p); }
    // What a backup folder entry is: its bytes, or its kind.
    static QByteArray what(const QString& path) {
        const QFileInfo info(path);
        if (info.isSymLink()) return "link";
        if (info.isDir()) return "folder";
        if (!info.isFile()) return "special";
        return readFile(path);
    }

    QTemporaryDir dir;
};

// A backup of the map is a regular file under its name (any letter case), or under a name an
// earlier update kept its original under; nothing else is: the original then goes under the
// next free name, which the backup window lists.
TEST_F(Originals, AnOriginalIsKeptUnlessARealBackupOfItIsThere) {
    struct Case {
        const char* name;
        const char* updated;  // the map the update replaces, "stock" in maps/
        std::function<void(Originals&)> there;
        QStringList kept;  // the names kept under, "" none
    };
    auto file = [](const char* name) {
        return [name](Originals& t) { writeFile(t.backup() + QLatin1String(name), "mine"); };
    };
    auto folder = [](const char* name) {
        return [name](Originals& t) { QDir().mkpath(t.backup() + QLatin1String(name)); };
    };
    const Case cases[] = {
        {"no backup yet", "a.map", [](Originals&) {}, {"a.map"}},
        {"the player's own backup", "a.map", file("a.map"), {}},
        {"in another letter case", "a.map", file("A.MAP"), {}},
        {"a backup of another map", "a.map", file("b.map"), {"a.map"}},
        {"a folder of its name", "a.map", folder("a.map"), {"a (original).map"}},
        {"a dangling link",
         "a.map",
         [](Originals& t) {
             ASSERT_EQ(symlink("gone.map", raw(t.backup() + "a.map").constData()), 0);
         },
         {"a (original).map"}},
        {"a link to the map itself",
         "a.map",
         [](Originals& t) {
             ASSERT_EQ(symlink(raw(t.maps() + "a.map").constData(),
                               raw(t.backup() + "a.map").constData()),
                       0);
         },
         {"a (original).map"}},
        {"a FIFO",
         "a.map",
         [](Originals& t) { ASSERT_EQ(mkfifo(raw(t.backup() + "a.map").constData(), 0600), 0); },
         {"a (original).map"}},
        {"an earlier update's original behind a folder",
         "a.map",
         [&](Originals& t) {
             folder("a.map")(t);
             file("A (Original).MAP")(t);
         },
         {}},
        {"two names taken by folders",
         "a.map",
         [&](Originals& t) {
             folder("a.map")(t);
             folder("a (original).map")(t);
         },
         {"a (original 2).map"}},
        {"a map in capitals", "B.MAP", folder("B.MAP"), {"B (original).MAP"}},
        {"a new map", "new.map", [](Originals&) {}, {}},
        {"a file that is not a map", "readme.txt", [](Originals&) {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        if (QLatin1String(c.updated) != QLatin1String("new.map"))
            writeFile(maps() + QLatin1String(c.updated), "stock");
        c.there(*this);
        QStringList before = folderEntries(backup());
        std::map<QString, QByteArray> was;
        for (const QString& name : before) was[name] = what(backup() + name);

        EXPECT_EQ(keepOriginals(dir.path(), {QLatin1String(c.updated)}), c.kept);

        QStringList expected = before + c.kept;
        expected.sort();
        QStringList after = folderEntries(backup());
        after.sort();
        EXPECT_EQ(after, expected);
        for (const auto& [name, bytes] : was)
            EXPECT_EQ(what(backup() + name), bytes) << name.toStdString();
        for (const QString& name : c.kept) {
            EXPECT_EQ(readFile(backup() + name), "stock");
            EXPECT_TRUE(listFiles(backup(), kMapPattern).contains(name));  // the window lists it
        }
        if (QLatin1String(c.updated) != QLatin1String("new.map")) {
            EXPECT_EQ(readFile(maps() + QLatin1String(c.updated)), "stock");
        }
    }
}

TEST_F(Originals, ManyMapsAreKeptAtOnceAndEachCopyIsAnnounced) {
    QStringList names;
    for (int i = 0; i < 50; ++i) {
        names << QStringLiteral("m%1.map").arg(i);
        writeFile(maps() + names.back(), "stock " + QByteArray::number(i));
    }
    writeFile(backup() + "M7.MAP", "mine");
    int copies = 0;
    const QStringList kept = keepOriginals(dir.path(), names, [&] { ++copies; });
    EXPECT_EQ(kept.size(), 49);
    EXPECT_EQ(copies, 49);
    EXPECT_EQ(readFile(backup() + "m12.map"), "stock 12");
    EXPECT_EQ(readFile(backup() + "M7.MAP"), "mine");
    // What the caller throws stops it there; the copies made stay, whole.
    reset();
    for (const QString& name : names) writeFile(maps() + name, "stock");
    int made = 0;
    EXPECT_THROW(keepOriginals(dir.path(), names,
                               [&] {
                                   if (++made == 3) throw Error(ErrorNumber::Internal, "stop");
                               }),
                 Error);
    EXPECT_EQ(folderEntries(backup()).size(), 3);
}

// Each map's fate, in the order asked: kept now under a name, or left because a backup of it is
// there; what is no map to keep (not "*.map", not there) is not listed.
TEST_F(Originals, EachMapsOriginalIsAccountedFor) {
    writeFile(maps() + "canyon.map", "stock canyon");
    writeFile(maps() + "ridge.map", "stock ridge");
    writeFile(maps() + "harbor.map", "stock harbor");
    writeFile(maps() + "notes.txt", "notes");
    writeFile(backup() + "Ridge.map", "mine");
    QDir().mkpath(backup() + "harbor.map");  // a folder is no backup
    const QList<Original> got = keepOriginalsOf(
        dir.path(), {"canyon.map", "notes.txt", "ridge.map", "harbor.map", "glacier.map"});
    ASSERT_EQ(got.size(), 3);
    EXPECT_EQ(got[0].map, "canyon.map");
    EXPECT_EQ(got[0].keptAs, "canyon.map");
    EXPECT_EQ(got[1].map, "ridge.map");
    EXPECT_EQ(got[1].keptAs, QString());
    EXPECT_EQ(got[2].map, "harbor.map");
    EXPECT_EQ(got[2].keptAs, "harbor (original).map");
    EXPECT_EQ(readFile(backup() + "harbor (original).map"), "stock harbor");
    EXPECT_EQ(readFile(backup() + "Ridge.map"), "mine");
}

TEST_F(Originals, KeepingMakesTheBackupFolderAndReportsWhatStopsIt) {
    ASSERT_TRUE(QDir(backup()).removeRecursively());
    writeFile(maps() + "a.map", "stock");
    EXPECT_EQ(keepOriginals(dir.path(), {"a.map"}), QStringList{"a.map"});
    EXPECT_EQ(readFile(backup() + "a.map"), "stock");

    // A backup folder that is a file: an error, and the map as it was.
    ASSERT_TRUE(QDir(backup()).removeRecursively());
    writeFile(dir.filePath("backup"), "not a folder");
    EXPECT_THROW(keepOriginals(dir.path(), {"a.map"}), Error);
    EXPECT_EQ(readFile(maps() + "a.map"), "stock");
    EXPECT_THROW(keepOriginals(dir.path(), {"../a.map"}), Error);
}

// An abandoned update's originals are moved out of its staging folder into the backup folder
// under a free name the backup window lists, never over a backup.
TEST_F(Originals, AnAbandonedUpdatesOriginalsGoUnderFreeNames) {
    const QString staging = dir.filePath("staging");
    QDir().mkpath(staging);
    const int fd = open(raw(staging).constData(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    struct Case {
        const char* staged;
        std::string path;
        QString expected;
    } cases[] = {
        {"0", "t.map", "t.map"},
        {"1", "t.map", "t (original).map"},
        {"2", "sub/deeper/T.MAP", "T (original 2).MAP"},
        {"3", "caf\xe9.map", QString::fromUtf8("caf\xef\xbf\xbd.map")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        writeFile(staging + "/" + c.staged, QByteArray("original ") + c.staged);
        EXPECT_EQ(keepAbandonedOriginal(dir.path(), fd, c.staged, c.path), c.expected);
        EXPECT_EQ(readFile(backup() + c.expected), QByteArray("original ") + c.staged);
        EXPECT_FALSE(QFile::exists(staging + "/" + c.staged));
    }
    EXPECT_EQ(listFiles(backup(), kMapPattern).size(), 4);
    close(fd);
}

}  // namespace
}  // namespace zandrel::maps
