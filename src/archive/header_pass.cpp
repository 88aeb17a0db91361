#include "archive/header_pass.h"

#include "archive/archive_reader.h"
#include "archive/block_chain.h"
#include "archive/entry_name.h"
#include "base/error.h"
#include "base/files.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>
#include <optional>
#include <set>

namespace zandrel::archive {

namespace {

std::string fold(std::string_view s) {
    return QString::fromUtf8(s.data(), qsizetype(s.size())).toCaseFolded().toStdString();
}

std::string join(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "/" + name;
}

// The names already in the destination, read one folder at a time (each folder opened, read
// and closed again: no descriptor is held per folder), never through a symbolic link.
class ExistingNames {
public:
    struct Name {
        std::string name;
        enum Kind { File, Folder, Other } kind;
    };
    using Listing = std::map<std::string, std::vector<Name>>;  // folded name -> names

    explicit ExistingNames(int destFd) : destFd_(destFd) {}

    // The folder at `path` (exact spelling, "" the destination), or nullptr when not there.
    // A folder that is there but cannot be read sets `error`.
    const Listing* list(const std::string& path, std::optional<Problem>* error) {
        if (auto found = listings_.find(path); found != listings_.end()) return &found->second;
        if (destFd_ < 0) return nullptr;
        files::Fd fd = files::findFolderBelow(destFd_, path);
        DIR* dir = fd.get() >= 0 ? ::fdopendir(fd.get()) : nullptr;
        if (!dir) {
            if (errno != ENOENT)
                *error = errnoError(
                    errno, QStringLiteral("Cannot read the folder \"%1\"").arg(text(path)));
            return nullptr;
        }
        fd.release();  // the listing owns it now
        Listing& listing = listings_[path];
        while (dirent* d = ::readdir(dir)) read(dir, d, listing);
        ::closedir(dir);
        return &listing;
    }

private:
    static void read(DIR* dir, const dirent* d, Listing& listing) {
        const std::string name = d->d_name;
        if (name == "." || name == "..") return;
        unsigned char type = d->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return;
            type = S_ISDIR(st.st_mode)   ? DT_DIR
                   : S_ISREG(st.st_mode) ? DT_REG
                   : S_ISLNK(st.st_mode) ? DT_LNK
                                         : DT_FIFO;
        }
        const Name::Kind kind = type == DT_DIR                       ? Name::Folder
                                : (type == DT_REG || type == DT_LNK) ? Name::File
                                                                     : Name::Other;
        listing[fold(name)].push_back({name, kind});
    }

    int destFd_;
    std::map<std::string, Listing> listings_;
};

// What an entry may write: a plain file or folder, readable, of a known size; else why not.
std::optional<QString> kindProblem(const EntryHeader& h) {
    switch (h.kind) {
        case EntryHeader::Hardlink:
            return QStringLiteral("it is a hard link");
        case EntryHeader::Symlink:
            return QStringLiteral("it is a symbolic link");
        case EntryHeader::Other:
            return QStringLiteral("it is neither a file nor a folder");
        case EntryHeader::File:
        case EntryHeader::Folder:
            break;
    }
    if (h.encrypted) return QStringLiteral("it is encrypted");
    if (h.kind == EntryHeader::File && h.size < 0) return QStringLiteral("its size is unknown");
    return std::nullopt;
}

// A reason to refuse an entry, which add() words as such.
Error refusal(const QString& reason) {
    return failure(ArchiveFailure::Refused, reason);
}

// Collects the problems and the plan of one archive.
class Pass {
public:
    Pass(const PassRequest& request)
        : destination_(request.destination),
          existing_(request.destFd),
          stopAtFirst_(request.stopAtFirst) {}

    Inspection result;

    // False when the pass should end here.
    bool problem(ArchiveFailure kind, const QString& text) { return problem(failure(kind, text)); }
    bool problem(const Error& e) {
        result.problems.push_back(e);
        return !stopAtFirst_;
    }

    // Checks one entry and adds it to the plan. False when the pass should end.
    bool add(const EntryHeader& h) {
        if (const auto why = kindProblem(h)) return refuse(h.name, *why);
        std::string why;
        const std::optional<std::string> path = safeEntryPath(h.name, &why);
        if (!path) return refuse(h.name, text(why));
        PlannedEntry p;
        p.name = h.name;
        p.folder = h.kind == EntryHeader::Folder;
        p.size = p.folder ? 0 : h.size;
        if (const auto clash = resolve(*path, p))
            return clash->is(ArchiveFailure::Refused) ? refuse(h.name, clash->description())
                                                      : problem(*clash);
        return record(std::move(p));
    }

    void setLimits(std::int64_t maxEntries, std::int64_t maxBytes, const QString& limitText) {
        maxEntries_ = maxEntries;
        maxBytes_ = maxBytes;
        limitText_ = limitText;
    }

private:
    bool refuse(const std::string& name, const QString& reason) {
        return problem(
            ArchiveFailure::Refused,
            QStringLiteral("The archive entry \"%1\" was refused: %2.").arg(text(name), reason));
    }

