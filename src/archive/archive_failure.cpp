/*
 * Builds the Error values that unpacking reports, all tagged with one source text, from an
 * ArchiveFailure kind, an errno value or a file-layer FileError; each fail function throws what
 * its matching builder returns.
 */
#include "archive/archive_failure.h"

#include "base/files.h"

namespace zandrel::archive {

namespace {

const QString kSource = QStringLiteral("UnRar");

}  // namespace

Error failure(ArchiveFailure kind, const QString& description) {
    return Error(kind, description, kSource);
}

void fail(ArchiveFailure kind, const QString& description) {
    throw failure(kind, description);
}

QString cancelledText() {
    return QStringLiteral("The unpacking was cancelled: the map folder is as it was.");
}

Error errnoError(int err, const QString& what) {
    return Error::fromErrno(err, kSource, what);
}

void failErrno(int err, const QString& what) {
    throw errnoError(err, what);
}

Error fileFailure(const files::FileError& e, const QString& what) {
    return Error::fromFileError(e, kSource, what);
}

// Passing the size keeps any bytes after an embedded NUL in the text.
QString text(const std::string& s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

}  // namespace zandrel::archive
