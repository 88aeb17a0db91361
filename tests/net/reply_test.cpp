// What counts as a stored reply: only a complete 200 or 203, its header block ended and its body
// as long as the headers said. Replies written byte for byte by a raw server, including ones that
// no proper server would send.
#include "base/error.h"
#include "boxes/recording_boxes.h"
#include "folders/folder_helpers.h"
#include "net/download_file.h"
#include "raw_reply_server.h"

#include <QTemporaryDir>

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <optional>

namespace zandrel::test {

using namespace zandrel::net;

namespace {

const QByteArray kOld = "[Main]\r\nhtml=http://old.example/\r\n";

struct Case {
    const char* name;
    QByteArray reply;
    bool stored;
    QByteArray body = {};  // what is stored, when it is
};

class ReplyTest : public ::testing::TestWithParam<Case> {};

TEST_P(ReplyTest, OnlyACompleteWholeFileIsStored) {
    const Case& c = GetParam();
    RawReplyServer server(c.reply);
    QTemporaryDir folder;
    writeFile(folder.filePath("connect.ini"), kOld);
    Inet inet;
    inet.setStallTimeoutMs(2000);
    inet.setRetryPolicy({5, 10});  // a cut is tried again: quickly here
    RecordingBoxes boxes;
    const bool stored = DownloadFile(inet, server.url("/connect.ini"), folder.path(), boxes);
    EXPECT_EQ(stored, c.stored);
    EXPECT_EQ(boxes.boxes.size(), c.stored ? 0u : 1u);
    EXPECT_EQ(readFile(folder.filePath("connect.ini")), c.stored ? c.body : kOld);
    EXPECT_EQ(folderEntries(folder.path()), QStringList{"connect.ini"});
}

const QByteArray kBody = "[Main]\r\nppf=1\r\n";  // 15 bytes

INSTANTIATE_TEST_SUITE_P(
    Replies, ReplyTest,
    ::testing::Values(
        Case{"StatusLineThenClose", "HTTP/1.1 200 OK\r\n", false},
        Case{"StatusLineWithoutItsEnd", "HTTP/1.1 200 OK", false},
        Case{"PartOfAHeader", "HTTP/1.1 200 OK\r\nContent-Type: text/pl", false},
        Case{"HeadersWithoutTheBlankLine", "HTTP/1.1 200 OK\r\nContent-Length: 15\r\n", false},
        Case{"BodyShorterThanAnnounced", "HTTP/1.1 200 OK\r\nContent-Length: 40\r\n\r\n" + kBody,
             false},
        Case{"ChunkedWithoutTheLastChunk",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nf\r\n" + kBody + "\r\n", false},
        Case{"NoContent204", "HTTP/1.1 204 No Content\r\n\r\n", false},
        Case{"ResetContent205", "HTTP/1.1 205 Reset Content\r\nContent-Length: 0\r\n\r\n", false},
        Case{"PartialContent206",
             "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-14/900\r\n"
             "Content-Length: 15\r\n\r\n" +
                 kBody,
             false},
        Case{"NotModifiedUnasked", "HTTP/1.1 304 Not Modified\r\n\r\n", false},
        Case{"Accepted202", "HTTP/1.1 202 Accepted\r\nContent-Length: 15\r\n\r\n" + kBody, false},
        Case{"Ok200", "HTTP/1.1 200 OK\r\nContent-Length: 15\r\n\r\n" + kBody, true, kBody},
        Case{"NonAuthoritative203",
             "HTTP/1.1 203 Non-Authoritative Information\r\nContent-Length: 15\r\n\r\n" + kBody,
             true, kBody},
        Case{"ChunkedComplete",
             "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nf\r\n" + kBody + "\r\n0\r\n\r\n",
             true, kBody},
        // Without a length or chunks the body ends where the connection does, as HTTP says.
        Case{"BodyToTheClose", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + kBody, true, kBody},
        Case{"EmptyOk", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", true, ""},
        // A length no reply can have, then a body and the close: not the whole file.
        Case{"LengthPast63Bits",
             "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\n" + kBody, false},
        Case{"LengthJustUnder63Bits",
             "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775807\r\n\r\n" + kBody, false},
        Case{"TwoLengths",
             "HTTP/1.1 200 OK\r\nContent-Length: 15\r\nContent-Length: 16\r\n\r\n" + kBody, false},
        // We ask for no coding: bytes in one are not the file's own.
        Case{"UnaskedGzip",
             "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 15\r\n\r\n" + kBody,
             false},
        Case{"UnaskedDeflate",
             "HTTP/1.1 200 OK\r\nContent-Encoding: deflate\r\nConnection: close\r\n\r\n" + kBody,
             false},
        Case{"IdentityIsNoCoding",
             "HTTP/1.1 200 OK\r\nContent-Encoding: identity\r\nContent-Length: 15\r\n\r\n" + kBody,
             true, kBody},
        // A captive portal or an error page sent with a 200 is not the settings file.
        Case{"WebPage",
             "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: 36\r\n"
             "\r\n<!DOCTYPE html><title>Log in</title>",
             false},
        Case{"WebPageAfterABomAndSpace",
             "HTTP/1.1 200 OK\r\nContent-Type: TEXT/HTML\r\nConnection: close\r\n\r\n"
             "\xEF\xBB\xBF \r\n<html><body>Welcome to the hotel network</body></html>",
             false},
        // The type alone does not make a page: a settings file served with the wrong type is
        // still the settings file.
        Case{"SettingsSentAsHtml",
             "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 15\r\n\r\n" + kBody,
             true, kBody},
        Case{"MarkupOfAnotherType",
             "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 6\r\n\r\n<Main>", true,
             "<Main>"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ReplyError, CutHeadersAreNamedAsSuch) {
    RawReplyServer server("HTTP/1.1 200 OK\r\nContent-Length: 15\r\n");
    Inet inet;
    const FetchInfo got = inet.fetch(server.url("/connect.ini"), [](QByteArrayView) {});
    ASSERT_TRUE(got.failure);
    EXPECT_TRUE(got.failure->is(TransferFailure::IncompleteReply)) << got.failure->what();
    EXPECT_FALSE(got.complete());
}

// A reply refused for what it is says so, and nothing of its body reaches the caller.
TEST(ReplyError, RepliesThatCannotBeTheFileAreNamed) {
    struct Refused {
        const char* name;
        QByteArray reply;
        TransferFailure kind;
        QString said;
    };
    const Refused cases[] = {
        {"a length past 63 bits",
         "HTTP/1.1 200 OK\r\nContent-Length: 9223372036854775808\r\n\r\n" + QByteArray(103, 'x'),
         TransferFailure::ImpossibleLength, "9223372036854775808"},
        {"gzip", "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 15\r\n\r\n" + kBody,
         TransferFailure::UnaskedEncoding, "gzip"},
        {"a web page",
         "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 13\r\n\r\n<html></html>",
         TransferFailure::WebPage, "text/html"},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.name);
        RawReplyServer server(c.reply);
        Inet inet;
        std::int64_t reached = 0;
        const FetchInfo got = inet.fetch(server.url("/connect.ini"),
                                         [&](QByteArrayView chunk) { reached += chunk.size(); });
        ASSERT_TRUE(got.failure);
        EXPECT_TRUE(got.failure->is(c.kind)) << got.failure->what();
        EXPECT_TRUE(got.failure->description().contains(c.said)) << got.failure->what();
        EXPECT_EQ(reached, 0);
        EXPECT_FALSE(got.complete());
    }
}

// A 206 is taken only when it is the part asked for: from the byte asked to the end of a
// resource of known length, as long as its range says. The asked part is bytes 5 to 19 of 20.
TEST(ReplyError, APartIsTakenOnlyWhenItIsThePartAsked) {
    const QByteArray resource = "0123456789abcdefghij";
    const QByteArray part = resource.mid(5);
    const auto partReply = [&](const QByteArray& range, const QByteArray& length,
                               const QByteArray& body) {
        QByteArray reply = "HTTP/1.1 206 Partial Content\r\nConnection: close\r\n";
        if (!range.isNull()) reply += "Content-Range: " + range + "\r\n";
        if (!length.isNull()) reply += "Content-Length: " + length + "\r\n";
        return reply + "\r\n" + body;
    };
    struct Case {
        const char* name;
        QByteArray reply;
        std::int64_t askedFrom;
        std::optional<TransferFailure> kind;  // nothing: taken
        std::int32_t detail = 0;
    };
    const Case cases[] = {
        {"the part asked", partReply("bytes 5-19/20", "15", part), 5, std::nullopt},
        {"another start", partReply("bytes 4-19/20", "16", resource.mid(4)), 5,
         TransferFailure::RefusedStatus, 206},
        {"another end", partReply("bytes 5-18/20", "14", part.chopped(1)), 5,
         TransferFailure::RefusedStatus, 206},
        {"no Content-Range", partReply(QByteArray(), "15", part), 5, TransferFailure::RefusedStatus,
         206},
        {"a garbled Content-Range", partReply("bytes five-19/20", "15", part), 5,
         TransferFailure::RefusedStatus, 206},
        {"a total of *", partReply("bytes 5-19/*", "15", part), 5, TransferFailure::RefusedStatus,
         206},
        {"an end past the total", partReply("bytes 5-20/20", "16", part + "k"), 5,
         TransferFailure::RefusedStatus, 206},
        {"no range was asked", partReply("bytes 5-19/20", "15", part), -1,
         TransferFailure::RefusedStatus, 206},
        {"a length other than the range's", partReply("bytes 5-19/20", "10", part.first(10)), 5,
         TransferFailure::ImpossibleLength},
        {"cut before the range's end, without a length",
         partReply("bytes 5-19/20", QByteArray(), part.first(10)), 5, TransferFailure::Transport,
         CURLE_PARTIAL_FILE},
        {"longer than its range, without a length",
         partReply("bytes 5-19/20", QByteArray(), part + "klmno"), 5,
         TransferFailure::ImpossibleLength},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RawReplyServer server(c.reply);
        Inet inet;
        FetchConditions ask;
        ask.from = c.askedFrom;
        QByteArray reached;
        const FetchInfo got = inet.fetch(
            server.url("/zandrel.rar"), [&](QByteArrayView chunk) { reached += chunk; }, ask);
        if (!c.kind) {
            ASSERT_FALSE(got.failure) << got.failure->what();
            EXPECT_EQ(reached, part);
            EXPECT_EQ(got.offset, 5);
            EXPECT_EQ(got.totalLength, 20);
            continue;
        }
        ASSERT_TRUE(got.failure);
        EXPECT_EQ(got.failure->kind<TransferFailure>(), c.kind) << got.failure->what();
        if (c.detail != 0) {
            EXPECT_EQ(got.failure->detail(), c.detail) << got.failure->what();
        }
        // Nothing past the range ever reaches the caller; a refused part, nothing at all.
        EXPECT_LE(reached.size(), part.size());
        if (c.kind == TransferFailure::RefusedStatus) {
            EXPECT_TRUE(reached.isEmpty());
        }
    }
}

}  // namespace
}  // namespace zandrel::test