    // Gives every element of `path` its spelling as written: an earlier entry's, else a name in
    // the destination that matches but for letter case, else its own. Names are compared as
    // the game sees them: letter case does not count. Two entries for one name would leave it
    // to the order of the archive which one the game gets; a name used both as a file and as a
    // folder cannot be written at all.
    std::optional<Problem> resolve(const std::string& path, PlannedEntry& p) {
        const std::vector<std::string_view> elements = files::elementsOf(path);
        std::string folded, actual;
        for (std::size_t i = 0; i < elements.size(); ++i) {
            const bool wantFolder = i + 1 < elements.size() || p.folder;
            if (i) folded += '/';
            folded += fold(elements[i]);
            if (auto clash = resolveElement(folded, std::string(elements[i]), wantFolder, actual,
                                            p.replaces))
                return clash;
        }
        p.path = actual;
        return std::nullopt;
    }

    // One element below `actual` (the path so far as written), which it extends.
    std::optional<Problem> resolveElement(const std::string& folded, std::string spelling,
                                          bool wantFolder, std::string& actual, bool& replaces) {
        if (auto f = files_.find(folded); f != files_.end())
            return refusal(
                wantFolder
                    ? QStringLiteral("\"%1\" is also a file in the archive").arg(text(f->second))
                    : QStringLiteral("the archive holds it twice"));
        if (auto f = folders_.find(folded); f != folders_.end()) {
            if (!wantFolder) return refusal(QStringLiteral("it is also a folder in the archive"));
            actual = f->second;  // settled by an earlier entry
            return std::nullopt;
        }
        const std::string parent = actual;
        if (auto clash = matchExisting(parent, wantFolder, spelling, replaces)) return clash;
        actual = join(parent, spelling);
        if (wantFolder && !existingFolder_) newFolders_.insert(actual);
        (wantFolder ? folders_ : files_)[folded] = actual;
        return std::nullopt;
    }

    // Looks `name` up in the destination's folder `parent` (spelled as on disk), letter case
    // not counting: an existing name gives `name` its spelling. A name of the wrong kind (a
    // file where a folder goes, a folder or a special file where a file goes) is a problem;
    // so is a folder holding several names that match but none exactly. Sets `replaces` for an
    // existing file, existingFolder_ for an existing folder.
    std::optional<Problem> matchExisting(const std::string& parent, bool wantFolder,
                                         std::string& name, bool& replaces) {
        existingFolder_ = false;
        // A folder that this archive creates has nothing in it yet.
        if (!parent.empty() && newFolders_.count(parent)) return std::nullopt;
        std::optional<Problem> error;
        const ExistingNames::Listing* listing = existing_.list(parent, &error);
        if (error) return error;
        if (!listing) return std::nullopt;
        const auto found = listing->find(fold(name));
        if (found == listing->end()) return std::nullopt;
        const std::vector<ExistingNames::Name>& names = found->second;
        const auto exact =
            std::find_if(names.begin(), names.end(), [&](const auto& n) { return n.name == name; });
        if (exact == names.end() && names.size() > 1)
            return refusal(QStringLiteral("\"%1\" holds several names that differ from it only "
                                          "in letter case")
                               .arg(where(parent)));
        const ExistingNames::Name& there = exact != names.end() ? *exact : names.front();
        name = there.name;
        return kindClash(there.kind, wantFolder, text(join(parent, name)), replaces);
    }

    std::optional<Problem> kindClash(ExistingNames::Name::Kind kind, bool wantFolder,
                                     const QString& shown, bool& replaces) {
        if (wantFolder && kind != ExistingNames::Name::Folder)
            return refusal(
                QStringLiteral("\"%1\" in \"%2\" is not a folder").arg(shown, destination_));
        if (!wantFolder && kind != ExistingNames::Name::File)
            return refusal(
                QStringLiteral("\"%1\" in \"%2\" is not a file").arg(shown, destination_));
        if (wantFolder)
            existingFolder_ = true;
        else
            replaces = true;
        return std::nullopt;
    }

    // Adds a checked entry to the plan, within the limits. False when the pass should end.
    bool record(PlannedEntry p) {
        if (std::int64_t(result.entries.size()) >= maxEntries_) {
            problem(ArchiveFailure::Limit,
                    QStringLiteral("The archive holds more than %1 entries.").arg(maxEntries_));
            return false;
        }
        if (p.size > maxBytes_ - result.totalBytes) {
            problem(ArchiveFailure::Limit,
                    QStringLiteral("The archive holds more data than %1.").arg(limitText_));
            return false;
        }
        result.totalBytes += p.size;
        result.entries.push_back(std::move(p));
        return true;
    }

    QString where(const std::string& folder) const {
        return folder.empty() ? destination_ : destination_ + QLatin1Char('/') + text(folder);
    }

