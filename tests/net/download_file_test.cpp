// DownloadFile: what lands in the folder, and that a failure shows one box and leaves the folder
// exactly as it was.
#include "net/download_file.h"
#include "boxes/recording_boxes.h"
#include "folders/folder_helpers.h"
#include "net/server_url.h"
#include "test_http_server.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace zandrel::test {

using namespace zandrel::net;

namespace {

const QString kFailurePrompt =
    QStringLiteral("An error has occured in the file transfer or write.  Please try again later.");
const QByteArray kOldContents = "[Main]\r\nhtml=http://old.example/\r\nHaloIP=10.0.0.1:2302\r\n";

class DownloadFileTest : public ::testing::Test {
protected:
    DownloadFileTest() {
        // A 300 ms stall limit keeps the silent and stalling cases quick. Their replies wait 5000
        // ms, so the fetch gives up long before the server would speak again.
        inet.setStallTimeoutMs(300);
        inet.setRetryPolicy({5, 10});  // cuts are tried again: quickly here
    }

    QString folder() const { return dir.path(); }
    QString inFolder(const QString& name) const { return dir.filePath(name); }

    // Goes through DownloadFile itself, fetch and box together, so the box count is what the
    // player would see. Tests that need the outcome's status call fetchFile and showFailure
    // separately instead.
    bool download(const QString& url) { return DownloadFile(inet, url, folder(), boxes); }

    // Exactly one failure box, as the player sees it: the prompt, then one line that says why.
    void expectOneFailureBox() const {
        // ASSERT ends the check here when no box was shown, before boxes[0] is read.
        ASSERT_EQ(boxes.boxes.size(), 1u);
        // Splitting on CRLF gives exactly three parts: the prompt, an empty line and the reason. A
        // reason that carried a line break of its own would give more parts and fail the next
        // check.
        const QStringList lines = boxes.boxes[0].prompt.split(QStringLiteral("\r\n"));
        ASSERT_EQ(lines.size(), 3) << boxes.boxes[0].prompt.toStdString();
        EXPECT_EQ(lines[0], kFailurePrompt);
        EXPECT_EQ(lines[1], QString());
        EXPECT_FALSE(lines[2].isEmpty());
        EXPECT_EQ(boxes.boxes[0].icon, MsgIcon::Information);
        EXPECT_TRUE(boxes.boxes[0].title.isEmpty());
    }

