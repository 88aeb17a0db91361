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

// Fetches url into part with inet, trying again after a break (failure_class.h) once bytes have
// arrived, up to inet.retryPolicy().retries times with a pause that doubles each time, whether or
// not the try before brought any; the stage's retry number tells the window. When the last whole
// reply said Accept-Ranges: bytes, gave a validator (a strong ETag, else Last-Modified, never
// beside a weak ETag) and its length, a try continues from the bytes held with Range and
// If-Range. Only a 206 from exactly there, of that version and that length, continues the part;
// a whole reply instead (the file changed, or the server ignores ranges) starts it over, and any
// other 206 (a server that ignores If-Range) drops it for a whole fetch at the next try.
// conditions go with the first try only. Returns the last try's account, its failure included;
// its offset is where the body it brought began, so an offset above 0 says the part held an
// earlier try's bytes. What the part throws goes on to the caller.
FetchInfo fetchWithRetries(Inet& inet, const QString& url, PartSink& part,
                           const FetchConditions& conditions);

}  // namespace zandrel::net
