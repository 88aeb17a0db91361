// What a download came to, as the value the windows and the checker read: its status, its failure
// and the one line that tells a player why, for real transfers against loopback servers and, for
// what a loopback server cannot stage (names not found, proxies, TLS), for failures as the
// transfer reports them.
#include "net/transfer_outcome.h"
#include "base/error.h"
#include "folders/folder_helpers.h"
#include "net/file_fetch.h"
#include "net/transfer_failure.h"
#include "raw_reply_server.h"
#include "test_http_server.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>

namespace zandrel::test {

using namespace zandrel::net;

namespace {

const QByteArray kFile = "RAR! the update";

// A server staged for one row, and the address of its update file.
struct Staged {
    // Exactly one of http and raw is set by the builders below, and neither by nobodyListening.
    // The owning pointers keep the server serving for as long as the Staged value lives, so the
    // loop holds it across the whole fetch.
    std::unique_ptr<TestHttpServer> http;
    std::unique_ptr<RawReplyServer> raw;
    QString url;
    QString host;  // "127.0.0.1:PORT"
};

// The route and the url use the same path, so the fetch reaches the staged reply. host comes from
// the server itself so that %2 in the expected cause matches it.
Staged routed(HttpReply reply) {
    Staged s;
    s.http = std::make_unique<TestHttpServer>();
    s.http->route(QStringLiteral("/zandrel.rar"), std::move(reply));
    s.url = s.http->url(QStringLiteral("/zandrel.rar"));
    s.host = s.http->address();
    return s;
}

// RawReplyServer sends the given bytes as they are, which lets a case send truncated headers or a
// reply that is not HTTP at all.
Staged raw(QByteArray reply) {
    Staged s;
    s.raw = std::make_unique<RawReplyServer>(std::move(reply));
    s.url = QString::fromLatin1(s.raw->url("/zandrel.rar"));
    s.host = QStringLiteral("127.0.0.1:%1").arg(s.raw->port());
    return s;
}

// A server is bound only to learn a free port and is destroyed at the end of the inner block, so
// the address points at a port that was just closed and the connection is refused.
Staged nobodyListening() {
    int port = 0;
    {
        TestHttpServer gone;
        port = gone.port();
    }
    Staged s;
    s.host = QStringLiteral("127.0.0.1:%1").arg(port);
    s.url = QStringLiteral("http://%1/zandrel.rar").arg(s.host);
    return s;
}

// The body goes out in pieces with pauses between them. For example, 8192 bytes in 16-byte pieces
// with 40 ms pauses is about 400 bytes a second, far below the 16384 the loop demands.
HttpReply slowly(HttpReply r, qsizetype piece, int pauseMs) {
    r.pieceSize = piece;
    r.pauseMs = pauseMs;
    return r;
}

HttpReply withHeader(HttpReply r, QByteArray name, QByteArray value) {
    r.headers.append({std::move(name), std::move(value)});
    return r;
}

// A 5000 ms wait before answering is far beyond the 300 ms stall time-out that the loop sets.
HttpReply late(int delayMs) {
    HttpReply r = HttpReply::ok(kFile);
    r.delayMs = delayMs;
    return r;
}

// The reply announces 25 bytes but sends only kFile's 15, so the transfer ends 10 bytes short.
HttpReply cutShort() {
    HttpReply r = HttpReply::ok(kFile);
    r.announcedLength = kFile.size() + 10;
    return r;
}

// Each real failure as the outcome says it: %1 stands for the address asked, %2 for the server's
// host and port.
TEST(TransferOutcome, RealFailuresAndTheirCauses) {
    // This is the announced digest for the "other bytes" case. The "more bytes" case gives only a
    // size with an empty digest, so the size check alone has to catch it.
    const QByteArray sha = QCryptographicHash::hash(kFile, QCryptographicHash::Sha256);
    // stage is a function, so each case builds its own server inside the loop. An empty announced
    // value ({}) gives the fetch nothing to compare bytes against.
    struct Case {
        const char* name;
        std::function<Staged()> stage;
        AnnouncedUpdate announced;
        DownloadFailure failure;
        QString cause;
    };
    const Case cases[] = {
        {"a refused status",
         [] { return routed(HttpReply::error(404, "<html>gone</html>")); },
         {},
         DownloadFailure::Transfer,
         "The server answered 404 Not Found for %1."},
        {"a status without a common phrase",
         [] { return routed(HttpReply::error(599, "")); },
         {},
         DownloadFailure::Transfer,
         "The server answered with status 599 for %1."},
        {"nothing listening",
         nobodyListening,
         {},
         DownloadFailure::Transfer,
         "Nothing answers at %2 (connection refused)."},
        {"a server that never answers",
         [] { return routed(late(5000)); },
         {},
         DownloadFailure::Transfer,
         "The server at %2 did not answer within the time-out."},
        // Each try brings enough to keep the source above the rate floor, then falls silent.
        {"a server that stops sending",
         [] { return routed(slowly(HttpReply::ok(QByteArray(65536, 'x')), 16384, 5000)); },
         {},
         DownloadFailure::Transfer,
         "The transfer from %2 stopped: nothing arrived within the time-out."},
        {"a trickle",
         [] { return routed(slowly(HttpReply::ok(QByteArray(8192, 'x')), 16, 40)); },
         {},
         DownloadFailure::Transfer,
         "The transfer from %2 was too slow: fewer than 16384 bytes a second arrived over 0.4 s."},
        {"a body cut short",
         [] { return routed(cutShort()); },
         {},
         DownloadFailure::Transfer,
         "The transfer from %2 was cut off before the whole file arrived."},
        {"headers cut short",
         [] { return raw("HTTP/1.1 200 OK\r\nContent-Len"); },
         {},
         DownloadFailure::Transfer,
         "The server at %2 ended its reply before its headers were complete."},
        {"a web page",
         [] {
             // A 200 reply whose content type is HTML is expected to fail even though the status
             // is fine.
             HttpReply page = HttpReply::ok("<!DOCTYPE html><title>Log in</title>");
             page.contentType = "text/html";
             return routed(page);
         },
         {},
         DownloadFailure::Transfer,
         "The server sent a web page instead of the file %1."},
        {"an unasked coding",
         [] { return routed(withHeader(HttpReply::ok(kFile), "Content-Encoding", "gzip")); },
         {},
         DownloadFailure::Transfer,
         "The server sent %1 compressed (Content-Encoding: gzip), which was not asked for."},
        {"an impossible length",
         [] {
             // The announced length is 20 digits, which is more than a 64-bit count can hold
             // (about 1.8e19).
             return raw("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n" + kFile);
         },
         {},
         DownloadFailure::Transfer,
         "The server at %2 announced a length its reply cannot have."},
        {"endless redirects",
         [] {
             // The path is first routed with an empty reply, then routed again to redirect to
             // itself. The fetch keeps following the same path until the redirect limit named in
             // the cause stops it.
             Staged s = routed({});
             s.http->route(QStringLiteral("/zandrel.rar"),
                           HttpReply::redirect(QStringLiteral("/zandrel.rar")));
             return s;
         },
         {},
         DownloadFailure::Transfer,
         "The server at %2 redirected more than five times."},
        {"not HTTP",
         [] { return raw("SSH-2.0-OpenSSH_9.2\r\n"); },
         {},
         DownloadFailure::Transfer,
         "The server at %2 did not answer in HTTP."},
        {"a redirect to another scheme",
         [] { return routed(HttpReply::redirect(QStringLiteral("ftp://127.0.0.1/zandrel.rar"))); },
         {},
         DownloadFailure::Transfer,
         "The server redirected to ftp://127.0.0.1/zandrel.rar, which is neither http nor "
         "https."},
        {"other bytes than announced",
         [] { return routed(HttpReply::ok("RAR! another")); },
         {sha, kFile.size()},
         DownloadFailure::OtherBytes,
         "%1 sent other bytes than announced: 12 bytes, SHA-256 " +
             QString::fromLatin1(
                 QCryptographicHash::hash("RAR! another", QCryptographicHash::Sha256)
                     .toHex()
                     .left(12)) +
             "... where 15 bytes, SHA-256 " + QString::fromLatin1(sha.toHex().left(12)) +
             "... was expected."},
        {"more bytes than announced",
         [] { return routed(HttpReply::ok(kFile + kFile)); },
         {QByteArray(), kFile.size()},
         DownloadFailure::OtherBytes,
         "%1 sent more than the 15 bytes announced."},
    };
    // Each case checks the same five things: failed status, the kind of failure, the exact cause,
    // the single attempt, and no file left behind.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Staged server = c.stage();
        QTemporaryDir dir;
        Inet inet;
        // The stall time-out of 300 ms and the rate floor of 16384 bytes over 400 ms are the
        // figures the expected causes quote, such as "16384 bytes a second ... over 0.4 s".
        inet.setStallTimeoutMs(300);
        inet.setMinimumRate(16 * 1024, 400);
        inet.setRetryPolicy({1, 10});
        const TransferOutcome got = fetchUpdate(inet, {server.url}, c.announced, dir.path());
        EXPECT_EQ(got.status, TransferStatus::Failed);
        EXPECT_EQ(got.failure, c.failure);
        const QString expected =
            QString(c.cause).replace("%1", server.url).replace("%2", server.host);
        // Comparing as std::string makes gtest print both texts when they differ.
        EXPECT_EQ(got.cause.toStdString(), expected.toStdString());
        EXPECT_EQ(got.url, server.url);
        ASSERT_EQ(got.tried.size(), 1u);
        // The outcome's cause must be the cause of its only attempt.
        EXPECT_EQ(got.tried[0].cause, got.cause);
        EXPECT_TRUE(folderEntries(dir.path()).isEmpty());
    }
}

// Failures before a request, and failures of storing what arrived.
TEST(TransferOutcome, FailuresOfOurOwnSide) {
    TestHttpServer server;
    // 15 bytes in 4-byte pieces with 60 ms pauses keep the outer fetch running long enough for the
    // idle hook to start a second fetch.
    server.route(QStringLiteral("/zandrel.rar"), slowly(HttpReply::ok(kFile), 4, 60));
    QTemporaryDir dir;
    Inet inet;

    // An address ending in "/" names no file, so the fetch fails before any request and records no
    // attempt.
    const TransferOutcome nameless = fetchFile(inet, server.url("/maps/"), dir.path());
    EXPECT_EQ(nameless.failure, DownloadFailure::NoFileName);
    EXPECT_EQ(nameless.cause,
              QStringLiteral("The address %1 names no file to store.").arg(server.url("/maps/")));
    EXPECT_TRUE(nameless.tried.empty());

    // The target folder "absent" is never created, so the bytes arrive but cannot be stored, and
    // an error is attached to the outcome.
    const TransferOutcome nowhere =
        fetchFile(inet, server.url("/zandrel.rar"), dir.filePath("absent"));
    EXPECT_EQ(nowhere.failure, DownloadFailure::Storing);
    ASSERT_TRUE(nowhere.error);
    EXPECT_TRUE(nowhere.cause.startsWith(QStringLiteral("The file could not be stored: ")))
        << nowhere.cause.toStdString();

    std::optional<TransferOutcome> inner;
    // The hook runs while the outer fetch is in progress on the same inet. The guard makes only
    // its first call start the inner fetch, and that inner fetch is expected to fail as Busy
    // without trying any source.
    inet.setIdleHook([&] {
        if (!inner) inner = fetchFile(inet, server.url("/zandrel.rar"), dir.path());
    });
    const TransferOutcome outer = fetchFile(inet, server.url("/zandrel.rar"), dir.path());
    // The refused inner fetch must not disturb the outer one, which still stores all 15 bytes.
    EXPECT_EQ(outer.status, TransferStatus::Stored);
    EXPECT_EQ(outer.bytes, kFile.size());
    ASSERT_TRUE(inner);
    EXPECT_EQ(inner->status, TransferStatus::Failed);
    EXPECT_EQ(inner->failure, DownloadFailure::Busy);
    EXPECT_TRUE(inner->tried.empty());
}

// The causes a loopback server cannot stage, from the failures as the transfer reports them.
TEST(TransferOutcome, CausesOfFailuresAsReported) {
    // The url has a name and a port so the causes can show which one they quote: the name alone
    // for lookups and certificates, name:port for connections.
    const QString url = QStringLiteral("https://games.example.org:8443/halo/zandrel.rar");
    const auto transport = [](CURLcode code) {
        return Error(TransferFailure::Transport, QStringLiteral("library"), QStringLiteral("Inet"),
                     code);
    };
    struct Case {
        const char* name;
        Error error;
        QString libraryMessage;
        QString cause;
    };
    const Case cases[] = {
        {"a name not found", transport(CURLE_COULDNT_RESOLVE_HOST), "",
         "The name games.example.org could not be found: check the address."},
        {"a proxy's name not found", transport(CURLE_COULDNT_RESOLVE_PROXY), "",
         "The proxy's name could not be found: check http_proxy and https_proxy."},
        {"no route", transport(CURLE_COULDNT_CONNECT), "",
         "Nothing answers at games.example.org:8443 (no route to host)."},
        {"a certificate",
         Error(TransferFailure::Certificate,
               QStringLiteral("The server's certificate could not "
                              "be verified: expired"),
               QStringLiteral("Inet")),
         "SSL certificate problem: certificate has expired.",
         "The certificate of games.example.org is not trusted: SSL certificate problem: "
         "certificate has expired."},
        {"no secure connection", transport(CURLE_SSL_CONNECT_ERROR), "handshake failure",
         "No secure connection could be made with games.example.org:8443: handshake failure."},
        {"down to http",
         Error(TransferFailure::Downgrade, QStringLiteral("down"), QStringLiteral("Inet")), "",
         "The server redirected from https to plain http, which is refused."},
        {"a library failure of its own", transport(CURLE_OUT_OF_MEMORY), "Out of memory",
         "The transfer from games.example.org:8443 failed: Out of memory."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The attempt is built by hand, so causeOf is tested without running any transfer.
        SourceAttempt a;
        a.url = url;
        a.failure = DownloadFailure::Transfer;
        a.error = c.error;
        a.reply.libraryMessage = c.libraryMessage;
        // Only the connect case gets an OS error. The cause then says "no route to host", where
        // the real refused connection in the first test says "connection refused".
        if (c.error.detail() == CURLE_COULDNT_CONNECT) a.reply.osErrno = EHOSTUNREACH;
        EXPECT_EQ(causeOf(a), c.cause);
    }
    // An attempt that stored its file has no cause.
    SourceAttempt stored;
    stored.status = TransferStatus::Stored;
    EXPECT_EQ(causeOf(stored), QString());
}

// What a player can do depends on what was fetched: a typed address may be wrong, while the
// update's address comes from the server, whose administrator alone can mend what is missing
// there. A failure that may pass (a busy server, a cut, a time-out once connected) gets nothing.
TEST(TransferOutcome, AdviceFollowsWhatWasFetched) {
    // connected defaults to true. The time-out case passes false to tell a connection never made
    // from silence after connecting.
    const auto failed = [](Error error, bool connected = true) {
        SourceAttempt a;
        a.url = QStringLiteral("http://games.example.org/halo/connect.ini");
        a.failure = DownloadFailure::Transfer;
        a.error = std::move(error);
        a.reply.connected = connected;
        return a;
    };
    const auto status = [&](int code) {
        return failed(Error(TransferFailure::RefusedStatus, QStringLiteral("status"),
                            QStringLiteral("Inet"), code));
    };
    const auto transport = [&](CURLcode code, bool connected = true) {
        return failed(Error(TransferFailure::Transport, QStringLiteral("library"),
                            QStringLiteral("Inet"), code),
                      connected);
    };
    const auto kind = [&](TransferFailure k) {
        return failed(Error(k, QStringLiteral("failure"), QStringLiteral("Inet")));
    };
    // Each case expects an advice for a fetch of the settings and one for a fetch of the update. A
    // typed address gets "check", and a missing file on the server gets "tell".
    const QString check = QStringLiteral("Check the address you typed.");
    const QString tell = QStringLiteral("Tell the server's administrator (Email Admin).");
    struct Case {
        const char* name;
        SourceAttempt attempt;
        QString settings;  // the advice when the settings were fetched
        QString update;    // when the update was
    };
    const Case cases[] = {
        {"404", status(404), check, tell},
        {"410", status(410), check, tell},
        {"403", status(403), "", tell},
        {"429: later", status(429), "", ""},
        {"503: later", status(503), "", ""},
        {"nothing answers", transport(CURLE_COULDNT_CONNECT), check, ""},
        {"no connection within the time-out", transport(CURLE_OPERATION_TIMEDOUT, false), check,
         ""},
        {"silent once connected", transport(CURLE_OPERATION_TIMEDOUT), "", ""},
        {"the name is not found: the cause says it", transport(CURLE_COULDNT_RESOLVE_HOST), "", ""},
        {"not HTTP", transport(CURLE_WEIRD_SERVER_REPLY), check, ""},
        {"a cut", transport(CURLE_PARTIAL_FILE), "", ""},
        {"a web page", kind(TransferFailure::WebPage), check, tell},
        {"a certificate", kind(TransferFailure::Certificate), "", tell},
        {"a trickle", kind(TransferFailure::TooSlow), "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(adviceOn(c.attempt, Fetched::Settings), c.settings);
        EXPECT_EQ(adviceOn(c.attempt, Fetched::Update), c.update);
        // A plain file fetch never gets any advice, whatever the failure.
        EXPECT_EQ(adviceOn(c.attempt, Fetched::File), QString());
    }
    SourceAttempt stored;
    stored.status = TransferStatus::Stored;
    // A stored attempt gets no advice.
    EXPECT_EQ(adviceOn(stored, Fetched::Settings), QString());
    SourceAttempt other;
    other.failure = DownloadFailure::OtherBytes;
    // Bytes that differ from the announcement get no advice, even for the update.
    EXPECT_EQ(adviceOn(other, Fetched::Update), QString());
}

}  // namespace
}  // namespace zandrel::test
