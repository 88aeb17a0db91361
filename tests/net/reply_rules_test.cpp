// The rules a reply is held to before its body is taken as the file: its status, its range, its
// length, its coding and its type, on what the headers said.
#include "net/reply_rules.h"
#include "net/transfer_failure.h"

#include <gtest/gtest.h>

#include <optional>

namespace zandrel::net {
namespace {

// Each line is noted with its CRLF, one at a time, in the form a header callback delivers it.
ReplyHeaders headersOf(std::initializer_list<const char*> lines) {
    ReplyHeaders h;
    for (const char* line : lines) h.note(QByteArray(line) + "\r\n");
    return h;
}

TEST(ReplyRules, ContentRange) {
    struct Case {
        const char* name;
        const char* value;
        std::optional<ContentRange> range;
    };
    // The end is the index of the last byte, so with a total of 20 it may be at most 19. A "*"
    // total is kept as -1, a leading minus makes the start unreadable, and the unit is matched in
    // any case with surrounding spaces ignored.
    const Case cases[] = {
        {"a part", "bytes 5-19/20", ContentRange{5, 19, 20}},
        {"the whole as a part", "bytes 0-19/20", ContentRange{0, 19, 20}},
        {"an unknown total", "bytes 5-19/*", ContentRange{5, 19, -1}},
        {"the unit in capitals, spaces around", "BYTES  5-19/20 ", ContentRange{5, 19, 20}},
        {"an end past the total", "bytes 5-20/20", std::nullopt},
        {"an end before the start", "bytes 9-5/20", std::nullopt},
        {"no start", "bytes -19/20", std::nullopt},
        {"no total", "bytes 5-19", std::nullopt},
        {"an unsatisfied range", "bytes */20", std::nullopt},
        {"words", "bytes five-19/20", std::nullopt},
        {"a negative start", "bytes -5-19/20", std::nullopt},
        {"another unit", "items 5-19/20", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<ContentRange> r = parseContentRange(c.value);
        // ASSERT stops the row before an empty optional's fields would be read.
        ASSERT_EQ(r.has_value(), c.range.has_value());
        if (!r) continue;
        EXPECT_EQ(r->start, c.range->start);
        EXPECT_EQ(r->end, c.range->end);
        EXPECT_EQ(r->total, c.range->total);
    }
}

// Which body is taken: the whole of a 200 or 203, the part asked for, nothing of a 304 to a
// conditional request, and nothing of anything else.
TEST(ReplyRules, WhichBodyIsTaken) {
    const ReplyHeaders asked =
        headersOf({"HTTP/1.1 206 Partial Content", "Content-Range: bytes 5-19/20"});
    const ReplyHeaders noRange = headersOf({"HTTP/1.1 206 Partial Content"});
    const ReplyHeaders toTheMiddle =
        headersOf({"HTTP/1.1 206 Partial Content", "Content-Range: bytes 5-9/20"});
    const ReplyHeaders unknownTotal =
        headersOf({"HTTP/1.1 206 Partial Content", "Content-Range: bytes 5-19/*"});
    // A reply with no headers noted; the status is passed separately.
    const ReplyHeaders none;
    struct Case {
        const char* name;
        long status;
        // A reference to the header sets above, which outlive the array.
        const ReplyHeaders& headers;
        // -1 means no range was asked for; otherwise it is the first byte requested.
        std::int64_t askedFrom;
        bool conditional;
        ReplyBody body;
    };
    // A 206 is taken only when its Content-Range starts at askedFrom, runs to the last byte and
    // has a known total. For a range of 5-9 of 20, the end 9 is short of 19, so it is refused. A
    // 200 answering a range request is the whole file again.
    const Case cases[] = {
        {"200", 200, none, -1, false, ReplyBody::Whole},
        {"203", 203, none, -1, false, ReplyBody::Whole},
        {"200 to a range request: the whole again", 200, none, 5, false, ReplyBody::Whole},
        {"the part asked", 206, asked, 5, false, ReplyBody::AskedPart},
        {"a part from another start", 206, asked, 4, false, ReplyBody::Refused},
        {"a part not asked for", 206, asked, -1, false, ReplyBody::Refused},
        {"a part without its range", 206, noRange, 5, false, ReplyBody::Refused},
        {"a part short of the end", 206, toTheMiddle, 5, false, ReplyBody::Refused},
        {"a part of unknown total", 206, unknownTotal, 5, false, ReplyBody::Refused},
        {"304 to a conditional request", 304, none, -1, true, ReplyBody::NotModified},
        {"304 to a plain request", 304, none, -1, false, ReplyBody::Refused},
        {"204", 204, none, -1, false, ReplyBody::Refused},
        {"205", 205, none, -1, false, ReplyBody::Refused},
        {"202", 202, none, -1, false, ReplyBody::Refused},
        {"404", 404, none, -1, true, ReplyBody::Refused},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(replyBody(c.status, c.headers, c.askedFrom, c.conditional), c.body);
    }
}

// A part continues the bytes held only when it is of the version and length they came from: the
// validator If-Range named, compared strongly, and the whole reply's length.
TEST(ReplyRules, APartIsOfTheVersionAskedWith) {
    // The range 5-19/20 gives a whole length of 20, which each row compares against wholeLength.
    const char* range = "Content-Range: bytes 5-19/20";
    const QByteArray date = "Tue, 01 Dec 2026 10:00:00 GMT";
    struct Case {
        const char* name;
        ReplyHeaders part;
        QByteArray ifRange;
        std::int64_t wholeLength;
        bool of;
    };
    // A weak ETag never matches, even when If-Range itself is weak. A date in If-Range is compared
    // with Last-Modified and an ETag with ETag; neither stands in for the other. With nothing
    // asked (empty ifRange, -1), any part matches.
    const Case cases[] = {
        {"the same ETag and total", headersOf({range, "ETag: \"v1\""}), "\"v1\"", 20, true},
        {"another ETag", headersOf({range, "ETag: \"v2\""}), "\"v1\"", 20, false},
        {"the ETag weak", headersOf({range, "ETag: W/\"v1\""}), "\"v1\"", 20, false},
        {"a weak ETag asked with", headersOf({range, "ETag: W/\"v1\""}), "W/\"v1\"", 20, false},
        {"no ETag", headersOf({range, "Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT"}), "\"v1\"",
         20, false},
        {"the same ETag, another total",
         headersOf({"Content-Range: bytes 5-24/25", "ETag: \"v1\""}), "\"v1\"", 20, false},
        {"the same date", headersOf({range, "Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT"}), date,
         20, true},
        {"another date", headersOf({range, "Last-Modified: Wed, 02 Dec 2026 10:00:00 GMT"}), date,
         20, false},
        {"no date", headersOf({range, "ETag: \"v1\""}), date, 20, false},
        {"no range to tell the total", headersOf({"ETag: \"v1\""}), "\"v1\"", 20, false},
        {"nothing asked with", headersOf({range}), "", -1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isPartOf(c.part, c.ifRange, c.wholeLength), c.of);
    }
}

// What makes a reply whose body would be taken impossible to take as the file.
TEST(ReplyRules, RefusedReplies) {
    const char* part = "Content-Range: bytes 5-19/20";
    struct Case {
        const char* name;
        ReplyHeaders headers;
        ReplyBody body;
        std::optional<TransferFailure> refused;
    };
    // 9223372036854775807 is the largest signed 64-bit value; one more is refused. A length must
    // be bare digits, and repeated lengths pass only when they agree. A 5-19 part is 19 - 5 + 1 =
    // 15 bytes, so a length of 10 or 16 is refused.
    const Case cases[] = {
        {"a plain reply", headersOf({"HTTP/1.1 200 OK", "Content-Length: 15"}), ReplyBody::Whole,
         std::nullopt},
        {"the largest length",
         headersOf({"HTTP/1.1 200 OK", "Content-Length: 9223372036854775807"}), ReplyBody::Whole,
         std::nullopt},
        {"a length past 63 bits",
         headersOf({"HTTP/1.1 200 OK", "Content-Length: 9223372036854775808"}), ReplyBody::Whole,
         TransferFailure::ImpossibleLength},
        {"a negative length", headersOf({"HTTP/1.1 200 OK", "Content-Length: -1"}),
         ReplyBody::Whole, TransferFailure::ImpossibleLength},
        {"a length with a sign", headersOf({"HTTP/1.1 200 OK", "Content-Length: +15"}),
         ReplyBody::Whole, TransferFailure::ImpossibleLength},
        {"an empty length", headersOf({"HTTP/1.1 200 OK", "Content-Length:"}), ReplyBody::Whole,
         TransferFailure::ImpossibleLength},
        {"two lengths", headersOf({"HTTP/1.1 200 OK", "Content-Length: 15", "Content-Length: 16"}),
         ReplyBody::Whole, TransferFailure::ImpossibleLength},
        {"the same length twice",
         headersOf({"HTTP/1.1 200 OK", "Content-Length: 15", "Content-Length: 15"}),
         ReplyBody::Whole, std::nullopt},
        {"gzip", headersOf({"HTTP/1.1 200 OK", "Content-Encoding: gzip"}), ReplyBody::Whole,
         TransferFailure::UnaskedEncoding},
        {"identity", headersOf({"HTTP/1.1 200 OK", "Content-Encoding: Identity"}), ReplyBody::Whole,
         std::nullopt},
        {"a part as long as its range", headersOf({"HTTP/1.1 206 x", part, "Content-Length: 15"}),
         ReplyBody::AskedPart, std::nullopt},
        {"a part without a length", headersOf({"HTTP/1.1 206 x", part}), ReplyBody::AskedPart,
         std::nullopt},
        {"a part shorter than its range", headersOf({"HTTP/1.1 206 x", part, "Content-Length: 10"}),
         ReplyBody::AskedPart, TransferFailure::ImpossibleLength},
        {"a part longer than its range", headersOf({"HTTP/1.1 206 x", part, "Content-Length: 16"}),
         ReplyBody::AskedPart, TransferFailure::ImpossibleLength},
        {"a refused status is not weighed",
         headersOf({"HTTP/1.1 404 Not Found", "Content-Encoding: gzip"}), ReplyBody::Refused,
         std::nullopt},
        {"a redirect's headers do not carry over",
         headersOf({"HTTP/1.1 302 Found", "Content-Encoding: gzip", "Content-Length: x",
                    "HTTP/1.1 200 OK", "Content-Length: 15"}),
         ReplyBody::Whole, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Error> e = refusal(c.headers, c.body);
        // The refusal's text is printed when a row that should pass is refused.
        ASSERT_EQ(e.has_value(), c.refused.has_value()) << (e ? e->what() : "");
        if (e) {
            // kind<TransferFailure>() is compared as an optional with the expected failure.
            EXPECT_EQ(e->kind<TransferFailure>(), c.refused) << e->what();
        }
    }
}

TEST(ReplyRules, UnaskedEncodings) {
    // Only identity, in any case and with spaces around it, or no coding at all, counts as asked.
    // A list that also names another coding is unasked.
    EXPECT_FALSE(isUnaskedEncoding(""));
    EXPECT_FALSE(isUnaskedEncoding("identity"));
    EXPECT_FALSE(isUnaskedEncoding(" IDENTITY "));
    EXPECT_TRUE(isUnaskedEncoding("gzip"));
    EXPECT_TRUE(isUnaskedEncoding("br"));
    EXPECT_TRUE(isUnaskedEncoding("identity, gzip"));
}

TEST(ReplyRules, WebPageSentForAFile) {
    struct Case {
        const char* name;
        const char* type;
        QByteArray chunk;
        bool bodyStart;
        Markup markup;
    };
    // A page is recognised only when the type is an html or xhtml one, matched in any case. At the
    // body start, a byte order mark and blanks are skipped before looking for markup. Blanks alone
    // leave it Undecided until more bytes arrive. Mid-body, a byte order mark is just content.
    const Case cases[] = {
        {"a page", "text/html", "<!DOCTYPE html>", true, Markup::Page},
        {"xhtml with a charset", "application/xhtml+xml; charset=utf-8", "<html>", true,
         Markup::Page},
        {"type in capitals", "TEXT/HTML", "<html>", true, Markup::Page},
        {"after a byte order mark and blanks", "text/html", "\xEF\xBB\xBF \r\n\t<html>", true,
         Markup::Page},
        {"a byte order mark only counts at the start", "text/html", "\xEF\xBB\xBF<html>", false,
         Markup::NotPage},
        {"all blanks so far", "text/html", " \r\n", true, Markup::Undecided},
        {"a settings file sent as html", "text/html", "[Main]\r\n", true, Markup::NotPage},
        {"markup of another type", "text/plain", "<Main>", true, Markup::NotPage},
        {"no type", "", "<html>", true, Markup::NotPage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(markupAt(c.type, c.chunk, c.bodyStart), c.markup);
    }
}

TEST(ReplyRules, HeadersAsNoted) {
    const ReplyHeaders h =
        headersOf({"HTTP/1.1 200 OK", "ETag: \"v1\"",
                   "Last-Modified: Tue, 03 Jun 2025 10:15:00 GMT", "accept-ranges: Bytes",
                   "Content-Type: text/plain", "Content-Encoding: identity", "Content-Lengthy: 7"});
    // Header names are matched in any case, and the quotes of the ETag are kept as part of its
    // value.
    EXPECT_EQ(h.etag, "\"v1\"");
    EXPECT_EQ(h.lastModified, "Tue, 03 Jun 2025 10:15:00 GMT");
    // Accept-Ranges counts only when it names bytes, in any case; none does not.
    EXPECT_TRUE(h.acceptRanges);
    EXPECT_EQ(h.contentType, "text/plain");
    EXPECT_EQ(h.contentEncoding, "identity");
    EXPECT_TRUE(h.contentLength.isEmpty());  // another header's name is not this one's
    EXPECT_FALSE(headersOf({"HTTP/1.1 200 OK", "Accept-Ranges: none"}).acceptRanges);
    EXPECT_TRUE(isHeaderEnd("\r\n"));
    // The status line is recognised in lower case, including an interim 100 Continue.
    EXPECT_TRUE(isStatusLine("http/1.1 100 Continue\r\n"));
}

}  // namespace
}  // namespace zandrel::net
