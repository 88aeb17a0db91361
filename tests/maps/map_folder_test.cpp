// The map folder without a window: what is listed, and what a copy or a delete does to the
// files when it succeeds and when it fails.
#include "maps/map_folder.h"

#include "base/error.h"
#include "env_var.h"
#include "folders/folder_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zandrel::maps {
namespace {

using test::folderEntries;
using test::readFile;

// Each test gets a fresh temporary application folder holding maps/ and backup/, removed with the
// fixture.
class MapFolderTest : public ::testing::Test {
protected:
    MapFolderTest() {
        // Both subfolders exist before any test body runs; tests that need a missing folder use a
        // path such as "gone/" instead.
        QDir(dir.path()).mkpath(QStringLiteral("maps"));
        QDir(dir.path()).mkpath(QStringLiteral("backup"));
    }
    ~MapFolderTest() override {
        // Read-only files must not stop the temporary folder from being removed.
        for (const QString& sub : {QStringLiteral("maps"), QStringLiteral("backup")}) {
            // QDir::Hidden is included so leftovers whose names start with a dot are made writable
            // too.
            for (const QString& f : QDir(path(sub)).entryList(QDir::Files | QDir::Hidden)) {
                // Owner read and write are restored on each plain file, undoing the read-only
                // permissions tests set.
                QFile::setPermissions(path(sub) + QLatin1Char('/') + f,
                                      QFile::ReadOwner | QFile::WriteOwner);
            }
        }
    }

    QString path(const QString& relative) const { return dir.filePath(relative); }
    // mapFolder and backupFolder end in a separator, so a bare file name is appended directly, as
    // in maps() + "x.map".
    QString maps() const { return mapFolder(dir.path()); }
    QString backup() const { return backupFolder(dir.path()); }
    void write(const QString& relative, const QByteArray& bytes) const {
        test::writeFile(path(relative), bytes);
    }
    QByteArray read(const QString& relative) const { return readFile(path(relative)); }
    // encodeName gives the local 8-bit bytes that POSIX calls such as symlink, mkfifo, open and
    // stat take.
    static QByteArray raw(const QString& p) { return QFile::encodeName(p); }

