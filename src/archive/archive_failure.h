#pragma once

#include "base/error.h"

#include <QString>

#include <cstdint>
#include <string>

namespace zandrel::files {
class FileError;
}

namespace zandrel::archive {

// Why an unpacking failed, when the operating system did not say (those errors carry errno):
// the kind carried by the Error that UnRar and the header pass throw (error.kind<
// ArchiveFailure>()). A new kind is one line here and its number in shownNumber.
enum class ArchiveFailure {
    NotAnArchive,  // missing data, damaged, not RAR
    Refused,       // an entry that may not be written
    Limit,         // too many entries or bytes
    Busy,          // called again from a progress handler
    Cancelled,     // the caller asked to stop
    FolderInUse,   // another process of ours is writing the destination
};

// The number a message box shows for an unpacking failure: 3100x, a range of its own (the
// transfer's kinds show 3000x).
constexpr std::int32_t shownNumber(ArchiveFailure kind, std::int32_t) {
    switch (kind) {
        case ArchiveFailure::NotAnArchive:
            return 31001;
        case ArchiveFailure::Refused:
            return 31002;
        case ArchiveFailure::Limit:
            return 31003;
        case ArchiveFailure::Busy:
            return 31004;
        case ArchiveFailure::Cancelled:
            return 31005;
        case ArchiveFailure::FolderInUse:
            return 31006;
    }
    return 31001;
}

// An unpacking failure of the given kind, and the same thrown.
Error failure(ArchiveFailure kind, const QString& description);
[[noreturn]] void fail(ArchiveFailure kind, const QString& description);
// The text of a cancelled extraction.
QString cancelledText();
// An errno value as our error (Error::fromErrno): what failed, with the system's reason.
Error errnoError(int err, const QString& what);
[[noreturn]] void failErrno(int err, const QString& what);
// A failure of the file layer as our error (Error::fromFileError): in its own words, or with
// `what`, in ours.
Error fileFailure(const files::FileError& e, const QString& what = QString());
// A name from an archive or the disk (UTF-8 as far as it is) as text for a message.
QString text(const std::string& s);

}  // namespace zandrel::archive
