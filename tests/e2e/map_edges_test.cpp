// The update's edges through the whole program, as a player meets them: an archive entry that
// takes one of our own names (any letter case, any depth) is refused with the maps as they
// were, and a map whose name in backup/ is taken by something that is no backup keeps its
// original under a name the backup window lists.
#include "frame/frame_fixture.h"
#include "frame/registry.h"
#include "http/test_http_server.h"
#include "map_bytes.h"
#include "rar/rarwriter.h"
#include "windows/frm_backup.h"
#include "windows/frm_finish.h"
#include "windows/frm_rar_download.h"
#include "windows/frm_splash.h"
#include "windows/frm_svr_info.h"
#include "windows/window_set.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

namespace zandrel::windows {
namespace {

using test::mapBytes;
using test::waitFor;

QByteArray qbytes(const std::string& s) {
    return QByteArray(s.data(), qsizetype(s.size()));
}

// A game folder with the program's windows, a stand-in game and the stock canyon.map, and a
// server whose update is the archive a row gives.
class MapEdges : public ::testing::Test, public test::FrameFixture {
protected:
    MapEdges() {
        makeStandIn(QStringLiteral("halo.exe"));
        writeFile(QStringLiteral("maps/canyon.map"), mapBytes("canyon", 1));
        newRegistry();
        registerWindows(reg());
        reg().start<FrmSplash>();
    }

    // Publishes `archive` and takes the RAR road to its end (the launch, or a box).
    void takeTheRoad(const std::string& archive) {
        QFile ini(server.filePath(QStringLiteral("connect.ini")));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[Main]\r\nhtml=about:blank\r\nHaloIP=127.0.0.1:2302\r\n"
                                 "Target=canyon.map\r\nppf=0\r\nAdminEmail=a@example.org\r\n")
                      .toUtf8());
        ini.close();
        QFile rar(server.filePath(QStringLiteral("zandrel.rar")));
        ASSERT_TRUE(rar.open(QIODevice::WriteOnly));
        rar.write(qbytes(archive));
        rar.close();
        auto& splash = reg().form<FrmSplash>();
        splash.Text1->setText(http.address());
        QTest::mouseClick(splash.cmdConnect, Qt::LeftButton, {}, QPoint(10, 10));
        ASSERT_TRUE(reg().isVisible<FrmSvrInfo>())
            << boxes.prompts().join(QStringLiteral(" | ")).toStdString();
        QTest::mouseClick(reg().form<FrmSvrInfo>().cmdDownload, Qt::LeftButton);
        clock.advance(1024);  // "Unpacking..."
        clock.advance(1024);  // unpacks
    }

    QTemporaryDir server;
    test::TestHttpServer http{server.path()};
};

TEST_F(MapEdges, AnEntryWithOneOfOurNamesIsRefusedAndTheMapsStayAsTheyWere) {
    const char* names[] = {"sub/.zandrel-stage-x/a.map", ".ZANDREL-RECOVER-1-0/journal",
                           "Sub\\.Zandrel-Tmp-1"};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        boxes.boxes.clear();
        newRegistry();
        registerWindows(reg());
        reg().start<FrmSplash>();
        takeTheRoad(
            rar::writeStored(rar::Format::Rar4, {{"canyon.map", "new canyon"}, {name, "x"}}));
        EXPECT_TRUE(waitFor([&] { return !boxes.boxes.empty(); }));
        const QString said = boxes.prompts().join(QStringLiteral(" | "));
        EXPECT_TRUE(said.contains(QStringLiteral("31002"))) << said.toStdString();
        EXPECT_TRUE(said.contains(QStringLiteral("keeps for itself"))) << said.toStdString();
        EXPECT_EQ(readFile(QStringLiteral("maps/canyon.map")), mapBytes("canyon", 1));
        EXPECT_EQ(QDir(path(QStringLiteral("maps")))
                      .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                  QStringList{QStringLiteral("canyon.map")});
        EXPECT_FALSE(reg().isVisible<FrmFinish>());
    }
}

TEST_F(MapEdges, ANameInTheBackupFolderThatIsNoBackupKeepsTheOriginalUnderAnother) {
    struct Case {
        const char* name;
        std::function<void(MapEdges&)> there;
    };
    const Case cases[] = {
        {"a folder",
         [](MapEdges& t) { QDir().mkpath(t.path(QStringLiteral("backup/canyon.map"))); }},
        {"a link to the map itself",
         [](MapEdges& t) {
             ASSERT_EQ(::symlink(QFile::encodeName(t.path(QStringLiteral("maps/canyon.map"))),
                                 QFile::encodeName(t.path(QStringLiteral("backup/canyon.map")))),
                       0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(path(QStringLiteral("backup"))).removeRecursively();
        QDir().mkpath(path(QStringLiteral("backup")));
        writeFile(QStringLiteral("maps/canyon.map"), mapBytes("canyon", 1));
        c.there(*this);
        boxes.boxes.clear();
        newRegistry();
        registerWindows(reg());
        reg().start<FrmSplash>();
        takeTheRoad(rar::writeStored(rar::Format::Rar5, {{"canyon.map", "new canyon"}}));
        EXPECT_TRUE(reg().isVisible<FrmFinish>())
            << boxes.prompts().join(QStringLiteral(" | ")).toStdString();
        EXPECT_EQ(readFile(QStringLiteral("maps/canyon.map")), "new canyon");
        EXPECT_EQ(readFile(QStringLiteral("backup/canyon (original).map")), mapBytes("canyon", 1));

        // The backup window lists it, to restore.
        newRegistry();
        registerWindows(reg());
        reg().start<FrmSplash>();
        QTest::mouseClick(reg().form<FrmSplash>().cmdBackup, Qt::LeftButton);
        auto& backups = reg().form<FrmBackup>();
        EXPECT_EQ(
            backups.BackupFile->findItems(QStringLiteral("canyon (original).map"), Qt::MatchExactly)
                .size(),
            1);
    }
}

}  // namespace
}  // namespace zandrel::windows
