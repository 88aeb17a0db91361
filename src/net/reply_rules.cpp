/*
 * Reads a reply's header lines into ReplyHeaders, then sorts the reply by status and headers into
 * a whole file, the asked part, a not-modified answer or a refusal. refusal further checks the
 * lengths and encoding of a body that would be stored, and markupAt with webPageError catches an
 * HTML page sent in place of the file. Each status line clears what earlier lines noted, so only
 * the last response's headers count.
 */
#include "net/reply_rules.h"

#include "net/transfer_failure.h"

#include <QList>
#include <QString>

namespace zandrel::net {
namespace {

const QString kSource = QStringLiteral("Inet");

bool startsWithNoCase(QByteArrayView text, QByteArrayView prefix) {
    // The size check comes first because first() needs at least prefix.size() bytes.
    return text.size() >= prefix.size() &&
           text.first(prefix.size()).compare(prefix, Qt::CaseInsensitive) == 0;
}

// The value of a "Name: value" line when it is that header's, else nothing.
std::optional<QByteArray> headerValue(QByteArrayView line, QByteArrayView name) {
    // The byte after the name must be ':', so a longer header that merely begins with the name is
    // not taken. The value is trimmed, which also drops the line's CR LF.
    if (!startsWithNoCase(line, name) || line.size() <= name.size() || line[name.size()] != ':')
        return std::nullopt;
    return line.sliced(name.size() + 1).toByteArray().trimmed();
}

// Digits that fit a 64-bit count, the same in every Content-Length line. The transfer library
// drops one past 2^63 - 1 and reads to the close, which would take whatever arrives as the whole
// file.
bool isPossibleLength(const QByteArray& value, const QByteArray& earlier) {
    // Digits only, so a sign or inner space fails; toLongLong then rejects a value past 2^63 - 1.
    // A repeated line passes only when its text equals the earlier one: "5" then "5" passes, "5"
    // then "6" fails.
    bool ok = !value.isEmpty();
    for (const char c : value) ok = ok && c >= '0' && c <= '9';
    if (ok) value.toLongLong(&ok);
    return ok && (earlier.isEmpty() || earlier == value);
}

bool isHtmlType(QByteArrayView contentType) {
    // Parameters and case are dropped: "Text/HTML; charset=utf-8" becomes "text/html".
    const QByteArray type = contentType.toByteArray().split(';').first().trimmed().toLower();
    return type == "text/html" || type == "application/xhtml+xml";
}

bool isAskedPart(long status, const ReplyHeaders& headers, std::int64_t askedFrom) {
    const std::optional<ContentRange>& r = headers.range;
    // Asked from 1000, "bytes 1000-4999/5000" passes; "1000-1999/5000" (not to the end) and an
    // unknown total "*" (total -1) fail.
    return status == 206 && askedFrom >= 0 && r && r->start == askedFrom && r->total > 0 &&
           r->end == r->total - 1;
}

Error impossibleLength(const QByteArray& length) {
    return Error(TransferFailure::ImpossibleLength,
                 QStringLiteral("The server announced a length of \"%1\" bytes, which no reply "
                                "can have")
                     .arg(QString::fromLatin1(length)),
                 kSource);
}

// A part's Content-Length must be its range's length: the body is read by the one, and the
// bytes are placed by the other.
bool partLengthDisagrees(const ReplyHeaders& headers, ReplyBody body) {
    // Only an AskedPart gets here with the range read, and isAskedPart has required it to be
    // present. An absent Content-Length is not checked.
    return body == ReplyBody::AskedPart && !headers.contentLength.isEmpty() &&
           headers.contentLength.toLongLong() != headers.range->length();
}

}  // namespace

std::optional<ContentRange> parseContentRange(QByteArrayView value) {
    // "bytes " is six bytes long, hence sliced(6).
    if (!startsWithNoCase(value, "bytes ")) return std::nullopt;
    const QByteArray range = value.sliced(6).toByteArray().trimmed();
    const qsizetype dash = range.indexOf('-'), slash = range.indexOf('/');
    if (dash <= 0 || slash <= dash) return std::nullopt;
    bool startOk = false, endOk = false, totalOk = false;
    ContentRange r;
    r.start = range.first(dash).toLongLong(&startOk);
    r.end = range.mid(dash + 1, slash - dash - 1).toLongLong(&endOk);
    const QByteArray total = range.mid(slash + 1);
    r.total = total == "*" ? -1 : total.toLongLong(&totalOk);
    // "bytes 0-99/100" passes; "bytes 0-100/100" fails, its end reaching the total.
    if (!startOk || !endOk || r.start < 0 || r.end < r.start || (total != "*" && !totalOk) ||
        (r.total >= 0 && r.end >= r.total))
        return std::nullopt;
    return r;
}

bool isStatusLine(QByteArrayView line) {
    return startsWithNoCase(line, "HTTP/");
}

bool isHeaderEnd(QByteArrayView line) {
    return line == "\r\n" || line == "\n";
}

void ReplyHeaders::note(QByteArrayView line) {
    // Clearing here keeps an earlier response's headers, such as a redirect's, from mixing into
    // the final one.
    if (isStatusLine(line)) {
        *this = ReplyHeaders{};
    } else if (const auto length = headerValue(line, "content-length")) {
        // lengthImpossible stays set once set, and the check runs against the previous value
        // before it is overwritten.
        lengthImpossible = lengthImpossible || !isPossibleLength(*length, contentLength);
        contentLength = *length;
    } else if (const auto type = headerValue(line, "content-type")) {
        contentType = *type;
    } else if (const auto tag = headerValue(line, "etag")) {
        etag = *tag;
    } else if (const auto date = headerValue(line, "last-modified")) {
        lastModified = *date;
    } else if (const auto ranges = headerValue(line, "accept-ranges")) {
        // Any other value, such as "none", clears it.
        acceptRanges = ranges->compare("bytes", Qt::CaseInsensitive) == 0;
    } else if (const auto part = headerValue(line, "content-range")) {
        // An unreadable Content-Range leaves range empty, which later makes isAskedPart fail.
        range = parseContentRange(*part);
    } else if (const auto coding = headerValue(line, "content-encoding")) {
        contentEncoding = *coding;
    }
}

bool isPartOf(const ReplyHeaders& headers, QByteArrayView ifRange, std::int64_t wholeLength) {
    // With the whole length known, a missing range or another total fails before any validator is
    // compared.
    if (wholeLength >= 0 && (!headers.range || headers.range->total != wholeLength)) return false;
    if (ifRange.isEmpty()) return true;
    if (ifRange.startsWith("W/")) return false;  // a weak tag never matches strongly
    // An entity tag is quoted; anything else is a date.
    const QByteArray& validator = ifRange.startsWith('"') ? headers.etag : headers.lastModified;
    // Compared byte for byte, so a date written differently from the Last-Modified text does not
    // match.
    return validator == ifRange;
}

bool isWholeStatus(long status) {
    return status == 200 || status == 203;
}

ReplyBody replyBody(long status, const ReplyHeaders& headers, std::int64_t askedFrom,
                    bool conditional) {
    // 304 counts only for a conditional request; every other status, including an unasked 206, is
    // refused.
    if (isWholeStatus(status)) return ReplyBody::Whole;
    if (isAskedPart(status, headers, askedFrom)) return ReplyBody::AskedPart;
    if (status == 304 && conditional) return ReplyBody::NotModified;
    return ReplyBody::Refused;
}

std::optional<Error> refusal(const ReplyHeaders& headers, ReplyBody body) {
    // Only a body that would be stored is checked, the length faults before the encoding.
    if (body != ReplyBody::Whole && body != ReplyBody::AskedPart) return std::nullopt;
    if (headers.lengthImpossible) return impossibleLength(headers.contentLength);
    if (partLengthDisagrees(headers, body))
        return Error(TransferFailure::ImpossibleLength,
                     QStringLiteral("The server announced %1 bytes for the %2 bytes %3-%4")
                         .arg(QString::fromLatin1(headers.contentLength))
                         .arg(headers.range->length())
                         .arg(headers.range->start)
                         .arg(headers.range->end),
                     kSource);
    if (isUnaskedEncoding(headers.contentEncoding))
        return Error(TransferFailure::UnaskedEncoding,
                     QStringLiteral("The server sent the file with \"Content-Encoding: %1\", "
                                    "which was not asked for")
                         .arg(QString::fromLatin1(headers.contentEncoding)),
                     kSource);
    return std::nullopt;
}

bool isUnaskedEncoding(QByteArrayView encoding) {
    const QByteArray coding = encoding.toByteArray().trimmed();
    // Trimmed and case-blind: " Identity " passes, "gzip" is unasked.
    return !coding.isEmpty() && coding.compare("identity", Qt::CaseInsensitive) != 0;
}

Markup markupAt(QByteArrayView contentType, QByteArrayView chunk, bool bodyStart) {
    if (!isHtmlType(contentType)) return Markup::NotPage;
    // A UTF-8 byte order mark is skipped only at the body's start.
    qsizetype at = bodyStart && chunk.startsWith("\xEF\xBB\xBF") ? 3 : 0;
    while (at < chunk.size() && QByteArrayView(" \t\r\n").contains(chunk[at])) ++at;
    // An empty or all-whitespace chunk cannot decide; a later chunk, with bodyStart false, has to.
    if (at == chunk.size()) return Markup::Undecided;
    // Only a '<' as the first byte that is not blank marks a page, so other bytes labelled
    // text/html still pass.
    return chunk[at] == '<' ? Markup::Page : Markup::NotPage;
}

Error webPageError(QByteArrayView contentType) {
    return Error(TransferFailure::WebPage,
                 QStringLiteral("The server sent a web page (%1) instead of the file")
                     .arg(QString::fromLatin1(contentType)),
                 kSource);
}

}  // namespace zandrel::net