    QString destination_;
    ExistingNames existing_;
    bool stopAtFirst_;
    std::map<std::string, std::string> files_, folders_;  // folded path -> path as written
    std::set<std::string> newFolders_;                    // folders the archive creates
    bool existingFolder_ = false;                         // set by matchExisting
    std::int64_t maxEntries_ = 0;
    std::int64_t maxBytes_ = 0;
    QString limitText_;
};

// What the archive may write: no more than the destination's file system has free, nor than
// the caller's limit. False (with the problem recorded) when the free space cannot be read.
bool setByteLimit(const PassRequest& request, Pass& pass) {
    std::int64_t maxBytes = std::numeric_limits<std::int64_t>::max();
    QString limitText = QStringLiteral("can be written");
    if (request.destFd >= 0) {
        struct statvfs fs;
        if (::fstatvfs(request.destFd, &fs) != 0) {
            pass.problem(errnoError(
                errno, QStringLiteral("Cannot examine \"%1\"").arg(request.destination)));
            return false;
        }
        maxBytes = std::int64_t(std::min<unsigned long long>(
            static_cast<unsigned long long>(fs.f_bavail) * fs.f_frsize,
            static_cast<unsigned long long>(std::numeric_limits<std::int64_t>::max())));
        limitText =
            QStringLiteral("the %1 bytes free in \"%2\"").arg(maxBytes).arg(request.destination);
    }
    const Limits& limits = request.limits;
    if (limits.maxTotalBytes >= 0 && limits.maxTotalBytes < maxBytes) {
        maxBytes = limits.maxTotalBytes;
        limitText = QStringLiteral("the limit of %1 bytes").arg(limits.maxTotalBytes);
    }
    pass.setLimits(limits.maxEntries, maxBytes, limitText);
    return true;
}

// The block chain first: an encrypted or cut archive is named as such, whatever libarchive
// would make of it. False when the entries are not to be read.
bool checkBlockChain(const PassRequest& request, Pass& pass) {
    const ChainResult chain = walkBlockChain(request.archiveFd, request.archiveSize);
    const QString detail = QString::fromStdString(chain.detail);
    const QString& archive = request.archivePath;
    switch (chain.verdict) {
        case Verdict::Complete:
            return true;
        case Verdict::Encrypted:
            return pass.problem(
                ArchiveFailure::Refused,
                QStringLiteral("The archive \"%1\" was refused: %2.").arg(archive, detail));
        case Verdict::Truncated:
        case Verdict::Split:
            return pass.problem(
                ArchiveFailure::NotAnArchive,
                QStringLiteral("The archive \"%1\" is incomplete: %2.").arg(archive, detail));
        case Verdict::NotRar:
        case Verdict::Damaged:
            break;
    }
    return pass.problem(
        ArchiveFailure::NotAnArchive,
        QStringLiteral("The archive \"%1\" is not a plain RAR archive: %2.").arg(archive, detail));
}

void readHeaders(const PassRequest& request, Pass& pass) {
    try {
        ArchiveReader reader(request.archiveFd, request.archivePath, Reading::HeadersOnly);
        EntryHeader header;
        while (reader.next(header)) {
            if (request.cancelled && request.cancelled())
                fail(ArchiveFailure::Cancelled, cancelledText());
            if (!pass.add(header)) break;
        }
    } catch (const Error& e) {
        pass.problem(e);
    }
}

}  // namespace

int openArchive(const QString& archivePath, std::int64_t* size) {
    struct stat st {};
    try {
        files::Fd fd = files::openRegular(QFile::encodeName(archivePath).toStdString(), st);
        *size = st.st_size;
        return fd.release();
    } catch (const files::FileError& e) {
        // Anything but a regular file (a FIFO, a device, a folder, a link) is no archive.
        const bool notAFile = e.code() == EINVAL || e.code() == EISDIR || e.code() == ELOOP;
        if (notAFile)
            fail(ArchiveFailure::NotAnArchive,
                 QStringLiteral("The archive \"%1\" is not a file.").arg(archivePath));
        throw fileFailure(e,
                          QStringLiteral("The archive \"%1\" cannot be opened").arg(archivePath));
    }
}

Inspection inspectOpen(const PassRequest& request) {
    Pass pass(request);
    if (setByteLimit(request, pass) && checkBlockChain(request, pass)) readHeaders(request, pass);
    return std::move(pass.result);
}

Inspection inspectArchive(const QString& archivePath, const QString& destinationFolder,
                          const Limits& limits) {
    PassRequest request;
    request.destination = destinationFolder;
    while (request.destination.size() > 1 && request.destination.endsWith(QLatin1Char('/')))
        request.destination.chop(1);
    request.archivePath = archivePath;
    request.limits = limits;
    try {
        request.archiveFd = openArchive(archivePath, &request.archiveSize);
    } catch (const Error& e) {
        Inspection failed;
        failed.problems.push_back(e);
        return failed;
    }
    files::Fd archiveFd(request.archiveFd);
    files::Fd destFd(::open(QFile::encodeName(request.destination).constData(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    request.destFd = destFd.get();
    return inspectOpen(request);
}

}  // namespace zandrel::archive
