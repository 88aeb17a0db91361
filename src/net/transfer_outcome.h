#pragma once

#include "base/error.h"
#include "net/inet.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// What a download came to, as one value: the download routines return it, the windows show
// their boxes from it, and the checker reports it.
namespace zandrel::net {

// What a server's settings announce about its update; either may be absent.
struct AnnouncedUpdate {
    QByteArray sha256;       // its SHA-256, 32 bytes; empty when not announced
    std::int64_t size = -1;  // its size in bytes; -1 when not announced
};

// What a source gave instead of the announced update.
struct OtherBytes {
    std::int64_t size = -1;  // what arrived; with tooLong, the bound it went past
    QByteArray sha256;       // empty when the transfer was ended before its end
    bool tooLong = false;
};

enum class TransferStatus {
    Stored,     // the whole body is in the file's place
    Confirmed,  // a 304 answered our conditional request: the file in place is the server's
    Cancelled,  // the player's own choice: nothing to report
    Failed,     // see DownloadFailure
};

enum class DownloadFailure {
    None,
    Busy,        // the component was running a request of its own: nothing asked, nothing touched
    NoFileName,  // the address names no file to store
    Transfer,    // the server or the way to it: error's TransferFailure kind says which
    OtherBytes,  // the source gave other bytes than announced
    Storing,     // what arrived could not be stored here: a failure of the file layer
};

// What fetching one address came to.
struct SourceAttempt {
    int source = 0;  // 0: the server's own address; N: mirror N
    QString url;     // as asked for
    TransferStatus status = TransferStatus::Failed;
    DownloadFailure failure = DownloadFailure::None;
    std::optional<Error> error;  // the failure as raised, with Transfer and Storing
    OtherBytes arrived;          // with OtherBytes: what came instead
    FetchInfo reply;         // its last request: HTTP status, final address, validators, body bytes
    bool resumed = false;    // the file was completed from the part an earlier try left
    std::int64_t bytes = 0;  // the file's size, when Stored or Confirmed
    QString cause;           // one line a player can read; empty unless Failed

    bool succeeded() const {
        return status == TransferStatus::Stored || status == TransferStatus::Confirmed;
    }
};

// A download's outcome: the source that decided it (the one that gave the file, or the last one
// tried) and, in order, what every source tried did. Before any source is tried (a busy
// component, an address without a file name) tried is empty.
struct TransferOutcome : SourceAttempt {
    std::vector<SourceAttempt> tried;
};

// The one line that tells a player why the attempt failed: what the server answered, that
// nothing answers at an address, that a name is not found, that a certificate is not trusted,
// that the transfer timed out, was cut or brought a web page or other bytes than announced.
// Empty for one that did not fail.
QString causeOf(const SourceAttempt& attempt, const AnnouncedUpdate& announced = {});

// What a fetch was for: what a player can do about its failure depends on it.
enum class Fetched {
    File,      // a file of no particular use: nothing to advise
    Settings,  // the settings file at the address the player typed
    Update,    // the update the server's settings announce, from the server or its mirrors
};

// What the player can do about the failure, one sentence: check the address typed, or tell the
// server's administrator. Empty where there is nothing to do but try again later, and for an
// attempt that did not fail.
QString adviceOn(const SourceAttempt& attempt, Fetched what);

// The reason phrase of an HTTP status ("Not Found"); empty for one without a common phrase.
QString reasonPhrase(long status);

}  // namespace zandrel::net
