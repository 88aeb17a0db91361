// One small update against loopback servers that fail on the way: what ends in the folder, what
// each server was asked and sent, what the box names. fetchUpdate is the routine the download
// windows use; without a hash it fetches the server's own address only.
#include "boxes/recording_boxes.h"
#include "fault_server.h"
#include "folders/folder_helpers.h"
#include "net/download_file.h"

#include <QCryptographicHash>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

namespace zandrel::test {

using namespace zandrel::net;

namespace {

const QByteArray kFile = randomBytes(256 * 1024);
// Another version of the update: the same size, every byte different.
const QByteArray kOther = [] {
    QByteArray other = kFile;
    for (char& c : other) c = static_cast<char>(c ^ 0x5a);
    return other;
}();
constexpr std::int64_t kHalf = 128 * 1024;
const QByteArray kDate = "Tue, 01 Dec 2026 10:00:00 GMT";
const QByteArray kOld = "the update an earlier run stored";
const QByteArray kFileSha256 = QCryptographicHash::hash(kFile, QCryptographicHash::Sha256);
const QByteArray kOtherSha256 = QCryptographicHash::hash(kOther, QCryptographicHash::Sha256);
QString shortHex(const QByteArray& sha256) {
    return QString::fromLatin1(sha256.toHex().left(12));
}

FaultReply whole(const QByteArray& body = kFile, const QByteArray& etag = "\"v1\"") {
    FaultReply r;
    r.body = body;
    r.etag = etag;
    return r;
}
FaultReply cut(FaultReply r) {
    r.cutAt = kHalf;
    return r;
}
// Answers a range request with a 206 whose Content-Range is not the part asked for.
FaultReply strayPart(FaultReply r, QByteArray contentRange) {
    r.contentRange = std::move(contentRange);
    return r;
}
FaultReply noRanges(FaultReply r) {
    r.ranges = false;
    return r;
}
FaultReply withValidators(QByteArray etag, QByteArray lastModified) {
    FaultReply r = whole(kFile, std::move(etag));
    r.lastModified = std::move(lastModified);
    return r;
}
// One server per script, the server's own address first, then its mirrors; their update's
// addresses.
QStringList startSources(const QList<QList<FaultReply>>& scripts,
                         std::vector<std::unique_ptr<FaultServer>>& servers) {
    QStringList urls;
    for (const QList<FaultReply>& script : scripts) {
        servers.push_back(std::make_unique<FaultServer>(script));
        urls.append(servers.back()->url(QStringLiteral("/update/zandrel.rar")));
    }
    return urls;
}
// The body ends with the connection: nothing tells its length beforehand.
FaultReply lengthless(FaultReply r) {
    r.contentLength = QByteArray();
    return r;
}
FaultReply encoded(FaultReply r) {
    r.headers.append(std::pair<QByteArray, QByteArray>("Content-Encoding", "gzip"));
    return r;
}
FaultReply impossibleLength(FaultReply r) {
    r.contentLength = "9223372036854775808";
    return r;
}
FaultReply webPage() {
    FaultReply r = whole("<!DOCTYPE html><html><body>Log in first</body></html>");
    r.contentType = "text/html";
    return r;
}
FaultReply status(int code) {
    FaultReply r;
    r.status = code;
    return r;
}
FaultReply silent() {
    FaultReply r = whole();
    r.silentMs = 5000;
    return r;
}
FaultReply trickle() {
    FaultReply r = whole();
    r.pieceSize = 256;  // about 5 KB/s, under the test's floor of 16 KiB/s
    r.pauseMs = 50;
    return r;
}

struct Case {
    const char* name;
    QList<QList<FaultReply>> sources;  // the server's own address, then its mirrors
    bool hashed;                       // the settings give kFile's SHA-256
    QByteArray stored;                 // what ends in the folder; empty: nothing, one box
    QList<int> requests;               // asked of each source
    QList<QByteArray> ranges;          // the Range headers the first source got, in order
    double maxCost = 0;                // bytes all servers sent / the file's size; 0: any
    std::int64_t size = -1;            // the settings give this UpdateSize
    QStringList box = {};              // what the box names, besides the failure
};

TEST(TransferFaults, CutsTricklesSilenceAndMirrors) {
    const QByteArray rangeFromHalf = "bytes=" + QByteArray::number(kHalf) + "-";
    const Case cases[] = {
        {"cut at half, the server takes ranges: the rest only",
         {{cut(whole()), whole()}},
         false,
         kFile,
         {2},
         {"", rangeFromHalf},
         1.1},
        {"cut at half, no ranges: from the start",
         {{noRanges(cut(whole())), noRanges(whole())}},
         false,
         kFile,
         {2},
         {"", ""},
         1.6},
        {"the range answered with a 200: the part is dropped, the whole taken",
         {{cut(whole()), noRanges(whole())}},
         false,
         kFile,
         {2},
         {"", rangeFromHalf},
         1.6},
        {"a 206 from another start than asked: the part is dropped, the whole taken",
         {{cut(whole()), strayPart(whole(), "bytes 0-262143/262144"), whole()}},
         false,
         kFile,
         {3},
         {"", rangeFromHalf, ""},
         2.1},
        {"a 206 to another end than asked: the part is dropped, the whole taken",
         {{cut(whole()), strayPart(whole(), "bytes 131072-262142/262144"), whole()}},
         false,
         kFile,
         {3},
         {"", rangeFromHalf, ""},
         2.1},
        {"a 206 without a Content-Range: the part is dropped, the whole taken",
         {{cut(whole()), strayPart(whole(), ""), whole()}},
         false,
         kFile,
         {3},
         {"", rangeFromHalf, ""},
         2.1},
        {"a 206 of unknown total: the part is dropped, the whole taken",
         {{cut(whole()), strayPart(whole(), "bytes 131072-262143/*"), whole()}},
         false,
         kFile,
         {3},
         {"", rangeFromHalf, ""},
         2.1},
        {"the file changed between tries: If-Range gives the new one whole",
         {{cut(whole()), whole(kOther, "\"v2\"")}},
         false,
         kOther,
         {2},
         {"", rangeFromHalf},
         1.6},
        {"Last-Modified is the validator when there is no ETag",
         {{cut(withValidators("", kDate)), withValidators("", kDate)}},
         false,
         kFile,
         {2},
         {"", rangeFromHalf},
         1.1},
        {"a weak ETag alone cannot vouch for a part: from the start",
         {{cut(whole(kFile, "W/\"v1\"")), whole(kFile, "W/\"v1\"")}},
         false,
         kFile,
         {2},
         {"", ""},
         1.6},
        {"cut on every try: five more, then the box",
         {{noRanges(cut(whole()))}},
         false,
         {},
         {6},
         {"", "", "", "", "", ""},
         0},
        {"a trickle fails on the rate floor and is not tried again",
         {{trickle()}},
         false,
         {},
         {1},
         {""},
         0},
        {"a silent server fails on the stall time-out, not tried again",
         {{silent()}},
         false,
         {},
         {1},
         {""},
         0},
        {"mirrors after a 404, a silent one and other bytes",
         {{status(404)}, {silent()}, {whole(kOther)}, {whole()}},
         true,
         kFile,
         {1, 1, 1, 1},
         {""},
         0},
        {"a resume that gives other bytes is fetched whole once more",
         {{cut(whole()), whole(kOther), whole()}},
         true,
         kFile,
         {3},
         {"", rangeFromHalf, ""},
         0},
        {"without a hash the mirrors are not used",
         {{status(404)}, {whole()}},
         false,
         {},
         {1, 0},
         {""},
         0},
        {"every source fails",
         {{status(503)}, {whole(kOther)}, {trickle()}},
         true,
         {},
         {1, 1, 1},
         {""},
         0,
         -1,
         {"Expected: SHA-256 " + shortHex(kFileSha256),
          "262144 bytes, SHA-256 " + shortHex(kOtherSha256)}},
        {"a resumed transfer hashes the part it kept and the rest once: no second fetch",
         {{cut(whole()), whole()}},
         true,
         kFile,
         {2},
         {"", rangeFromHalf},
         1.1,
         kFile.size()},
        {"other bytes of the announced size: the box names both hashes",
         {{whole(kOther)}},
         true,
         {},
         {1},
         {""},
         0,
         kFile.size(),
         {"Expected: 262144 bytes, SHA-256 " + shortHex(kFileSha256),
          "262144 bytes, SHA-256 " + shortHex(kOtherSha256)}},
        {"a Content-Length above the size ends the reply before its body",
         {{whole()}},
         true,
         {},
         {1},
         {""},
         0,
         kHalf,
         {"Expected: 131072 bytes", "more than 131072 bytes"}},
        {"a stream without a length ends where it passes the size, without a hash too",
         {{lengthless(whole())}},
         false,
         {},
         {1},
         {""},
         0,
         kHalf,
         {"Expected: 131072 bytes", "more than 131072 bytes"}},
        {"fewer bytes than the size: refused, without a hash too",
         {{whole()}},
         false,
         {},
         {1},
         {""},
         0,
         kFile.size() + 1,
         {"Expected: 262145 bytes", "262144 bytes"}},
        {"replies that cannot be the file, then the update from a mirror",
         {{encoded(whole())}, {webPage()}, {impossibleLength(whole())}, {whole()}},
         true,
         kFile,
         {1, 1, 1, 1},
         {""},
         0},
        {"too long from the server, the update from a mirror",
         {{lengthless(whole(kFile + kOther))}, {whole()}},
         true,
         kFile,
         {1, 1},
         {""},
         0,
         kFile.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<FaultServer>> servers;
        const QStringList urls = startSources(c.sources, servers);
        QTemporaryDir dir;
        writeFile(dir.filePath("zandrel.rar"), kOld);
        RecordingBoxes boxes;
        Inet inet;
        inet.setStallTimeoutMs(300);
        inet.setMinimumRate(16 * 1024, 400);
        inet.setRetryPolicy({5, 10});
        const AnnouncedUpdate announced{c.hashed ? kFileSha256 : QByteArray(), c.size};

        const TransferOutcome got = fetchUpdate(inet, urls, announced, dir.path());
        showFailure(got, boxes, announced);
        const bool ok = got.succeeded();

        if (c.size >= 0) {
            EXPECT_LE(got.reply.bodyBytes, c.size);
        }
        // One account per source asked, the deciding one last.
        EXPECT_EQ(got.tried.size(),
                  static_cast<std::size_t>(std::count_if(c.requests.begin(), c.requests.end(),
                                                         [](int n) { return n > 0; })));
        EXPECT_EQ(got.source, static_cast<int>(got.tried.size()) - 1);
        if (c.stored.isEmpty()) {
            // Nothing replaced, nothing else left behind.
            EXPECT_FALSE(ok);
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(folderEntries(dir.path()), QStringList{"zandrel.rar"});
            EXPECT_EQ(readFile(dir.filePath("zandrel.rar")), kOld);
            for (const QString& named : c.box)
                EXPECT_TRUE(boxes.boxes[0].prompt.contains(named))
                    << named.toStdString() << " in " << boxes.boxes[0].prompt.toStdString();
        } else {
            EXPECT_TRUE(ok);
            EXPECT_TRUE(boxes.boxes.empty());
            EXPECT_EQ(folderEntries(dir.path()), QStringList{"zandrel.rar"});
            EXPECT_TRUE(readFile(dir.filePath("zandrel.rar")) == c.stored);
        }
        std::int64_t sent = 0;
        for (std::size_t i = 0; i < servers.size(); ++i) {
            EXPECT_EQ(servers[i]->requests(), c.requests[static_cast<qsizetype>(i)])
                << "source " << i;
            sent += servers[i]->bytesSent();
        }
        EXPECT_EQ(servers[0]->ranges(), c.ranges);
        const double cost = static_cast<double>(sent) / static_cast<double>(kFile.size());
        if (c.maxCost > 0) {
            EXPECT_LE(cost, c.maxCost);
        }
        std::cout << "[ cost     ] " << c.name << ": " << sent << " bytes sent for " << kFile.size()
                  << " (" << cost << "x)\n";
    }
}

// If-Range carries the validator the whole reply gave: the strong ETag, else Last-Modified, and
// nothing beside a weak ETag (the file is fetched whole); the outcome says whether the file was
// completed from the part.
TEST(TransferFaults, IfRangeNamesTheVersionThePartCameFrom) {
    struct Validators {
        const char* name;
        QByteArray etag, lastModified;
        QByteArray ifRange;  // sent with the second try; empty: no range asked
    };
    const Validators cases[] = {
        {"a strong ETag", "\"v7\"", kDate, "\"v7\""},
        {"Last-Modified without an ETag", "", kDate, kDate},
        {"a weak ETag beside Last-Modified: neither", "W/\"v7\"", kDate, ""},
    };
    for (const Validators& c : cases) {
        SCOPED_TRACE(c.name);
        FaultServer server(
            {cut(withValidators(c.etag, c.lastModified)), withValidators(c.etag, c.lastModified)});
        QTemporaryDir dir;
        Inet inet;
        inet.setRetryPolicy({5, 10});
        const TransferOutcome got = fetchFile(inet, server.url("/zandrel.rar"), dir.path());
        EXPECT_EQ(got.status, TransferStatus::Stored);
        EXPECT_EQ(readFile(dir.filePath("zandrel.rar")), kFile);
        EXPECT_EQ(got.resumed, !c.ifRange.isEmpty());  // the second try brought only the rest
        EXPECT_EQ(server.ifRanges(), (QList<QByteArray>{"", c.ifRange}));
    }
}

// A server that takes Range but ignores If-Range, with the file replaced between two tries: its
// 206 carries the new version's tail. Joined to the old head it would make a file that never was
// (and without a hash nothing else would notice), so only a part of the version and length the
// first reply gave is taken; any other is dropped and the file fetched whole at the next try. The
// settings file takes the same road as the update.
TEST(TransferFaults, AResumeNeverJoinsTwoVersions) {
    const QByteArray kLonger = kOther + randomBytes(50000);
    const QByteArray kDate2 = "Wed, 02 Dec 2026 10:00:00 GMT";
    const QByteArray rangeFromHalf = "bytes=" + QByteArray::number(kHalf) + "-";
    auto replaced = [](const QByteArray& body, QByteArray etag, QByteArray lastModified = {}) {
        FaultReply r = whole(body, std::move(etag));
        r.lastModified = std::move(lastModified);
        r.ignoresIfRange = true;
        return r;
    };
    struct Replaced {
        const char* name;
        QList<FaultReply> script;
        QByteArray stored;         // the new version, whole
        QList<QByteArray> ranges;  // the Range headers sent, in order
    };
    const Replaced cases[] = {
        {"a new ETag",
         {cut(whole(kFile, "\"v1\"")), replaced(kOther, "\"v2\"")},
         kOther,
         {"", rangeFromHalf, ""}},
        {"the same ETag but a new total",
         {cut(whole(kFile, "\"v1\"")), replaced(kLonger, "\"v1\"")},
         kLonger,
         {"", rangeFromHalf, ""}},
        {"a new Last-Modified, no ETag",
         {cut(withValidators("", kDate)), replaced(kOther, "", kDate2)},
         kOther,
         {"", rangeFromHalf, ""}},
        {"a part without the validator asked with",
         {cut(withValidators("", kDate)), replaced(kOther, "\"v2\"")},
         kOther,
         {"", rangeFromHalf, ""}},
        {"a weak ETag beside an unchanged Last-Modified: no range asked",
         {cut(withValidators("W/\"v1\"", kDate)), replaced(kOther, "W/\"v1\"", kDate)},
         kOther,
         {"", ""}},
        {"the same version from another start than asked",
         {cut(whole(kFile, "\"v1\"")),
          strayPart(replaced(kOther, "\"v1\""), "bytes 0-262143/262144"),
          replaced(kOther, "\"v1\"")},
         kOther,
         {"", rangeFromHalf, ""}},
    };
    for (const QString& name : {QStringLiteral("zandrel.rar"), QStringLiteral("connect.ini")}) {
        for (const Replaced& c : cases) {
            SCOPED_TRACE(name.toStdString() + ": " + c.name);
            FaultServer server(c.script);
            QTemporaryDir dir;
            writeFile(dir.filePath(name), kOld);
            Inet inet;
            inet.setRetryPolicy({5, 10});
            const QString url = server.url("/update/" + name);
            const TransferOutcome got = name.endsWith(QLatin1String(".ini"))
                                            ? fetchFile(inet, url, dir.path())
                                            : fetchUpdate(inet, {url}, {}, dir.path());
            EXPECT_EQ(got.status, TransferStatus::Stored);
            EXPECT_FALSE(got.resumed);
            EXPECT_TRUE(readFile(dir.filePath(name)) == c.stored);
            EXPECT_EQ(folderEntries(dir.path()), QStringList{name});
            EXPECT_EQ(server.ranges(), c.ranges);
        }
    }
}

// The minimum rate holds over one source as a whole, its tries and the pauses between them: a
// host that trickles and closes before each window ends costs one window, not one per try, and
// the next source starts with a window of its own. A try that fails before any byte (a refused
// connection, a host hanging up) is one of the tries, not the end of them.
TEST(TransferFaults, TheRateFloorHoldsOverASourceAsAWhole) {
    const QByteArray rangeFromHalf = "bytes=" + QByteArray::number(kHalf) + "-";
    // Every try from the start, closed after 9 pauses of 50 ms: before the 600 ms window ends.
    FaultReply trickleAndClose = noRanges(trickle());
    trickleAndClose.cutAt = 10 * 256;
    FaultReply hangUp = whole();
    hangUp.hangUp = true;
    auto refuse = [](int ms) {
        FaultReply r;
        r.refuseMs = ms;
        return r;
    };
    struct Pace {
        const char* name;
        QList<QList<FaultReply>> sources;
        QByteArray stored;                    // empty: nothing stored
        QList<int> maxRequests;               // asked of each source, at most
        QList<QByteArray> ranges = {};        // the Range headers the first source got, when told
        std::optional<bool> tooSlow = false;  // the first source failed on the floor; any
    };
    const Pace cases[] = {
        {"a host that trickles and closes: one window, not six tries",
         {{trickleAndClose}},
         {},
         {2},
         {},
         true},
        {"a mirror after a host that trickles and closes gets its own window",
         {{trickleAndClose}, {whole()}},
         kFile,
         {2, 1},
         {},
         true},
        {"refused connections between tries: the rest once the host is back",
         {{cut(whole()), refuse(150), whole()}},
         kFile,
         {2},
         {"", rangeFromHalf}},
        {"hang-ups before a byte: the rest once the host answers",
         {{cut(whole()), hangUp, hangUp, whole()}},
         kFile,
         {4},
         {"", rangeFromHalf, rangeFromHalf, rangeFromHalf}},
        {"a host that refuses every try after a cut: five more, then the box",
         {{cut(whole()), refuse(10000), whole()}},
         {},
         {1},
         {""},
         std::nullopt},
    };
    for (const Pace& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::unique_ptr<FaultServer>> servers;
        const QStringList urls = startSources(c.sources, servers);
        QTemporaryDir dir;
        Inet inet;
        inet.setStallTimeoutMs(2000);
        inet.setMinimumRate(16 * 1024, 600);
        inet.setRetryPolicy({5, 20});
        const TransferOutcome got = fetchUpdate(
            inet, urls, {c.sources.size() > 1 ? kFileSha256 : QByteArray(), -1}, dir.path());

        EXPECT_EQ(got.succeeded(), !c.stored.isEmpty());
        if (!c.stored.isEmpty()) {
            EXPECT_TRUE(readFile(dir.filePath("zandrel.rar")) == c.stored);
        }
        ASSERT_FALSE(got.tried.empty());
        const std::optional<Error>& first = got.tried.front().error;
        if (c.tooSlow) {
            EXPECT_EQ(first && first->is(TransferFailure::TooSlow), *c.tooSlow);
        }
        for (std::size_t i = 0; i < servers.size(); ++i) {
            EXPECT_GE(servers[i]->requests(), 1) << "source " << i;
            EXPECT_LE(servers[i]->requests(), c.maxRequests[static_cast<qsizetype>(i)])
                << "source " << i;
        }
        if (!c.ranges.isEmpty()) {
            EXPECT_EQ(servers[0]->ranges(), c.ranges);
        }
    }
}

}  // namespace
}  // namespace zandrel::test
