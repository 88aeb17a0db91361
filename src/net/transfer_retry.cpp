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
// held, when a whole reply said the server can continue one and named its version.
class Resume {
public:
    void learn(const FetchInfo& got) {
        if (isWholeStatus(got.status))
            validator_ = got.acceptRanges ? rangeValidator(got) : QByteArray();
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
        return ask;
    }

private:
    // The validator If-Range may carry: a strong ETag (a weak one never matches there), else the
    // Last-Modified date as the server wrote it.
    static QByteArray rangeValidator(const FetchInfo& got) {
        if (!got.etag.isEmpty() && !got.etag.startsWith("W/")) return got.etag;
        return got.lastModifiedText;
    }

    QByteArray validator_;  // what If-Range sends; empty: the server cannot continue a part
};

// A break after bytes arrived, with tries left: worth another. A stray part counts as progress
// (the next try asks for the whole file), a try that brought nothing else does not.
bool worthAnotherTry(const Try& t, bool arrived, const Inet::Stage& stage, int retries) {
    const bool progress = t.bytes > 0 || isStrayPart(t.got);
    return classify(*t.got.failure).recovery == Recovery::RetrySame && arrived && progress &&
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
