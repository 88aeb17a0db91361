#pragma once

#include "base/error.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <optional>

// What a reply may be for its body to be taken as the file asked for: its status, its range, its
// length, its coding and its type. Plain rules on what the headers said, without a connection;
// the transfer component applies them as the reply arrives, and the checker reads the same ones.
namespace zandrel::net {

// "Content-Range: bytes N-M/T": the part's first and last byte and the whole resource's length,
// -1 when the reply gives it as "*".
struct ContentRange {
    std::int64_t start = -1;
    std::int64_t end = -1;
    std::int64_t total = -1;

    std::int64_t length() const { return end - start + 1; }
};

// A Content-Range value; nothing for anything but "bytes N-M/T" or "bytes N-M/*" with
// N <= M < T.
std::optional<ContentRange> parseContentRange(QByteArrayView value);

// What a reply's header block says, as far as the rules weigh it. A status line starts it afresh
// (each redirect and each 1xx reply has a block of its own).
struct ReplyHeaders {
    QByteArray etag;          // as sent, empty when not sent
    QByteArray lastModified;  // as sent, empty when not sent
    bool acceptRanges = false;
    std::optional<ContentRange> range;
    QByteArray contentEncoding;
    QByteArray contentType;
    QByteArray contentLength;       // the first Content-Length line's value
    bool lengthImpossible = false;  // a Content-Length no reply can have

    // Takes one header line as received, line end included.
    void note(QByteArrayView line);
};

// True for a status line ("HTTP/..."), which begins a new header block.
bool isStatusLine(QByteArrayView line);
// True for the empty line that ends a header block.
bool isHeaderEnd(QByteArrayView line);

// How a reply's body is taken.
enum class ReplyBody {
    Whole,        // a 200 or 203: the resource itself
    AskedPart,    // a 206 from the byte a range request asked for to the resource's known end
    NotModified,  // a 304 answering a conditional request: nothing to take, the copy held stands
    Refused,      // any other status: its body is not the resource (204, 205, an unasked part...)
};

// askedFrom: the start of the range asked for, -1 when the whole resource was; conditional:
// If-None-Match or If-Modified-Since went with the request.
ReplyBody replyBody(long status, const ReplyHeaders& headers, std::int64_t askedFrom,
                    bool conditional);

// Whether an asked part is of the version the range was asked with: it names ifRange as its ETag
// (an entity tag, compared strongly) or as its Last-Modified (a date), and its Content-Range total
// is wholeLength when that is known (>= 0). A part that does not say is not of it; with neither
// given, any part is.
bool isPartOf(const ReplyHeaders& headers, QByteArrayView ifRange, std::int64_t wholeLength);

// True when the status's body is the whole resource: 200 and 203.
bool isWholeStatus(long status);

// Why a reply whose body would be taken (Whole or AskedPart) cannot be the file: a length no
// reply can have, a part whose length disagrees with its range, a coding we never asked for.
// Nothing when it can be.
std::optional<Error> refusal(const ReplyHeaders& headers, ReplyBody body);

// We send no Accept-Encoding: a body in any coding but "identity" is not the file's own bytes.
bool isUnaskedEncoding(QByteArrayView encoding);

// Whether a body is a web page (a captive portal, an error page sent with a 200) instead of the
// file: an HTML type and a body whose first byte past white space (and a byte order mark) is
// markup. Undecided while all the body seen is white space.
enum class Markup { Undecided, Page, NotPage };
Markup markupAt(QByteArrayView contentType, QByteArrayView chunk, bool bodyStart);

// The failure for a web page sent as the file.
Error webPageError(QByteArrayView contentType);

}  // namespace zandrel::net