    QTemporaryDir dir;
};

// What a caller sees of a failure: its number, the file it names, and (for the system's
// errno values) its cause said once.
void expectFailure(const Error& e, int number, const QString& named) {
    EXPECT_EQ(e.number(), number) << e.what();
    EXPECT_TRUE(e.description().contains(named))
        << e.what() << " does not name " << named.toStdString();
    // Unless e.is matches the number taken as an ErrorNumber, the system text for that errno must
    // occur exactly once in the description, so a cause repeated by wrapping fails the check.
    if (!e.is(static_cast<ErrorNumber>(number))) {
        EXPECT_EQ(e.description().count(QString::fromLocal8Bit(std::strerror(number))), 1)
            << e.what();
    }
}

TEST_F(MapFolderTest, TheFoldersEndInASeparatorInsideTheApplicationFolder) {
    // "/games/halo" gives "/games/halo/maps/" and "/games/halo/backup/": the trailing separator is
    // part of each result.
    EXPECT_EQ(mapFolder(QStringLiteral("/games/halo")), QStringLiteral("/games/halo/maps/"));
    EXPECT_EQ(backupFolder(QStringLiteral("/games/halo")), QStringLiteral("/games/halo/backup/"));
}

// Besides plain files, a read-only file, a folder, a link to a file, a link to a folder and a FIFO
// all end in ".map"; only the plain files, read-only or not, can be listed.
TEST_F(MapFolderTest, ListsOnlyPlainFilesThatMatchWhateverTheirCase) {
    // A backslash is a separator to the game and to the paths built from a folder: such a name
    // could be neither backed up nor deleted. Our own temporary files are never listed.
    for (const char* name :
         {"a.map", "LEVEL.MAP", "Mixed.Map", "notes.txt", "a.map.bak", "map", ".hidden.map",
          "*.map", "back\\slash.map", "..\\up.map", ".zandrel-tmp-abc123.map"}) {
        write(QStringLiteral("maps/") + QString::fromLatin1(name), "x");
    }
    QFile::setPermissions(path(QStringLiteral("maps/a.map")), QFile::ReadOwner);  // read-only
    QDir(maps()).mkdir(QStringLiteral("folder.map"));
    // link.map, dirlink.map and pipe.map are no plain files, so no pattern lists them.
    ASSERT_EQ(symlink("a.map", raw(maps() + QStringLiteral("link.map")).constData()), 0);
    ASSERT_EQ(symlink("folder.map", raw(maps() + QStringLiteral("dirlink.map")).constData()), 0);
    ASSERT_EQ(mkfifo(raw(maps() + QStringLiteral("pipe.map")).constData(), 0600), 0);

    // The expected names are sorted ignoring letter case, e.g. "a.map", "LEVEL.MAP", "Mixed.Map";
    // "*.*" also matches "map", which has no dot, and patterns split at ";" with spaces around
    // them.
    struct Case {
        const char* pattern;
        QStringList names;
    } cases[] = {
        {"*.map", {"*.map", "a.map", "LEVEL.MAP", "Mixed.Map"}},
        {"*.*", {"*.map", "a.map", "a.map.bak", "LEVEL.MAP", "map", "Mixed.Map", "notes.txt"}},
        {"?.MAP", {"*.map", "a.map"}},  // "*" is a character of a name too
        {"*.txt; *.bak", {"a.map.bak", "notes.txt"}},
        {"*.wad", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        // Names come back without the folder's path.
        EXPECT_EQ(listFiles(maps(), QString::fromLatin1(c.pattern)), c.names);
    }
}

// A missing folder gives ENOENT and a path through a plain file gives ENOTDIR; either error names
// the folder exactly as it was passed.
TEST_F(MapFolderTest, AFolderThatCannotBeReadIsAnErrorWithTheSystemsNumber) {
    write(QStringLiteral("file"), "x");
    const struct {
        const char* name;
        QString folder;
        int number;
    } cases[] = {
        {"missing", path(QStringLiteral("gone/")), ENOENT},
        {"a file", path(QStringLiteral("file/")), ENOTDIR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            listFiles(c.folder, kMapPattern);
            // Reached only if listFiles returns instead of throwing.
            ADD_FAILURE() << "listed";
        } catch (const Error& e) {
            expectFailure(e, c.number, c.folder);
        }
    }
}

// The copy overwrites "old backup" with "new map"; the delete then removes x.map alone, and
// x.map.bak stays although its name starts with x.map.
TEST_F(MapFolderTest, CopyReplacesTheOtherSidesFileAndDeleteRemovesExactlyOne) {
    write(QStringLiteral("maps/x.map"), "new map");
    write(QStringLiteral("backup/x.map"), "old backup");
    write(QStringLiteral("maps/x.map.bak"), "keep");
    copyMapFile(maps(), backup(), QStringLiteral("x.map"));
    EXPECT_EQ(read(QStringLiteral("backup/x.map")), QByteArray("new map"));

    deleteMapFile(maps(), QStringLiteral("x.map"));
    EXPECT_EQ(folderEntries(maps()), QStringList{QStringLiteral("x.map.bak")});
    EXPECT_EQ(folderEntries(backup()), QStringList{QStringLiteral("x.map")});
}

// Each failure leaves both folders exactly as they were.
TEST_F(MapFolderTest, AFailedCopyOrDeleteIsAnErrorAndChangesNothing) {
    // Read-only files on both sides, a link from maps/ to a file outside it, and a folder named
    // like a map give each failure case something to hit.
    write(QStringLiteral("maps/x.map"), "map");
    write(QStringLiteral("backup/ro.map"), "read-only backup");
    write(QStringLiteral("maps/ro.map"), "read-only map");
    QFile::setPermissions(path(QStringLiteral("backup/ro.map")), QFile::ReadOwner);
    QFile::setPermissions(path(QStringLiteral("maps/ro.map")), QFile::ReadOwner);
    write(QStringLiteral("outside.map"), "outside");
    // outside.map lies outside maps/; copies and deletes refuse the link with BadFileName, and the
    // checks below show outside.map unchanged.
    ASSERT_EQ(symlink("../outside.map", raw(maps() + QStringLiteral("link.map")).constData()), 0);
    QDir(maps()).mkdir(QStringLiteral("dir.map"));

    // The missing target folder is named without its trailing separator, as path("gone").
    const struct {
        const char* name;
        std::function<void()> act;
        int number;
        QString named;  // the file the failure names
    } cases[] = {
        {"copy of a missing map", [&] { copyMapFile(maps(), backup(), QStringLiteral("no.map")); },
         ENOENT, maps() + QStringLiteral("no.map")},
        {"copy over a read-only copy",
         [&] { copyMapFile(maps(), backup(), QStringLiteral("ro.map")); }, EACCES,
         backup() + QStringLiteral("ro.map")},
        {"copy of a folder", [&] { copyMapFile(maps(), backup(), QStringLiteral("dir.map")); },
         EISDIR, maps() + QStringLiteral("dir.map")},
        {"copy of a link", [&] { copyMapFile(maps(), backup(), QStringLiteral("link.map")); },
         int(ErrorNumber::BadFileName), maps() + QStringLiteral("link.map")},
        {"copy into a missing folder",
         [&] { copyMapFile(maps(), path(QStringLiteral("gone/")), QStringLiteral("x.map")); },
         ENOENT, path(QStringLiteral("gone"))},
        {"delete of a missing map", [&] { deleteMapFile(maps(), QStringLiteral("no.map")); },
         ENOENT, maps() + QStringLiteral("no.map")},
        {"delete of a read-only map", [&] { deleteMapFile(maps(), QStringLiteral("ro.map")); },
         EACCES, maps() + QStringLiteral("ro.map")},
        {"delete of a folder", [&] { deleteMapFile(maps(), QStringLiteral("dir.map")); }, EISDIR,
         maps() + QStringLiteral("dir.map")},
        {"delete of a link", [&] { deleteMapFile(maps(), QStringLiteral("link.map")); },
         int(ErrorNumber::BadFileName), maps() + QStringLiteral("link.map")},
    };
    // The snapshots are taken once for all cases, so any file a failing case leaves or removes
    // also shows in every later comparison.
    const QStringList mapsBefore = folderEntries(maps());
    const QStringList backupBefore = folderEntries(backup());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            c.act();
            ADD_FAILURE() << "no error";
        } catch (const Error& e) {
            expectFailure(e, c.number, c.named);
        }
        EXPECT_EQ(folderEntries(maps()), mapsBefore);
        EXPECT_EQ(folderEntries(backup()), backupBefore);
        // Contents are checked too, since a listing can stay equal while a file's bytes change.
        EXPECT_EQ(read(QStringLiteral("maps/x.map")), QByteArray("map"));
        EXPECT_EQ(read(QStringLiteral("backup/ro.map")), QByteArray("read-only backup"));
        EXPECT_EQ(read(QStringLiteral("maps/ro.map")), QByteArray("read-only map"));
        EXPECT_EQ(read(QStringLiteral("outside.map")), QByteArray("outside"));
    }
}

