#include "net/transfer_retry.h"

#include "net/failure_class.h"
#include "net/reply_rules.h"

namespace zandrel::net {
namespace {

// One try: its account and the body bytes it brought.
struct Try {
    FetchInfo got;
    std::int64_t bytes = 0;
};

Try tryOnce(Inet& inet, const QString& url, PartSink& part, const FetchConditions& ask) {
    Try t;
    t.got = inet.fetch(
        url,
        [&](QByteArrayView chunk) {
            if (t.bytes == 0) {
                // A whole reply to a range request: the resource again, from its start.
                if (inet.bodyOffset() == 0 && part.size() > 0) part.restart();
                part.announced(inet.resourceLength());
            }
            part.append(chunk);
            t.bytes += chunk.size();
        },
        ask);
    return t;
}

// A 206 that is not the part asked for: the part held cannot be continued there.
bool isStrayPart(const FetchInfo& got) {
    return got.failure && got.failure->is(TransferFailure::RefusedStatus) &&
           got.failure->detail() == 206;
}

// What the next try may ask for, learnt from the replies so far: the remainder of the part
// held, when the last whole reply said the server can continue one, named its version and told
// its length. The part must then be of that version and that length, or it is dropped.
class Resume {
public:
    void learn(const FetchInfo& got) {
        if (isWholeStatus(got.status)) {
            const bool resumable = got.acceptRanges && got.totalLength >= 0;
            validator_ = resumable ? rangeValidator(got) : QByteArray();
            length_ = got.totalLength;
        }
        if (isStrayPart(got)) validator_.clear();
    }

    FetchConditions next(PartSink& part) const {
        FetchConditions ask;
        if (validator_.isEmpty() || part.size() == 0) {
            part.restart();
            return ask;
        }
        ask.from = part.size();
        ask.ifRange = validator_;
        ask.wholeLength = length_;
        return ask;
    }

private:
    // The validator If-Range may carry: a strong ETag, else the Last-Modified date as the server
    // wrote it. A weak ETag never matches there, and it says the bytes may differ where the
    // version does not, so a date beside it vouches for nothing either.
    static QByteArray rangeValidator(const FetchInfo& got) {
        if (got.etag.isEmpty()) return got.lastModifiedText;
        return got.etag.startsWith("W/") ? QByteArray() : got.etag;
    }

    QByteArray validator_;      // what If-Range sends; empty: the server cannot continue a part
    std::int64_t length_ = -1;  // the whole resource's, as the last whole reply announced it
};

// A break with tries left, once some try brought body bytes: worth another, also when this one
// brought none (a refused connection, a reply cut in its headers, a part of another version).
// The minimum rate, kept over the source as a whole, ends a host that keeps failing slowly.
bool worthAnotherTry(const Try& t, bool arrived, const Inet::Stage& stage, int retries) {
    return classify(*t.got.failure).recovery == Recovery::RetrySame && arrived &&
           stage.retry < retries;
}

Inet::Stage firstStage(Inet& inet, const QString& url) {
    Inet::Stage stage = inet.currentStage();
    stage.retry = 0;
    stage.retries = inet.retryPolicy().retries;
    stage.url = url;
    inet.setStage(stage);
    return stage;
}

}  // namespace

FetchInfo fetchWithRetries(Inet& inet, const QString& url, PartSink& part,
                           const FetchConditions& conditions) {
    Inet::Stage stage = firstStage(inet, url);
    FetchConditions ask = conditions;
    Resume resume;
    bool arrived = false;  // some try brought body bytes
    for (int pauseMs = inet.retryPolicy().firstPauseMs;; pauseMs *= 2) {
        Try t = tryOnce(inet, url, part, ask);
        if (!t.got.failure) return t.got;
        resume.learn(t.got);
        arrived = arrived || t.bytes > 0;
        if (!worthAnotherTry(t, arrived, stage, stage.retries)) return t.got;
        ++stage.retry;
        inet.setStage(stage);
        if (std::optional<Error> stopped = inet.wait(pauseMs)) {
            t.got.failure = stopped;
            return t.got;
        }
        ask = resume.next(part);
    }
}

}  // namespace zandrel::net
