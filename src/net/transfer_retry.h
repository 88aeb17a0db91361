#pragma once

#include "net/inet.h"

#include <QByteArrayView>
#include <QString>

#include <cstdint>

namespace zandrel::net {

// Where a download's body goes: our temporary file, which a try appends to or starts over.
class PartSink {
public:
    virtual ~PartSink() = default;
    virtual std::int64_t size() const = 0;  // bytes held
    virtual void restart() = 0;             // drops what is held
    virtual void append(QByteArrayView chunk) = 0;
    // Before a reply's first chunk: the whole resource's length as that reply announces it (-1
    // when it does not). Throwing here ends the transfer before any of its body is taken.
    virtual void announced(std::int64_t resourceLength) { (void)resourceLength; }
};

// Fetches url into part with inet, trying again after a break (failure_class.h) when bytes had
// arrived, up to inet.retryPolicy().retries times with a pause that doubles each time; the
// stage's retry number tells the window. When the server said Accept-Ranges: bytes and gave a
// validator (a strong ETag, else Last-Modified), a try continues from the bytes held with Range
// and If-Range; a whole reply instead (the file changed, or the server ignores ranges) starts
// the part over. A try that brings no new byte ends the retries. conditions go with the first
// try only. Returns the last try's account, its failure included; its offset is where the body
// it brought began, so an offset above 0 says the part held an earlier try's bytes. What the
// part throws goes on to the caller.
FetchInfo fetchWithRetries(Inet& inet, const QString& url, PartSink& part,
                           const FetchConditions& conditions);

}  // namespace zandrel::net