    QTemporaryDir dir;
    TestHttpServer server;
    Inet inet;
    RecordingBoxes boxes;
};

TEST_F(DownloadFileTest, StoresTheBodyUnderTheTextAfterTheLastSlash) {
    struct Case {
        const char* name;
        QString path;  // on the server; the URL is the server's address + this
        QString stored;
    };
    // The stored name is whatever follows the last slash of the whole address, query included. So
    // "/get?file=maps/bloodgulch.map" is stored as "bloodgulch.map", not as "get".
    const Case cases[] = {
        {"settings file", "/connect.ini", "connect.ini"},
        {"letters, dots and case kept", "/Zandrel.v2.RAR", "Zandrel.v2.RAR"},
        {"address with a folder of its own", "/halo/server1/zandrel.ppf", "zandrel.ppf"},
        {"slash inside the query", "/get?file=maps/bloodgulch.map", "bloodgulch.map"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh target folder for each case, so folderEntries sees only the file this case
        // stored.
        QTemporaryDir target;
        boxes.boxes.clear();
        const QByteArray body = "body of " + c.path.toUtf8();
        // The server matches routes on the path without its query. section('?', 0, 0) turns
        // "/get?file=maps/bloodgulch.map" into "/get".
        server.route(c.path.section('?', 0, 0), HttpReply::ok(body));
        EXPECT_TRUE(DownloadFile(inet, server.url(c.path), target.path(), boxes));
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_EQ(folderEntries(target.path()), QStringList{c.stored});
        EXPECT_EQ(readFile(target.filePath(c.stored)), body);
        // A new file is readable by all, as any other file the program leaves behind.
        EXPECT_TRUE(QFile::permissions(target.filePath(c.stored)) & QFileDevice::ReadOther);
    }
}

// A folder name with a space or a letter beyond ASCII, as an administrator may type it: the
// request carries it percent-encoded, the server finds the file, and it is stored by its name.
TEST_F(DownloadFileTest, AnAddressWithASpaceOrAnAccentReachesItsFolder) {
    for (const QString& folderName : {QStringLiteral("halo maps"), QStringLiteral("for\u00eat")}) {
        SCOPED_TRACE(folderName.toStdString());
        // The route is registered under the folder name exactly as typed. The check on
        // requestedPaths below shows the server decoded the request back to this same path.
        const QString path = QLatin1Char('/') + folderName + QStringLiteral("/connect.ini");
        server.route(path, HttpReply::ok("[Main]\r\n"));
        // serverFileUrl builds the address from the server's folder and the file name. The request
        // then reaches the route set just above, with the file stored as connect.ini.
        const QString url = serverFileUrl(server.address() + QLatin1Char('/') + folderName,
                                          QStringLiteral("connect.ini"));
        EXPECT_TRUE(download(url)) << url.toStdString();
        EXPECT_TRUE(boxes.boxes.empty());
        EXPECT_EQ(server.requestedPaths().last(), path);
        EXPECT_EQ(readFile(inFolder("connect.ini")), "[Main]\r\n");
    }
}

TEST_F(DownloadFileTest, LargeFileFromDiskArrivesIntact) {
    QTemporaryDir docroot;
    // An odd length of 5 MiB plus 3 bytes, so the body is not a multiple of any power-of-two size
    // and the last write is a short one.
    const QByteArray body = randomBytes(5 * 1024 * 1024 + 3);
    writeFile(docroot.filePath("zandrel.rar"), body);
    // The body is served from a file in the document root rather than from a route held in memory.
    server.setDocumentRoot(docroot.path());
    EXPECT_TRUE(download(server.url("/zandrel.rar")));
    EXPECT_EQ(readFile(inFolder("zandrel.rar")), body);
    EXPECT_EQ(folderEntries(folder()), QStringList{"zandrel.rar"});

    // In small pieces, as a TLS connection hands them over: gathered into larger writes, the
    // bytes keep their order and the last partial batch is not lost.
    HttpReply pieces = HttpReply::ok(randomBytes(1024 * 1024 + 5));
    // 1048581 bytes in pieces of 1000 make 1048 full pieces and a last one of 581. That last piece
    // is the partial batch that must still be written.
    pieces.pieceSize = 1000;
    server.route("/pieces.rar", pieces);
    EXPECT_TRUE(download(server.url("/pieces.rar")));
    EXPECT_EQ(readFile(inFolder("pieces.rar")), pieces.body);
}

TEST_F(DownloadFileTest, ReplacesAnOlderLongerFileExactly) {
    // Owner read and write plus group read. The check at the end shows the replaced file keeps
    // these rather than the readable-by-all mode a new file gets.
    const QFileDevice::Permissions kept =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup;
    // The old file is more than 4096 bytes longer than the new body. If the new bytes were written
    // over it without truncating, its tail of semicolons would remain and readFile would differ.
    writeFile(inFolder("connect.ini"), kOldContents + QByteArray(4096, ';'));
    QFile::setPermissions(inFolder("connect.ini"), kept);
    server.route("/connect.ini", HttpReply::ok("[Main]\r\nppf=1\r\n"));
    EXPECT_TRUE(download(server.url("/connect.ini")));
    EXPECT_EQ(readFile(inFolder("connect.ini")), "[Main]\r\nppf=1\r\n");
    EXPECT_EQ(folderEntries(folder()), QStringList{"connect.ini"});
    // The mask 0x7077 keeps the owner, group and other bits and drops the 0x0700 user bits. Those
    // depend on who runs the test, not on the file.
    EXPECT_EQ(QFile::permissions(inFolder("connect.ini")) & 0x7077, kept);
}

// An empty 200 reply is what the server holds, so it is stored as an empty file.
TEST_F(DownloadFileTest, EmptyReplyIsStoredAsAnEmptyFile) {
    // An older file is put there first, so the test shows the empty reply replaces it instead of
    // being treated as a failure that keeps it.
    writeFile(inFolder("connect.ini"), kOldContents);
    server.route("/connect.ini", HttpReply::ok(""));
    EXPECT_TRUE(download(server.url("/connect.ini")));
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(readFile(inFolder("connect.ini")), "");
}

TEST_F(DownloadFileTest, FolderWithTrailingSeparatorStillNamesTheFile) {
    server.route("/zandrel.ppf", HttpReply::ok("PPF30"));
    // With the separator already on the folder, joining it with the name must still give the file
    // inside the folder.
    EXPECT_TRUE(DownloadFile(inet, server.url("/zandrel.ppf"), folder() + "/", boxes));
    EXPECT_EQ(readFile(inFolder("zandrel.ppf")), "PPF30");
}

TEST_F(DownloadFileTest, FollowsARedirectAndKeepsTheRequestedName) {
    // The redirect leads to another name. The file is stored as connect.ini, the name in the
    // requested address, not as settings.txt.
    server.route("/connect.ini", HttpReply::redirect("/servers/a/settings.txt"));
    server.route("/servers/a/settings.txt", HttpReply::ok("[Main]\r\n"));
    EXPECT_TRUE(download(server.url("/connect.ini")));
    EXPECT_EQ(folderEntries(folder()), QStringList{"connect.ini"});
    EXPECT_EQ(readFile(inFolder("connect.ini")), "[Main]\r\n");
}

TEST_F(DownloadFileTest, TransferFailureLeavesTheOldFileAndOneBox) {
    // Only 600 bytes are sent, while the reply announces 2000, so the connection ends short of its
    // promised length.
    HttpReply cut = HttpReply::ok(QByteArray(600, 'n'));
    cut.announcedLength = 2000;
    HttpReply silent = HttpReply::ok("too late");
    silent.delayMs = 5000;
    HttpReply stalls = HttpReply::ok(QByteArray(64 * 1024, 's'));
    // 64 KiB in four 16 KiB pieces with 5 s pauses: the first piece arrives, then the 300 ms stall
    // limit ends the transfer.
    stalls.pieceSize = 16 * 1024;
    stalls.pauseMs = 5000;
    int refusedPort = 0;
    {
        // This server exists only inside the block. Once it is gone its port has no listener, so a
        // connection there is refused.
        TestHttpServer gone;
        refusedPort = gone.port();
    }

    struct Case {
        const char* name;
        HttpReply reply;
        bool refused = false;
    };
    // Whatever the failure, and even with the retry policy trying cuts again, each case must end
    // with one box and the old file intact.
    const Case cases[] = {
        {"404 with a page", HttpReply::error(404, "<html><body>404 Not Found</body></html>")},
        {"500 with a page", HttpReply::error(500, "<html><body>Server error</body></html>")},
        {"connection refused", {}, true},
        {"server never answers", silent},
        {"server stalls mid-body", stalls},
        {"body cut short", cut},
        {"redirect to another scheme", HttpReply::redirect("file:///etc/passwd")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.boxes.clear();
        // The old file is written anew for each case, so a case that changed it would show up
        // right away.
        writeFile(inFolder("connect.ini"), kOldContents);
        server.route("/connect.ini", c.reply);
        // Only the refused case uses the dead port. Every other case reaches the live server and
        // gets the reply routed above.
        const QString url = c.refused
                                ? QStringLiteral("http://127.0.0.1:%1/connect.ini").arg(refusedPort)
                                : server.url("/connect.ini");
        EXPECT_FALSE(download(url));
        expectOneFailureBox();
        EXPECT_EQ(readFile(inFolder("connect.ini")), kOldContents);
        EXPECT_EQ(folderEntries(folder()), QStringList{"connect.ini"});
    }
}

TEST_F(DownloadFileTest, UrlThatNamesNoFileFailsWithoutARequest) {
    // The last part of each of these addresses names no file: there is no slash, an empty part
    // after the slash, or "..".
    const QString cases[] = {
        server.address(),  // no "/" at all
        server.url("/"),   // ends in "/"
        server.url("/maps/"),
        server.url("/maps/.."),
    };
    for (const QString& url : cases) {
        SCOPED_TRACE(url.toStdString());
        boxes.boxes.clear();
        EXPECT_FALSE(download(url));
        expectOneFailureBox();
    }
    EXPECT_TRUE(folderEntries(folder()).isEmpty());
    // No path was requested at all, so each of these addresses was turned down before any
    // connection was made.
    EXPECT_TRUE(server.requestedPaths().isEmpty());
}

TEST_F(DownloadFileTest, DestinationThatCannotBeWrittenFails) {
    server.route("/connect.ini", HttpReply::ok("[Main]\r\n"));

    SCOPED_TRACE("missing folder");
    // The destination folder does not exist. The check after it shows the download does not create
    // that folder.
    EXPECT_FALSE(DownloadFile(inet, server.url("/connect.ini"), inFolder("absent"), boxes));
    expectOneFailureBox();
    EXPECT_FALSE(QFileInfo::exists(inFolder("absent")));

    SCOPED_TRACE("the name is a folder");
    boxes.boxes.clear();
    // A folder stands under the name the file would take. The download must fail and leave that
    // folder in place.
    ASSERT_TRUE(QDir(folder()).mkdir("connect.ini"));
    EXPECT_FALSE(download(server.url("/connect.ini")));
    expectOneFailureBox();
    EXPECT_TRUE(QFileInfo(inFolder("connect.ini")).isDir());
    EXPECT_EQ(folderEntries(folder()), QStringList{"connect.ini"});
}

TEST_F(DownloadFileTest, ReadOnlyFolderFailsAndKeepsTheOldFile) {
    writeFile(inFolder("connect.ini"), kOldContents);
    server.route("/connect.ini", HttpReply::ok("[Main]\r\n"));
    ReadOnlyFolder readOnly(folder());
    // The test is skipped where the folder cannot be made read-only, since the failure it checks
    // would then not occur.
    if (!readOnly.ok()) GTEST_SKIP() << "cannot make a folder read-only here";
    EXPECT_FALSE(download(server.url("/connect.ini")));
    expectOneFailureBox();
    EXPECT_EQ(readFile(inFolder("connect.ini")), kOldContents);
    EXPECT_EQ(folderEntries(folder()), QStringList{"connect.ini"});
}

TEST_F(DownloadFileTest, DiskFullMidWayKeepsTheOldFileAndLeavesNoTemporary) {
    writeFile(inFolder("zandrel.rar"), kOldContents);
    server.route("/zandrel.rar", HttpReply::ok(randomBytes(4 * 1024 * 1024)));
    bool stored = true;
    {
        // The limit is held only inside this block, so the 4 MiB body cannot be written whole. The
        // reads after the block run without the limit.
        FileSizeLimit full(1024 * 1024);
        stored = download(server.url("/zandrel.rar"));
    }
    EXPECT_FALSE(stored);
    expectOneFailureBox();
    EXPECT_EQ(readFile(inFolder("zandrel.rar")), kOldContents);
    EXPECT_EQ(folderEntries(folder()), QStringList{"zandrel.rar"});
}

TEST_F(DownloadFileTest, BusyComponentGivesFalseSilentlyAndTouchesNothing) {
    HttpReply slow = HttpReply::ok("[Main]\r\nppf=0\r\n");
    // The 15-byte body goes out in four pieces of at most 4 bytes, 100 ms apart. That keeps the
    // outer download waiting through several idle turns, each under the 300 ms stall limit.
    slow.pieceSize = 4;
    slow.pauseMs = 100;
    server.route("/connect.ini", slow);
    server.route("/zandrel.rar", HttpReply::ok("RAR!"));
    QTemporaryDir other;
    writeFile(other.filePath("zandrel.rar"), kOldContents);

    std::optional<bool> inner;
    // The hook runs while the outer download waits. It tries a second DownloadFile on the same
    // Inet once, and the optional keeps it from trying again.
    inet.setIdleHook([&] {
        if (!inner) inner = DownloadFile(inet, server.url("/zandrel.rar"), other.path(), boxes);
    });
    EXPECT_TRUE(download(server.url("/connect.ini")));

    ASSERT_TRUE(inner.has_value());
    EXPECT_FALSE(*inner);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(readFile(other.filePath("zandrel.rar")), kOldContents);
    EXPECT_EQ(folderEntries(other.path()), QStringList{"zandrel.rar"});
    // Only the outer request reached the server, so the nested call gave false before asking for
    // anything.
    EXPECT_EQ(server.requestedPaths(), QStringList{"/connect.ini"});
    EXPECT_EQ(readFile(inFolder("connect.ini")), "[Main]\r\nppf=0\r\n");
}

// The player's cancel, asked from the idle hook once bytes have arrived: the transfer ends as
// cancelled, nothing of it stays, no box is shown, and the same component fetches again
// afterwards.
TEST_F(DownloadFileTest, ACancelledTransferLeavesTheOldFileAndNoBox) {
    writeFile(inFolder("zandrel.rar"), kOldContents);
    const QByteArray body = randomBytes(64 * 1024);
    HttpReply slow = HttpReply::ok(body);
    slow.pieceSize = 4 * 1024;
    slow.pauseMs = 50;
    server.route("/zandrel.rar", slow);
    // -1 means no cancel has been asked yet. The hook cancels once, at the first idle turn where
    // some bytes have arrived.
    std::int64_t receivedAtCancel = -1;
    inet.setIdleHook([&] {
        if (receivedAtCancel < 0 && inet.bytesReceived() > 0) {
            receivedAtCancel = inet.bytesReceived();
            inet.cancel();
        }
    });
    const TransferOutcome got = fetchFile(inet, server.url("/zandrel.rar"), folder());
    showFailure(got, boxes);
    EXPECT_EQ(got.status, TransferStatus::Cancelled);
    EXPECT_GT(receivedAtCancel, 0);
    // Cancelled before the whole 64 KiB arrived: sixteen 4 KiB pieces with 50 ms between them
    // leave time to stop part way.
    EXPECT_LT(inet.bytesReceived(), body.size());
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(readFile(inFolder("zandrel.rar")), kOldContents);
    EXPECT_EQ(folderEntries(folder()), QStringList{"zandrel.rar"});

    // A cancel asked while nothing runs is not kept for the next request.
    inet.setIdleHook({});
    // No transfer is running when this cancel is asked. The next download must still succeed and
    // store the full body.
    inet.cancel();
    server.route("/zandrel.rar", HttpReply::ok(body));
    EXPECT_TRUE(download(server.url("/zandrel.rar")));
    EXPECT_EQ(readFile(inFolder("zandrel.rar")), body);
}

// The box says why the file did not come and, where the player can act, what to do: the
// address typed may be wrong, or the server's administrator has to mend it. With mirrors it
// names every source tried and what it did, the first five of them.
TEST_F(DownloadFileTest, TheBoxSaysWhyAndWhatToDo) {
    const int refusedPort = [] {
        TestHttpServer gone;
        return gone.port();
    }();
    const QString refused = QStringLiteral("http://127.0.0.1:%1/zandrel.rar").arg(refusedPort);
    const QString missing = server.url("/missing/zandrel.rar");
    const QString busy = server.url("/busy/zandrel.rar");
    const QString other = server.url("/other/zandrel.rar");
    server.route("/busy/zandrel.rar", HttpReply::error(503, "busy"));
    server.route("/other/zandrel.rar", HttpReply::ok("RAR! another"));
    // The announced hash is of bytes that no source serves, so any body that arrives with mirrors
    // in play fails the comparison.
    const QByteArray sha = QCryptographicHash::hash("RAR! the update", QCryptographicHash::Sha256);
    const QString hostPort = QStringLiteral("127.0.0.1:%1").arg(refusedPort);
    const QString notFound =
        QStringLiteral("The server answered 404 Not Found for %1.").arg(missing);
    const QString nothing =
        QStringLiteral("Nothing answers at %1 (connection refused).").arg(hostPort);
    const QString unavailable =
        QStringLiteral("The server answered 503 Service Unavailable for %1.").arg(busy);
    const QString tell = QStringLiteral("Tell the server's administrator (Email Admin).");
    const QString check = QStringLiteral("Check the address you typed.");
    const QString head = kFailurePrompt + QStringLiteral("\r\n\r\n");

    struct Case {
        const char* name;
        QStringList sources;
        Fetched what;
        QString box;
    };
    // Each case gives the exact text of the box. The wording depends on what was fetched: a
    // settings address the player typed, an update the administrator publishes, or a file of no
    // particular use.
    const Case cases[] = {
        {"settings not there", {missing}, Fetched::Settings, head + notFound + ' ' + check},
        {"nothing answers at a typed address",
         {refused},
         Fetched::Settings,
         head + nothing + ' ' + check},
        {"an update that is not there", {missing}, Fetched::Update, head + notFound + ' ' + tell},
        {"nothing answers where the update is", {refused}, Fetched::Update, head + nothing},
        {"a busy server: only later helps", {busy}, Fetched::Update, head + unavailable},
        {"a file of no particular use", {missing}, Fetched::File, head + notFound},
        {"every mirror fails, each its own way",
         {missing, refused, busy},
         Fetched::Update,
         head + "Server: " + notFound + "\r\nMirror 1: " + nothing +
             "\r\nMirror 2: " + unavailable + "\r\n" + tell},
        {"ten sources: five are named, the rest counted",
         {missing, refused, busy, busy, busy, busy, busy, busy, busy, busy},
         Fetched::Update,
         head + "Server: " + notFound + "\r\nMirror 1: " + nothing +
             "\r\nMirror 2: " + unavailable + "\r\nMirror 3: " + unavailable +
             "\r\nMirror 4: " + unavailable + "\r\nand 5 more.\r\n" + tell},
        {"other bytes among the failures: what each source did",
         {missing, other, refused},
         Fetched::Update,
         "The map update that arrived is not the one the server announces, so it was not "
         "kept.\r\n\r\nExpected: SHA-256 " +
             QString::fromLatin1(sha.toHex().left(12)) + "...\r\nServer: " + notFound +
             "\r\nMirror 1: 12 bytes, SHA-256 " +
             QString::fromLatin1(
                 QCryptographicHash::hash("RAR! another", QCryptographicHash::Sha256)
                     .toHex()
                     .left(12)) +
             "... arrived from " + other + "\r\nMirror 2: " + nothing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        boxes.boxes.clear();
        // An expected hash is announced only when there are mirrors, that is more than one source.
        // With a single source the hash is empty.
        const AnnouncedUpdate announced{c.sources.size() > 1 ? sha : QByteArray(), -1};
        // Sources are tried in order. The last case shows trying goes on after mirror 1's
        // unexpected bytes, on to mirror 2.
        const TransferOutcome got = fetchUpdate(inet, c.sources, announced, folder());
        showFailure(got, boxes, announced, c.what);
        ASSERT_EQ(boxes.boxes.size(), 1u);
        EXPECT_EQ(boxes.boxes[0].prompt.toStdString(), c.box.toStdString());
        EXPECT_TRUE(folderEntries(folder()).isEmpty());
    }
}

// What a server sends may stand in the line (an address it redirected to): it is shown on one
// line, escaped, and bounded.
TEST_F(DownloadFileTest, TheBoxShowsTheServersTextOnOneBoundedLine) {
    // A redirect to a target of over 4000 characters ending in percent-encoded control characters.
    // No route serves it, so the server answers 404.
    const QString far = QStringLiteral("/far/") + QString(4000, QLatin1Char('a')) +
                        QStringLiteral("%0D%0A%E2%80%AEzandrel.rar");
    server.route("/zandrel.rar", HttpReply::redirect(far));
    EXPECT_FALSE(download(server.url("/zandrel.rar")));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    const QStringList lines = boxes.boxes[0].prompt.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[2].startsWith(QStringLiteral("The server answered 404 Not Found for ")))
        << lines[2].toStdString();
    // The reason line is capped at 400 characters and ends in "..." where the address was cut.
    EXPECT_LE(lines[2].size(), 400);
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral("...")));
    EXPECT_FALSE(lines[2].contains(QLatin1Char('\n')));

    // A typed address with a hidden character in its host: named whole, shown escaped.
    boxes.boxes.clear();
    EXPECT_FALSE(download(QStringLiteral("http://exa\u202Eelpm.invalid/connect.ini")));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].prompt.split(QStringLiteral("\r\n")).value(2),
              QStringLiteral("The address http://exa\\u202eelpm.invalid/connect.ini cannot be "
                             "used: check the address."));
}

}  // namespace
}  // namespace zandrel::test
