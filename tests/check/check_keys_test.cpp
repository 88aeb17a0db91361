// zandrel-check and the keys an administrator publishes beside the update: the two lines it
// computes from the update it fetched, a connect.ini whose keys do not match what is served, the
// mirrors it fetches one by one, and replies whose headers cannot be right.
#include "admin_server.h"

#include <QJsonArray>

#include <gtest/gtest.h>

namespace zandrel::test {
namespace {

// Turns captured output into a std::string, so failures print what the tool wrote.
std::string str(const QByteArray& b) {
    return b.toStdString();
}

// An administrator's round: the checker prints the two lines; pasted into connect.ini they pass;
// a new update uploaded without new keys (or keys uploaded before the update finished) is a
// problem that names both hashes and both sizes.
TEST(CheckToolUpdateKeys, PrintsTheLinesToPasteAndHoldsTheServedUpdateToThem) {
    AdminServer server;
    const QByteArray rar = server.file(QStringLiteral("zandrel.rar"));
    ASSERT_FALSE(rar.isEmpty());
    // Both expected lines are built here, independently of the tool: the lowercase hex SHA-256 and
    // the decimal byte count, each in connect.ini's Key=value form.
    const QByteArray hashLine = "UpdateSHA256=" + sha256Hex(rar);
    const QByteArray sizeLine = "UpdateSize=" + QByteArray::number(rar.size());

    const ToolRun first = runCheck({server.address()});
    EXPECT_EQ(first.exitStatus, 0) << str(first.out);
    const QList<QByteArray> lines = first.out.split('\n');
    // indexOf matches a whole output line. The size line must sit directly after the hash line,
    // exactly as an administrator copies them.
    const qsizetype at = lines.indexOf(hashLine);
    ASSERT_GE(at, 0) << str(first.out);
    EXPECT_EQ(lines.value(at + 1), sizeLine) << str(first.out);
    // With no keys published yet the first run still ends in a bare "OK".
    EXPECT_TRUE(first.out.endsWith("\nOK\n")) << str(first.out);

    // The two printed lines go back into the settings with CRLF endings. The check must accept
    // that and report update-keys-match.
    server.publishSettings(hashLine + "\r\n" + sizeLine + "\r\n");
    const ToolRun pasted = runCheck({QStringLiteral("--json"), server.address()});
    EXPECT_EQ(pasted.exitStatus, 0) << str(pasted.out);
    EXPECT_EQ(findingsWithCode(pasted.json, QStringLiteral("update-keys-match")).size(), 1)
        << str(pasted.out);
    // The JSON output carries the same two lines as the text, in the same order.
    EXPECT_EQ(pasted.json.value(QStringLiteral("linesToPaste")).toArray().toVariantList(),
              (QVariantList{QString::fromLatin1(hashLine), QString::fromLatin1(sizeLine)}));

    // The archive is replaced; connect.ini still names the old one.
    const QByteArray newer = rarArchive({{.name = "canyon.map", .data = "a newer canyon"}});
    server.put(QStringLiteral("zandrel.rar"), newer);
    const ToolRun stale = runCheck({QStringLiteral("--json"), server.address()});
    // Exit status 1 marks problems, whereas warnings leave it at 0.
    EXPECT_EQ(stale.exitStatus, 1) << str(stale.out);
    const auto hash = findingsWithCode(stale.json, QStringLiteral("update-hash-mismatch"));
    const auto size = findingsWithCode(stale.json, QStringLiteral("update-size-mismatch"));
    ASSERT_EQ(hash.size(), 1) << str(stale.out);
    ASSERT_EQ(size.size(), 1) << str(stale.out);
    EXPECT_EQ(hash[0].value(QStringLiteral("severity")).toString(), QStringLiteral("problem"));
    const QString text = hash[0].value(QStringLiteral("text")).toString();
    // The text is matched on the first 12 hex digits of each hash, the announced one and the
    // served one. This holds whether the message shows whole or shortened hashes.
    EXPECT_TRUE(text.contains(QString::fromLatin1(sha256Hex(rar).left(12)))) << str(stale.out);
    EXPECT_TRUE(text.contains(QString::fromLatin1(sha256Hex(newer).left(12)))) << str(stale.out);
    // JSON numbers come back as doubles, so both sizes are compared as doubles.
    EXPECT_EQ(size[0].value(QStringLiteral("announced")).toDouble(), double(rar.size()));
    EXPECT_EQ(size[0].value(QStringLiteral("served")).toDouble(), double(newer.size()));
    EXPECT_EQ(findingsWithCode(stale.json, QStringLiteral("update-keys-match")).size(), 0);
    // leftBehind must be empty even in a run that reports problems.
    EXPECT_TRUE(stale.leftBehind.isEmpty()) << stale.leftBehind.join(' ').toStdString();
}

// Every mirror is fetched once and weighed against the announced hash; one that serves other
// bytes, answers 404 or cannot be reached is a problem of its own, named by its key.
TEST(CheckToolMirrors, EachMirrorIsFetchedAndWeighedAgainstTheHash) {
    AdminServer server;
    const QByteArray rar = server.file(QStringLiteral("zandrel.rar"));
    TestHttpServer mirrors;
    mirrors.route(QStringLiteral("/same/zandrel.rar"), HttpReply::ok(rar));
    // chopped(1) plus "!" keeps the byte count while changing the last byte. Only the hash
    // comparison can catch this mirror.
    mirrors.route(QStringLiteral("/other/zandrel.rar"), HttpReply::ok(rar.chopped(1) + "!"));
    // A path with a space shows how the check sends such an address.
    mirrors.route(QStringLiteral("/halo maps/zandrel.rar"), HttpReply::ok(rar));
    // The TestHttpServer in the block is destroyed at its close, and its port is kept for a mirror
    // that cannot be reached.
    int closedPort = 0;
    {
        const TestHttpServer gone;
        closedPort = gone.port();
    }
    // The hash is published in uppercase, and the mirrors that serve the right bytes still count
    // as ok, so the hex comparison ignores case. The keys skip Mirror4, yet Mirror5 and Mirror6
    // are still fetched.
    server.publishSettings("UpdateSHA256=" + sha256Hex(rar).toUpper() +
                           "\r\n"
                           "Mirror1=" +
                           mirrors.url(QStringLiteral("/same/zandrel.rar")).toUtf8() +
                           "\r\n"
                           "Mirror2=" +
                           mirrors.url(QStringLiteral("/other/zandrel.rar")).toUtf8() +
                           "\r\n"
                           "Mirror3=" +
                           mirrors.url(QStringLiteral("/missing/zandrel.rar")).toUtf8() +
                           "\r\n"
                           "Mirror5=http://127.0.0.1:" +
                           QByteArray::number(closedPort) +
                           "/zandrel.rar\r\n"
                           "Mirror6=" +
                           mirrors.url(QStringLiteral("/halo maps/zandrel.rar")).toUtf8() + "\r\n");
    const ToolRun run = runCheck({QStringLiteral("--json"), server.address()});
    EXPECT_EQ(run.exitStatus, 1) << str(run.out);
    // The codes follow key order Mirror1, 2, 3, 5, 6: the same bytes, other bytes, an unrouted
    // path, the closed port, and the path with a space.
    EXPECT_EQ(
        codesOf(run.json, QStringLiteral("mirrors")),
        (QStringList{"mirror-ok", "mirror-differs", "mirror-failed", "mirror-failed", "mirror-ok"}))
        << str(run.out);
    const auto differs = findingsWithCode(run.json, QStringLiteral("mirror-differs"));
    ASSERT_EQ(differs.size(), 1);
    EXPECT_EQ(differs[0].value(QStringLiteral("key")).toString(), QStringLiteral("Mirror2"));
    const auto failed = findingsWithCode(run.json, QStringLiteral("mirror-failed"));
    ASSERT_EQ(failed.size(), 2);
    // The first failure is Mirror3, whose path has no route and whose text carries the 404.
    EXPECT_TRUE(failed[0].value(QStringLiteral("text")).toString().contains(QStringLiteral("404")))
        << str(run.out);
    EXPECT_EQ(failed[1].value(QStringLiteral("key")).toString(), QStringLiteral("Mirror5"));
    // Mirror failures are separate from the update's own keys, which still match.
    EXPECT_EQ(findingsWithCode(run.json, QStringLiteral("update-keys-match")).size(), 1);
    // Each mirror was asked once; the address with a space was sent encoded, as a browser does.
    EXPECT_EQ(mirrors.requestedPaths().count(QStringLiteral("/same/zandrel.rar")), 1);
    EXPECT_EQ(mirrors.requestedPaths().count(QStringLiteral("/other/zandrel.rar")), 1);
    EXPECT_EQ(mirrors.requestedPaths().count(QStringLiteral("/halo maps/zandrel.rar")), 1)
        << mirrors.requestedPaths().join(' ').toStdString();
    EXPECT_TRUE(run.leftBehind.isEmpty()) << run.leftBehind.join(' ').toStdString();
}

// Without mirrors nothing is fetched for them and the step does not appear.
TEST(CheckToolMirrors, NoMirrorsNoStep) {
    AdminServer server;
    const ToolRun run = runCheck({QStringLiteral("--json"), server.address()});
    EXPECT_EQ(run.exitStatus, 0) << str(run.out);
    // With no Mirror keys the mirrors step reports no findings at all.
    EXPECT_TRUE(codesOf(run.json, QStringLiteral("mirrors")).isEmpty()) << str(run.out);
}

// Settings values and reply headers that cannot be right, one each: the finding, its severity
// and the exit status.
TEST(CheckToolKeys, ValuesAndHeadersThatCannotBeRight) {
    // One bad value or header: its label, the change to a default server, the finding code, its
    // severity, the exit status expected, and a piece of the text.
    struct Case {
        const char* name;
        std::function<void(AdminServer&)> setUp;
        const char* code;
        const char* severity;
        int exitStatus;
        const char* says;
    };
    // Re-routes a file so it serves the same bytes with exactly the given header plus an ETag,
    // replacing the route's other headers.
    const auto withHeader = [](AdminServer& s, const char* file, QByteArray header,
                               QByteArray value) {
        HttpReply reply = HttpReply::ok(s.file(QString::fromLatin1(file)));
        reply.headers = {{header, value}, {"ETag", "\"e\""}};
        s.http().route(QLatin1Char('/') + QString::fromLatin1(file), reply);
    };
    const Case cases[] = {
        {"a malformed hash and size",
         [](AdminServer& s) { s.publishSettings("UpdateSHA256=12ab\r\nUpdateSize=12 MB\r\n"); },
         "key-malformed", "warning", 0, "UpdateSHA256=12ab is not"},
        {"a Target in Windows-1252",
         [](AdminServer& s) {
             // Removing Target first leaves the non-UTF-8 line as the only Target in the settings.
             s.removeKey(QStringLiteral("Target"));
             s.publishSettings("Target=for\xEAt.map\r\n");
         },
         "key-not-utf8", "warning", 0,
         "Target is not UTF-8: the program reads it in "
         "Windows-1252, as \"for\u00EAt.map\""},
        {"mirrors without a hash",
         [](AdminServer& s) {
             // A mirror with no valid UpdateSHA256 cannot be weighed, so it is reported as unused,
             // a warning only.
             s.publishSettings("Mirror1=" + s.http().url(QStringLiteral("/zandrel.rar")).toUtf8() +
                               "\r\n");
         },
         "mirrors-unused", "warning", 0, "no valid UpdateSHA256"},
        {"an update sent gzip-encoded unasked",
         [&](AdminServer& s) { withHeader(s, "zandrel.rar", "Content-Encoding", "gzip"); },
         "unasked-encoding", "problem", 1, "\"Content-Encoding: gzip\""},
        {"settings sent deflate-encoded unasked",
         [&](AdminServer& s) { withHeader(s, "connect.ini", "Content-Encoding", "deflate"); },
         "unasked-encoding", "problem", 1, "connect.ini"},
        {"settings answered with a web page",
         [](AdminServer& s) {
             // A login page served with text/html in place of connect.ini counts as a failed fetch
             // of the settings, a problem.
             test::HttpReply page = test::HttpReply::ok("<html><body>Log in first</body></html>");
             page.contentType = "text/html";
             s.http().route(QStringLiteral("/connect.ini"), page);
         },
         "settings-fetch-failed", "problem", 1, "sent a web page (text/html) instead of the file"},
        {"an update dated in the future",
         [&](AdminServer& s) {
             // A Last-Modified date later than the check's own clock is a warning, and the message
             // repeats the header as sent.
             withHeader(s, "zandrel.rar", "Last-Modified", "Mon, 01 Jul 2030 10:00:00 GMT");
         },
         "last-modified-future", "warning", 0, "Mon, 01 Jul 2030 10:00:00 GMT"},
    };
    // Each case gets a fresh server, and SCOPED_TRACE names it in any failure. An ASSERT here ends
    // the whole test at the first failing case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AdminServer server;
        c.setUp(server);
        const ToolRun run = runCheck({QStringLiteral("--json"), server.address()});
        const auto found = findingsWithCode(run.json, QString::fromLatin1(c.code));
        ASSERT_FALSE(found.isEmpty()) << str(run.out);
        // Only the first finding with the code is weighed. The severity must match, and the exit
        // status is checked last.
        EXPECT_EQ(found[0].value(QStringLiteral("severity")).toString(), QLatin1String(c.severity));
        EXPECT_TRUE(
            found[0].value(QStringLiteral("text")).toString().contains(QString::fromUtf8(c.says)))
            << str(run.out);
        EXPECT_EQ(run.exitStatus, c.exitStatus) << str(run.out);
    }
}

}  // namespace
}  // namespace zandrel::test
