#pragma once

#include "base/files.h"
#include "base/sha256.h"
#include "net/fetch_record.h"
#include "net/transfer_outcome.h"
#include "net/transfer_retry.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace zandrel::net {

// What a source gave instead of the announced update, thrown out of the destination (and so out
// of the transfer) as soon as it shows.
struct OtherBytesArrived {
    OtherBytes arrived;
};

// The file a download goes to: the one in place, and its replacement.
//
// The file in place is asked about (conditions) only when it came from the address now fetched
// and is unchanged since (fetch_record.h); a 304 confirms it as it stands.
//
// Its replacement is a temporary file of ours beside it (the file layer's), renamed over it only
// once the whole body is in it and dropped without a trace otherwise. It is made on the first
// byte (or at the end, for an empty body), so a reply that stores nothing leaves the folder
// alone. It is not synced to disk before the rename: a download can be fetched again. It holds
// the bytes of a cut transfer between tries, and only it: the file in place never does. Held to
// an announced update, it hashes the bytes as they come and refuses any past its size.
class Destination : public PartSink {
public:
    // heldFrom: the address whose file in place may be asked about; empty: none. Throws Error
    // when the destination cannot be replaced (a folder, a read-only file).
    Destination(const QString& path, const QString& heldFrom, const AnnouncedUpdate& announced);

    // What to ask the server with about the file in place; nothing when it cannot be asked about.
    const FetchConditions& conditions() const { return conditions_; }
    // The file in place as a 304 confirmed it: its size. Throws OtherBytesArrived when it is not
    // the announced update.
    std::int64_t confirmHeld() const;

    void announced(std::int64_t resourceLength) override;
    void append(QByteArrayView chunk) override;
    std::int64_t size() const override { return held_; }
    void restart() override;

    // Of the bytes held, taken as they came; empty when no hash was announced.
    QByteArray sha256() const { return hash_ ? hash_->result() : QByteArray(); }
    // Whether the bytes held are the announced update (anything, when nothing was announced).
    bool matches() const;

    // Puts the replacement in the file's place, with the permissions of the file it replaces
    // (readable by all for a new one), carrying where it came from and what the server said
    // about it.
    void commit(const QString& url, const FetchInfo& reply);

private:
    static constexpr std::size_t kWriteSize = 256 * 1024;

    void open();
    void flush();

    QString path_;
    QByteArray native_;
    AnnouncedUpdate expected_;
    FetchConditions conditions_;
    std::optional<Sha256> hash_;
    std::optional<files::ReplaceFile> file_;
    std::vector<char> pending_;
    std::int64_t held_ = 0;
};

}  // namespace zandrel::net
