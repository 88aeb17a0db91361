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

// What a source gave instead of the announced update, thrown out of the part (and so out of the
// transfer) as soon as it shows.
struct OtherBytesArrived {
    OtherBytes arrived;
};

// The destination's replacement: a temporary file of ours beside it (the file layer's), renamed
// over it only once the whole body is in it and dropped without a trace otherwise. It is made on
// the first byte (or at the end, for an empty body), so a reply that stores nothing leaves the
// folder alone. It is not synced to disk before the rename: a download can be fetched again.
// It holds the bytes of a cut transfer between tries, and only it: the destination never does.
// Held to an announced update, it hashes the bytes as they come and refuses any past its size.
class PartFile : public PartSink {
public:
    // Throws Error when the destination cannot be replaced (a folder, a read-only file).
    PartFile(const QString& path, const AnnouncedUpdate& announced);

    void announced(std::int64_t resourceLength) override;
    void append(QByteArrayView chunk) override;
    std::int64_t size() const override { return held_; }
    void restart() override;

    // Of the bytes held, taken as they came; empty when no hash was announced.
    QByteArray sha256() const { return hash_ ? hash_->result() : QByteArray(); }
    // Whether the bytes held are the announced update (anything, when nothing was announced).
    bool matches() const;

    // Puts the file in the destination's place, with the permissions of the file it replaces
    // (readable by all for a new one), carrying what the server said about it.
    void commit(const FetchRecord& record);

private:
    static constexpr std::size_t kWriteSize = 256 * 1024;

    void open();
    void flush();

    QByteArray native_;
    AnnouncedUpdate expected_;
    std::optional<Sha256> hash_;
    std::optional<files::ReplaceFile> file_;
    std::vector<char> pending_;
    std::int64_t held_ = 0;
};

// The size and SHA-256 of the file at path as it stands (a 304 confirmed it); size -1 when it
// cannot be opened.
OtherBytes heldFile(const QString& path);

// Whether size and sha256 are the announced update's.
bool isAnnounced(const AnnouncedUpdate& announced, std::int64_t size, const QByteArray& sha256);

}  // namespace zandrel::net
