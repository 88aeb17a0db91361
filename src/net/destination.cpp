/*
 * Receives a download into a temporary file beside its destination and checks it against the
 * announced size and SHA-256. The constructor refuses a folder or a file it may not write, and
 * takes conditional-request values from the fetch record of the file already held. It starts a
 * hash only when a digest is announced. append counts, hashes and gathers chunks into larger
 * writes, opening the temporary file on first use. restart empties it for a new attempt. commit
 * flushes, keeps the old file's permissions, writes the fetch record and then commits the file.
 */
#include "net/destination.h"

#include "base/error.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zandrel::net {
namespace {

const QString kSource = QStringLiteral("DownloadFile");

// The SHA-256 of what the open file descriptor holds, read from its start.
QByteArray sha256Of(int fd, const std::string& path) {
    Sha256 hash;
    std::vector<char> buffer(256 * 1024);
    // pread uses an explicit offset, so the descriptor's position is untouched; on EINTR the same
    // offset is read again.
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) files::fail(errno, "cannot read", path);
        if (n == 0) break;
        hash.addData(QByteArrayView(buffer.data(), n));
        at += n;
    }
    return hash.result();
}

// A negative announced size or an empty digest leaves that part unchecked.
bool isAnnounced(const AnnouncedUpdate& announced, std::int64_t size, const QByteArray& sha256) {
    return (announced.size < 0 || size == announced.size) &&
           (announced.sha256.isEmpty() || sha256 == announced.sha256);
}

std::int64_t now() {
    return QDateTime::currentSecsSinceEpoch();
}

// What to ask with when the file at path came from url and is unchanged since.
FetchConditions heldConditions(const QString& path, const QString& url) {
    FetchConditions conditions;
    if (url.isEmpty()) return conditions;
    if (const std::optional<FetchRecord> held = readFetchRecord(path, url)) {
        conditions.etag = held->etag;
        conditions.lastModified = usableLastModified(held->lastModified, now());
    }
    return conditions;
}

// The size and SHA-256 of the file at path as it stands; size -1 when it cannot be opened.
OtherBytes heldFile(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    OtherBytes file;
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened keeps size -1 and an empty digest, which an announced size then
    // rejects.
    if (fd < 0) return file;
    const auto closer = qScopeGuard([fd] { ::close(fd); });
    struct stat st {};
    if (::fstat(fd, &st) == 0) file.size = st.st_size;
    file.sha256 = sha256Of(fd, native.toStdString());
    return file;
}

}  // namespace

Destination::Destination(const QString& path, const QString& heldFrom,
                         const AnnouncedUpdate& announced)
    : path_(path),
      native_(QFile::encodeName(path)),
      expected_(announced),
      conditions_(heldConditions(path, heldFrom)) {
    const QFileInfo dest(path);
    if (dest.isDir() || (dest.exists() && !dest.isWritable()))
        throw Error::fromErrnoDescribed(EACCES, QStringLiteral("Cannot replace %1").arg(path),
                                        kSource);
    if (!announced.sha256.isEmpty()) hash_.emplace();
}

void Destination::announced(std::int64_t resourceLength) {
    // A resource longer than the announced size is refused before any byte arrives.
    if (expected_.size >= 0 && resourceLength > expected_.size)
        throw OtherBytesArrived{{expected_.size, {}, true}};
}

// Over https the body comes one TLS record (16 KiB) at a time: gathered into larger writes, it
// costs the disk side a sixteenth of the system calls.
void Destination::append(QByteArrayView chunk) {
    // The check comes before anything is hashed or written, so held_ never passes the announced
    // size.
    if (expected_.size >= 0 && held_ + chunk.size() > expected_.size)
        throw OtherBytesArrived{{expected_.size, {}, true}};
    open();
    if (hash_) hash_->addData(chunk);
    held_ += chunk.size();
    // Pending bytes are written first so the file keeps the order of the chunks. A chunk of at
    // least kWriteSize then skips the buffer copy.
    if (pending_.size() + static_cast<std::size_t>(chunk.size()) > kWriteSize) flush();
    if (static_cast<std::size_t>(chunk.size()) >= kWriteSize) {
        files::writeAll(file_->fd(), chunk.data(), static_cast<std::size_t>(chunk.size()),
                        file_->tempPath());
        return;
    }
    pending_.insert(pending_.end(), chunk.begin(), chunk.end());
}

void Destination::restart() {
    pending_.clear();
    if (hash_) hash_->reset();
    // Without a file or held bytes there is nothing on disk to empty.
    if (!file_ || held_ == 0) return;
    if (::ftruncate(file_->fd(), 0) != 0 || ::lseek(file_->fd(), 0, SEEK_SET) != 0)
        files::fail(errno, "cannot empty", file_->tempPath());
    held_ = 0;
}

bool Destination::matches() const {
    return isAnnounced(expected_, held_, sha256());
}

std::int64_t Destination::confirmHeld() const {
    const OtherBytes held = heldFile(path_);
    if (!isAnnounced(expected_, held.size, held.sha256)) throw OtherBytesArrived{held};
    return held.size;
}

void Destination::commit(const QString& url, const FetchInfo& reply) {
    open();
    flush();
    const FetchRecord record{url, reply.etag, usableLastModified(reply.lastModified, now()), held_};
    struct stat old {};
    // A replaced file keeps its permission bits; a new one gets 0644.
    const mode_t mode = ::stat(native_.constData(), &old) == 0 ? (old.st_mode & 07777) : 0644;
    if (::fchmod(file_->fd(), mode) != 0)
        files::fail(errno, "cannot set the permissions of", file_->tempPath());
    writeFetchRecord(file_->fd(), record);
    file_->commit();
}

void Destination::open() {
    if (!file_) file_.emplace(native_.toStdString(), files::Sync::No);
}

void Destination::flush() {
    files::writeAll(file_->fd(), pending_.data(), pending_.size(), file_->tempPath());
    pending_.clear();
}

}  // namespace zandrel::net