// Empty, ".", "..", names holding "/" and a name with a backslash are refused by canActOn, and
// copy and delete both throw on them.
TEST_F(MapFolderTest, NamesThatLeaveTheFolderAreRefused) {
    write(QStringLiteral("maps/a.map"), "a");
    write(QStringLiteral("outside.map"), "outside");
    for (const char* name : {"", ".", "..", "../outside.map", "sub/a.map", "..\\outside.map"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(canActOn(QString::fromLatin1(name)));
        // Here the copy goes from backup/ into maps/, so "../outside.map" would resolve to
        // outside.map on both sides; it must stay as written.
        EXPECT_THROW(copyMapFile(backup(), maps(), QString::fromLatin1(name)), Error);
        EXPECT_THROW(deleteMapFile(maps(), QString::fromLatin1(name)), Error);
    }
    // A name holding a NUL character is refused as well; QChar(0) is used because a C string would
    // end there.
    EXPECT_FALSE(canActOn(QStringLiteral("a") + QChar(0) + QStringLiteral(".map")));
    EXPECT_EQ(read(QStringLiteral("outside.map")), QByteArray("outside"));
    EXPECT_EQ(read(QStringLiteral("maps/a.map")), QByteArray("a"));
    // None of the attempts may leave anything in backup/.
    EXPECT_TRUE(folderEntries(backup()).isEmpty());
}

// A copy that cannot be written out completely (here: the file size limit stands in for a full
// disk) must not leave a half-written file in place of the old backup.
TEST_F(MapFolderTest, ACopyCutShortLeavesTheOldCopyInPlace) {
    // 3 MiB of data against a 1 MiB size limit makes the write fail with EFBIG partway through.
    const QByteArray map(3 * 1024 * 1024, 'm');
    write(QStringLiteral("maps/x.map"), map);
    write(QStringLiteral("backup/x.map"), "old backup");
    try {
        // The limit lives inside the try block, so the reads after it run without it.
        test::FileSizeLimit limit(1024 * 1024);
        copyMapFile(maps(), backup(), QStringLiteral("x.map"));
        ADD_FAILURE() << "copied";
    } catch (const Error& e) {
        // Named once, with the backup it would have replaced (was: "File too large: cannot
        // copy to …: File too large").
        expectFailure(e, EFBIG, backup() + QStringLiteral("x.map"));
    }
    // The old backup is still whole, and no temporary file is left beside it.
    EXPECT_EQ(read(QStringLiteral("backup/x.map")), QByteArray("old backup"));
    EXPECT_EQ(folderEntries(backup()), QStringList{QStringLiteral("x.map")});
    EXPECT_EQ(read(QStringLiteral("maps/x.map")), map);
}

// The game (or anything else) writes the map while it is copied: the copy is torn, so it fails,
// and the backup it would have replaced stays as it was.
TEST_F(MapFolderTest, AMapThatChangesWhileCopiedFailsAndKeepsTheOldBackup) {
    // 24 << 20 is 24 MiB, so a copy lasts long enough for the writer's changes to land during it.
    constexpr off_t kSize = 24 << 20;
    struct Case {
        const char* name;
        // Each change alternates by the parity of the round: the size drops to a third and back,
        // grows to double and back, or one byte in the middle is rewritten with the round number.
        void (*change)(int fd, int round);
    } cases[] = {
        {"shrinks", [](int fd, int round) { (void)!ftruncate(fd, round % 2 ? kSize / 3 : kSize); }},
        {"grows", [](int fd, int round) { (void)!ftruncate(fd, round % 2 ? kSize * 2 : kSize); }},
        {"rewritten in place",
         [](int fd, int round) {
             // The round number cast to char gives a different byte value each round, wrapping
             // after 256 rounds.
             const char b = static_cast<char>(round);
             (void)!pwrite(fd, &b, 1, kSize / 2);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(QStringLiteral("maps/x.map"), QByteArray(kSize, 'm'));
        write(QStringLiteral("backup/x.map"), "old backup");

        // stop ends the writer's loop; rounds lets the main thread wait until at least one change
        // has been made.
        std::atomic<bool> stop{false};
        std::atomic<int> rounds{0};
        const QByteArray mapPath = raw(maps() + QStringLiteral("x.map"));
        std::thread writer([&] {
            // The file is opened write-only without truncation, so its size changes only through
            // the writer's calls.
            const int fd = ::open(mapPath.constData(), O_WRONLY);
            for (int round = 0; !stop; ++round) {
                c.change(fd, round);
                ++rounds;
            }
            ::close(fd);
        });
        while (rounds == 0) std::this_thread::yield();
        // A copy that happens to run wholly between two changes is a good copy of one version;
        // the next attempt then tries again.
        QByteArray before;
        QString failure;
        // At most 10 attempts; the loop ends at the first one that fails.
        for (int attempt = 0; attempt < 10 && failure.isEmpty(); ++attempt) {
            // before is read again on each attempt, because a successful copy replaces the backup
            // that a later failing attempt must leave as it found it.
            before = read(QStringLiteral("backup/x.map"));
            try {
                copyMapFile(maps(), backup(), QStringLiteral("x.map"));
                const qint64 size = QFileInfo(backup() + QStringLiteral("x.map")).size();
                // A successful copy must have one of the sizes the writer sets: 8 MiB, 24 MiB or
                // 48 MiB.
                EXPECT_TRUE(size == kSize / 3 || size == kSize || size == kSize * 2) << size;
            } catch (const Error& e) {
                failure = e.description();
            }
        }
        // The writer is stopped and joined before the checks, so it no longer writes while the
        // backup is read or when the next case rewrites the map.
        stop = true;
        writer.join();

        // If all 10 attempts succeeded, failure stays empty and this check fails.
        EXPECT_TRUE(failure.contains(QStringLiteral("changed while it was copied")))
            << failure.toStdString();
        EXPECT_EQ(read(QStringLiteral("backup/x.map")), before);
        EXPECT_EQ(folderEntries(backup()), QStringList{QStringLiteral("x.map")});
    }
}

TEST_F(MapFolderTest, ASparseMapGivesASparseCopyAndLeftoversOfAKilledCopyGo) {
    // 256 MiB with a little data at both ends: a dense copy would take 256 MiB of disk.
    const QByteArray map = raw(maps() + QStringLiteral("big.map"));
    {
        // Writing 4 bytes at offset 0 and at 256 MiB minus 4 gives a 256 MiB file whose middle was
        // never written.
        const int fd = ::open(map.constData(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, "head", 4, 0), 4);
        ASSERT_EQ(pwrite(fd, "tail", 4, (256 << 20) - 4), 4);
        ::close(fd);
    }
    // What a copy killed halfway leaves in the backup folder.
    write(QStringLiteral("backup/.zandrel-tmp-killed0000"), QByteArray(4096, 'k'));
    // The leftover ".zandrel-tmp-" file must be gone after this copy, as the listing at the end
    // shows only big.map.
    copyMapFile(maps(), backup(), QStringLiteral("big.map"));

    struct stat src {
    }, dst{};
    ASSERT_EQ(::stat(map.constData(), &src), 0);
    ASSERT_EQ(::stat(raw(backup() + QStringLiteral("big.map")).constData(), &dst), 0);
    EXPECT_EQ(dst.st_size, src.st_size);
    // st_blocks counts 512-byte units; allowing 64 more than the source is 32 KiB of slack, far
    // below the 256 MiB a dense copy would take.
    EXPECT_LE(dst.st_blocks, src.st_blocks + 64) << "the backup is dense";
    // Comparing whole contents also checks that the unwritten middle reads back the same on both
    // sides.
    EXPECT_EQ(read(QStringLiteral("backup/big.map")), read(QStringLiteral("maps/big.map")));
    EXPECT_EQ(folderEntries(backup()), QStringList{QStringLiteral("big.map")});
}

// With WINEPREFIX set, patchFolder returns that prefix's drive_c and creates the folder when it is
// missing.
TEST_F(MapFolderTest, ThePatchFolderIsDriveCMadeWhenMissing) {
    const QString prefix = path(QStringLiteral("prefix"));
    {
        test::EnvVar wine("WINEPREFIX", QFile::encodeName(prefix));
        EXPECT_EQ(patchFolder(dir.path()), prefix + QStringLiteral("/drive_c"));
        EXPECT_TRUE(QFileInfo(prefix + QStringLiteral("/drive_c")).isDir());
    }
    // A folder that cannot be made is left to the fetch to report.
    write(QStringLiteral("blocked"), "a file where the prefix would be");
    test::EnvVar wine("WINEPREFIX", QFile::encodeName(path(QStringLiteral("blocked"))));
    // WINEPREFIX now points at a plain file: the drive_c path is still returned without an error.
    EXPECT_EQ(patchFolder(dir.path()), path(QStringLiteral("blocked/drive_c")));
    // The file is left as it was, not replaced by a folder.
    EXPECT_EQ(read(QStringLiteral("blocked")), QByteArray("a file where the prefix would be"));
}

// With WINEPREFIX given an empty value, a game path that passes through pfx/drive_c yields that
// drive_c folder, which exists afterwards.
TEST_F(MapFolderTest, ThePatchFolderOfAGameInAPrefixIsThatPrefixsDriveC) {
    test::EnvVar unset("WINEPREFIX", QByteArray());
    EXPECT_EQ(patchFolder(path(QStringLiteral("pfx/drive_c/Games/Halo"))),
              path(QStringLiteral("pfx/drive_c")));
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("pfx/drive_c"))).isDir());
}

}  // namespace
}  // namespace zandrel::maps
