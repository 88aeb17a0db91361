// zandrel-check on players' road to the update: the server's own address, then the mirrors in
// order while a source fails, each stored under the update's own name. Whose fault a failure is
// (a server's reply, never the checking machine's), which source players get the update from,
// the hash recommended where it is absent, and mirror keys the program never reads.
#include "admin_server.h"
#include "fault_server.h"

#include <QJsonArray>

#include <gtest/gtest.h>

#include <functional>

namespace zandrel::test {
namespace {

std::string str(const QByteArray& b) {
    return b.toStdString();
}

// The checker's own failures, which no server fault may be reported as.
void expectNoOwnFailure(const ToolRun& run) {
    EXPECT_TRUE(findingsWithCode(run.json, QStringLiteral("work-folder-full")).isEmpty())
        << str(run.out);
    EXPECT_TRUE(findingsWithCode(run.json, QStringLiteral("work-folder-failed")).isEmpty())
        << str(run.out);
    EXPECT_NE(run.exitStatus, 2) << str(run.out);
    EXPECT_TRUE(run.leftBehind.isEmpty()) << run.leftBehind.join(' ').toStdString();
}

// A port nothing listens on.
int closedPort() {
    const TestHttpServer gone;
    return gone.port();
}

// connect.ini with the update's hash (unless told otherwise) and these mirrors as Mirror1...
void publishMirrors(AdminServer& server, const QByteArray& rar, const QStringList& mirrors,
                    bool withHash = true) {
    QByteArray extra = withHash ? "UpdateSHA256=" + sha256Hex(rar) + "\r\n" : QByteArray();
    for (qsizetype i = 0; i < mirrors.size(); ++i)
        extra += "Mirror" + QByteArray::number(i + 1) + '=' + mirrors[i].toUtf8() + "\r\n";
    server.publishSettings(extra);
}

// Each row breaks the server's own address and some mirrors; players' programs go from one
// source to the next, and the checker with them.
TEST(CheckToolRoad, SaysWhichSourcePlayersGetTheUpdateFrom) {
    struct Case {
        const char* name;
        // The server's own update (as AdminServer serves it: rar) and the mirror host.
        std::function<void(AdminServer&, TestHttpServer&, const QByteArray& rar)> setUp;
        int exitStatus;
        int givenBy;          // the source players get it from: 0 the server, N MirrorN, -1 none
        const char* ownCode;  // what is said of the server's own address; null: nothing
        const char* ownSeverity;  // its severity
        QStringList mirrorCodes;  // the mirrors step, in key order
    };
    const auto same = [](TestHttpServer& m) { return m.url(QStringLiteral("/same/zandrel.rar")); };
    const auto missing = [](TestHttpServer& m) {
        return m.url(QStringLiteral("/missing/zandrel.rar"));
    };
    const auto other = [](TestHttpServer& m) {
        return m.url(QStringLiteral("/other/zandrel.rar"));
    };
    const QString unreachable = QStringLiteral("http://127.0.0.1:%1/zandrel.rar").arg(closedPort());
    const Case cases[] = {
        {"the server gives it; the mirror is weighed all the same",
         [&](AdminServer& s, TestHttpServer& m, const QByteArray& rar) {
             publishMirrors(s, rar, {same(m)});
         },
         0,
         0,
         nullptr,
         nullptr,
         {"mirror-ok"}},
        {"the server's own is missing (404), Mirror1 gives it",
         [&](AdminServer& s, TestHttpServer& m, const QByteArray& rar) {
             s.remove(QStringLiteral("zandrel.rar"));
             publishMirrors(s, rar, {same(m)});
         },
         0,
         1,
         "update-fetch-failed",
         "warning",
         {"mirror-ok"}},
        {"the server's own is another version, Mirror1 gives the announced one",
         [&](AdminServer& s, TestHttpServer& m, const QByteArray& rar) {
             s.put(QStringLiteral("zandrel.rar"),
                   rarArchive({{.name = "canyon.map", .data = "v3"}}));
             publishMirrors(s, rar, {same(m)});
         },
         0,
         1,
         "update-hash-mismatch",
         "warning",
         {"mirror-ok"}},
        {"the server answers 503 and Mirror1 404; Mirror2 gives it",
         [&](AdminServer& s, TestHttpServer& m, const QByteArray& rar) {
             s.http().route(QStringLiteral("/zandrel.rar"), HttpReply::error(503, "Busy"));
             publishMirrors(s, rar, {missing(m), same(m)});
         },
         1,
         2,
         "update-fetch-failed",
         "warning",
         {"mirror-failed", "mirror-ok"}},
        {"no source gives it",
         [&](AdminServer& s, TestHttpServer& m, const QByteArray& rar) {
             s.remove(QStringLiteral("zandrel.rar"));
             publishMirrors(s, rar, {other(m), unreachable});
         },
         1,
         -1,
         "update-fetch-failed",
         "problem",
         {"mirror-differs", "mirror-failed"}},
        {"without a hash players never go on to a mirror",
         [&](AdminServer& s, TestHttpServer& m, const QByteArray& rar) {
             s.remove(QStringLiteral("zandrel.rar"));
             publishMirrors(s, rar, {same(m)}, false);
         },
         1,
         -1,
         "update-fetch-failed",
         "problem",
         {"mirror-fetched"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdminServer server;
        TestHttpServer mirrors;
        const QByteArray rar = server.file(QStringLiteral("zandrel.rar"));
        mirrors.route(QStringLiteral("/same/zandrel.rar"), HttpReply::ok(rar));
        mirrors.route(QStringLiteral("/other/zandrel.rar"), HttpReply::ok(rar.chopped(1) + "!"));
        c.setUp(server, mirrors, rar);
        const ToolRun run = runCheck({QStringLiteral("--json"), server.address()});
        EXPECT_EQ(run.exitStatus, c.exitStatus) << str(run.out);
        expectNoOwnFailure(run);

        const auto source = findingsWithCode(run.json, QStringLiteral("update-source"));
        if (c.givenBy < 0) {
            EXPECT_TRUE(source.isEmpty()) << str(run.out);
        } else {
            ASSERT_EQ(source.size(), 1) << str(run.out);
            EXPECT_EQ(source[0].value(QStringLiteral("source")).toInt(), c.givenBy);
            // What players get is what the checker unpacks.
            EXPECT_EQ(findingsWithCode(run.json, QStringLiteral("archive-entry")).size(), 2)
                << str(run.out);
        }
        if (c.ownCode) {
            const auto own = findingsWithCode(run.json, QString::fromLatin1(c.ownCode));
            ASSERT_EQ(own.size(), 1) << str(run.out);
            EXPECT_EQ(own[0].value(QStringLiteral("severity")).toString(),
                      QLatin1String(c.ownSeverity));
            const QString text = own[0].value(QStringLiteral("text")).toString();
            if (c.givenBy > 0) {
                EXPECT_TRUE(
                    text.contains(QStringLiteral("get the update from Mirror%1").arg(c.givenBy)))
                    << str(run.out);
                EXPECT_FALSE(text.contains(QStringLiteral("nothing is applied"))) << str(run.out);
            } else {
                EXPECT_TRUE(text.contains(QStringLiteral("nothing is applied"))) << str(run.out);
            }
        } else {
            EXPECT_TRUE(findingsWithCode(run.json, QStringLiteral("update-fetch-failed")).isEmpty())
                << str(run.out);
        }
        EXPECT_EQ(codesOf(run.json, QStringLiteral("mirrors")), c.mirrorCodes) << str(run.out);
        // Every file is fetched once, whether on the road or weighed afterwards.
        for (const QString& path :
             {QStringLiteral("/same/zandrel.rar"), QStringLiteral("/missing/zandrel.rar"),
              QStringLiteral("/other/zandrel.rar")})
            EXPECT_LE(mirrors.requestedPaths().count(path), 1) << path.toStdString();
        EXPECT_EQ(server.http().requestedPaths().count(QStringLiteral("/zandrel.rar")), 1);
    }
}

// A server's reply that fails is reported as the server's: its status, exit status 1, and never
// the checking machine's folder; a transfer that breaks off and is continued, as players'
// programs continue it, is said to have needed that.
TEST(CheckToolRoad, AFailedReplyIsTheServersProblem) {
    const QByteArray rar = AdminServer().file(QStringLiteral("zandrel.rar"));
    FaultReply busy;
    busy.status = 503;
    FaultReply whole;
    whole.body = rar;
    whole.etag = "\"v1\"";
    FaultReply cut = whole;
    cut.cutAt = rar.size() / 2;
    struct Case {
        const char* name;
        QList<FaultReply> script;  // the update's replies, in order
        int exitStatus;
        const char* code;
        const char* severity;
        int status;  // of the reply reported
        const char* says;
        int requests;  // how many the checker made for the update
    };
    const Case cases[] = {
        {"503 every time", {busy}, 1, "update-fetch-failed", "problem", 503, "status 503", 1},
        {"503, then 200 to the next request",
         {busy, whole},
         1,
         "update-fetch-failed",
         "problem",
         503,
         "status 503",
         1},
        {"cut half way, then continued from there",
         {cut, whole},
         0,
         "fetch-retried",
         "warning",
         206,
         "after 1 more try",
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdminServer server;
        FaultServer host(c.script);
        server.http().route(QStringLiteral("/zandrel.rar"),
                            HttpReply::redirect(host.url(QStringLiteral("/zandrel.rar"))));
        const ToolRun run = runCheck({QStringLiteral("--json"), server.address()});
        EXPECT_EQ(run.exitStatus, c.exitStatus) << str(run.out);
        expectNoOwnFailure(run);
        const auto found = findingsWithCode(run.json, QString::fromLatin1(c.code));
        ASSERT_EQ(found.size(), 1) << str(run.out);
        EXPECT_EQ(found[0].value(QStringLiteral("severity")).toString(), QLatin1String(c.severity));
        EXPECT_TRUE(
            found[0].value(QStringLiteral("text")).toString().contains(QString::fromLatin1(c.says)))
            << str(run.out);
        const auto fetched =
            findingsWithCode(run.json, c.exitStatus == 0 ? QStringLiteral("update-fetched")
                                                         : QString::fromLatin1(c.code));
        ASSERT_EQ(fetched.size(), 1) << str(run.out);
        EXPECT_EQ(fetched[0].value(QStringLiteral("status")).toInt(), c.status) << str(run.out);
        EXPECT_EQ(host.requests(), c.requests);
    }
}

// Players' programs store every source under the server's own address's file name, whatever a
// mirror's address ends in; so does the checker, on the road and when it weighs a mirror alone.
TEST(CheckToolRoad, MirrorsAreStoredUnderTheUpdatesOwnName) {
    const char* const paths[] = {"/slash/", "/hidden/.x.rar", "/", "/get.php?file=zandrel.rar"};
    for (const char* path : paths) {
        for (const bool onTheRoad : {false, true}) {
            SCOPED_TRACE(std::string(path) + (onTheRoad ? ", on the road" : ", weighed alone"));
            AdminServer server;
            TestHttpServer mirrors;
            const QByteArray rar = server.file(QStringLiteral("zandrel.rar"));
            const QString url = mirrors.url(QString::fromLatin1(path));
            mirrors.route(QUrl(url).path(), HttpReply::ok(rar));
            if (onTheRoad) server.remove(QStringLiteral("zandrel.rar"));
            publishMirrors(server, rar, {url});
            const ToolRun run = runCheck({QStringLiteral("--json"), server.address()});
            EXPECT_EQ(run.exitStatus, 0) << str(run.out);
            expectNoOwnFailure(run);
            EXPECT_EQ(codesOf(run.json, QStringLiteral("mirrors")), QStringList{"mirror-ok"})
                << str(run.out);
            const auto source = findingsWithCode(run.json, QStringLiteral("update-source"));
            ASSERT_EQ(source.size(), 1) << str(run.out);
            EXPECT_EQ(source[0].value(QStringLiteral("source")).toInt(), onTheRoad ? 1 : 0);
        }
    }
}

// Whenever connect.ini announces no usable hash, the checker recommends it and says why.
TEST(CheckToolRoad, RecommendsTheHashWheneverItIsAbsent) {
    struct Case {
        const char* name;
        QByteArray extra;  // connect.ini lines beside the five keys
        bool recommended;
    };
    const QByteArray rar = AdminServer().file(QStringLiteral("zandrel.rar"));
    const Case cases[] = {
        {"no optional key", {}, true},
        {"a size without a hash", "UpdateSize=" + QByteArray::number(rar.size()) + "\r\n", true},
        {"a malformed hash", "UpdateSHA256=" + sha256Hex(rar).left(63) + "\r\n", true},
        {"the hash", "UpdateSHA256=" + sha256Hex(rar) + "\r\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdminServer server;
        server.publishSettings(c.extra);
        const ToolRun run = runCheck({QStringLiteral("--json"), server.address()});
        EXPECT_EQ(run.exitStatus, 0) << str(run.out);
        const auto found = findingsWithCode(run.json, QStringLiteral("update-hash-absent"));
        ASSERT_EQ(found.size(), c.recommended ? 1 : 0) << str(run.out);
        if (!c.recommended) continue;
        const QString text = found[0].value(QStringLiteral("text")).toString();
        for (const char* why : {"same size", "ETag", "nginx, Apache and lighttpd", "two versions"})
            EXPECT_TRUE(text.contains(QLatin1String(why))) << why << ": " << str(run.out);
        // The line it recommends is there to paste.
        EXPECT_EQ(run.json.value(QStringLiteral("linesToPaste")).toArray().first().toString(),
                  QStringLiteral("UpdateSHA256=") + QString::fromLatin1(sha256Hex(rar)));
    }
}

// Keys named like a mirror that the program never reads are named; the nine it reads, and keys
// outside the section the program reads, are not.
TEST(CheckToolRoad, NamesMirrorKeysTheProgramNeverReads) {
    AdminServer server;
    const QByteArray rar = server.file(QStringLiteral("zandrel.rar"));
    const QByteArray url = server.http().url(QStringLiteral("/zandrel.rar")).toUtf8();
    server.publishSettings("UpdateSHA256=" + sha256Hex(rar) +
                           "\r\n"
                           "Mirror9=" +
                           url +
                           "\r\n"
                           "Mirror10=" +
                           url +
                           "\n"
                           "  mirror0 = " +
                           url +
                           "\r"
                           "MIRROR01=" +
                           url +
                           "\r\n"
                           "; Mirror11=" +
                           url +
                           "\r\n"
                           "Mirror12 " +
                           url +
                           "\r\n"
                           "mirror10=" +
                           url +
                           "\r\n"
                           "[Other]\r\nMirror13=" +
                           url +
                           "\r\n"
                           "[Main]\r\nMirror14=" +
                           url + "\r\n");
    const ToolRun run = runCheck({QStringLiteral("--json"), server.address()});
    EXPECT_EQ(run.exitStatus, 0) << str(run.out);
    QStringList named;
    for (const QJsonObject& f : findingsWithCode(run.json, QStringLiteral("mirror-key-unread"))) {
        EXPECT_EQ(f.value(QStringLiteral("severity")).toString(), QStringLiteral("warning"));
        EXPECT_TRUE(f.value(QStringLiteral("text"))
                        .toString()
                        .contains(QStringLiteral("reads Mirror1 to Mirror9 only")));
        named << f.value(QStringLiteral("key")).toString();
    }
    EXPECT_EQ(named, (QStringList{"Mirror10", "mirror0", "MIRROR01"})) << str(run.out);
    // Mirror9 is read and fetched.
    EXPECT_EQ(codesOf(run.json, QStringLiteral("mirrors")), QStringList{"mirror-ok"})
        << str(run.out);
}

}  // namespace
}  // namespace zandrel::test
