#include "archive/install_journal.h"

#include "archive/archive_failure.h"
#include "archive/entry_name.h"
#include "base/files.h"

#include <QFile>

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace zandrel::archive {

namespace {

constexpr char kJournalTemp[] = "journal.new";
// The journal of a commit that is being abandoned: never rolled forward again.
constexpr char kAbandoned[] = "abandoned";
constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One staging folder as recovery sees it.
struct Staging {
    int destFd;
    int fd;
    dev_t dev;         // the staged files' file system
    bool setAside;     // kept from an earlier start (".zandrel-recover-…")
    std::string path;  // for its removal
};

// Opens the folder `path` below `root`, never through a link, making missing folders. -1 with
// the reason in `why` on failure.
int openBelow(int root, const std::string& path, std::string& why) {
    files::FolderWalk walk;
    walk.make = true;
    try {
        return files::openFolderBelow(root, path, walk).release();
    } catch (const files::FileError& e) {
        why = e.what();
        return -1;
    }
}

std::string makeFolder(int destFd, const std::string& path) {
    std::string why;
    files::Fd made(openBelow(destFd, path, why));
    return why;
}

// The staged file as the commit leaves it: the same file (inode on the staging folder's file
// system) and, where the journal recorded them, the same size and time.
bool isLeft(const struct stat& st, const Staging& s, const JournalEntry& e) {
    if (!S_ISREG(st.st_mode) || st.st_dev != s.dev || st.st_ino != e.left.inode) return false;
    return !e.recorded || fileState(st) == e.left;
}

// Where one file's move stands.
enum class Move { Made, Pending, Changed };

// The file the move replaces is still as the commit found it: in place, or set aside in the
// staging folder by a commit on a file system without exchanging renames.
bool foundAsItWas(const Staging& s, const JournalEntry& e, const struct stat* target) {
    if (!e.found) return target == nullptr;
    if (target) return fileState(*target) == *e.found;
    struct stat aside {};
    return ::fstatat(s.fd, ("old-" + e.staged).c_str(), &aside, AT_SYMLINK_NOFOLLOW) == 0 &&
           fileState(aside) == *e.found;
}

Move classify(const Staging& s, const JournalEntry& e) {
    struct stat target {
    }, staged{};
    const files::Fd parent = files::findFolderBelow(s.destFd, parentOf(e.path));
    const bool present = parent.get() >= 0 && ::fstatat(parent.get(), leafOf(e.path).c_str(),
                                                        &target, AT_SYMLINK_NOFOLLOW) == 0;
    if (present && isLeft(target, s, e)) return Move::Made;
    if (::fstatat(s.fd, e.staged.c_str(), &staged, AT_SYMLINK_NOFOLLOW) != 0 ||
        !isLeft(staged, s, e))
        return Move::Changed;
    // A journal of the first format does not say what the commit found: only one left by the
    // commit itself (not set aside, so no later update came between) is followed.
    if (!e.recorded) return s.setAside ? Move::Changed : Move::Pending;
    return foundAsItWas(s, e, present ? &target : nullptr) ? Move::Pending : Move::Changed;
}

// Makes one file's move, unless it was made already. Empty on success, else the reason.
std::string rollForward(const Staging& s, const JournalEntry& e) {
    std::string why;
    files::Fd parent(openBelow(s.destFd, parentOf(e.path), why));
    if (parent.get() < 0) return why;
    const std::string leaf = leafOf(e.path);
    struct stat target {};
    const bool present = ::fstatat(parent.get(), leaf.c_str(), &target, AT_SYMLINK_NOFOLLOW) == 0;
    if (present && isLeft(target, s, e)) return {};  // moved already
    struct stat st {};
    if (::fstatat(s.fd, e.staged.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !isLeft(st, s, e))
        return "the new file is missing";
    // Only a file or a link is ever replaced: a folder in its place stays as it is.
    if (present && S_ISDIR(target.st_mode)) return "a folder is in the way";
    const unsigned flags = present ? RENAME_EXCHANGE : RENAME_NOREPLACE;
    if (::renameat2(s.fd, e.staged.c_str(), parent.get(), leaf.c_str(), flags) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return files::describe(errno);
    // A file system without these renames: the replaced file goes aside first.
    const std::string aside = "old-" + e.staged;
    if (present && ::renameat(parent.get(), leaf.c_str(), s.fd, aside.c_str()) != 0)
        return files::describe(errno);
    if (::renameat(s.fd, e.staged.c_str(), parent.get(), leaf.c_str()) != 0)
        return files::describe(errno);
    return {};
}

// The text of one journal file of the staging folder; nothing when it is not there (then
// `problem` stays empty) or cannot be read.
std::optional<std::string> readText(int stagingFd, const char* name, std::string& problem) {
    files::Fd fd(::openat(stagingFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0) {
        if (errno != ENOENT) problem = files::describe(errno);
        return std::nullopt;
    }
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) ||
        std::uint64_t(st.st_size) > kMaxJournalBytes) {
        problem = "the journal is not one of ours";
        return std::nullopt;
    }
    std::string text(std::size_t(st.st_size), '\0');
    try {
        if (files::readAt(fd.get(), text.data(), text.size(), 0, name) == text.size()) return text;
        problem = "the journal changed while it was read";
    } catch (const files::FileError& e) {
        problem = e.what();
    }
    return std::nullopt;
}

// The journal of one staging folder (or of a commit being abandoned, `abandoned` then true).
std::optional<std::vector<JournalEntry>> readJournal(int stagingFd, bool& abandoned,
                                                     std::string& problem) {
    auto text = readText(stagingFd, kJournalName, problem);
    abandoned = !text && problem.empty();
    if (abandoned) text = readText(stagingFd, kAbandoned, problem);
    if (!text) return std::nullopt;
    std::string why;
    auto entries = parseJournal(*text, &why);
    if (!entries) problem = "the journal is damaged: " + why;
    return entries;
}

// Every file is in place: the staging folder holds only the replaced files.
bool finish(const Staging& s, const std::vector<JournalEntry>& entries, std::string& problem) {
    for (const JournalEntry& e : entries) {
        const std::string failed = e.folder ? makeFolder(s.destFd, e.path) : rollForward(s, e);
        if (!failed.empty()) {
            problem = e.path + ": " + failed;
            return false;
        }
    }
    ::unlinkat(s.fd, kJournalName, 0);
    files::removeTree(s.path);
    return true;
}

// The originals of one move that the staging folder holds: what an exchange put under the
// staged name, and what a commit without exchanges set aside.
std::vector<std::string> originalsOf(const Staging& s, const JournalEntry& e) {
    std::vector<std::string> names;
    for (const std::string& name : {e.staged, "old-" + e.staged}) {
        struct stat st {};
        if (::fstatat(s.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            !isLeft(st, s, e))
            names.push_back(name);
    }
    return names;
}

// Leaves the destination as it is: the originals the commit had replaced go to `keep`, the rest
// of the staging folder (its new files never moved in) is removed. Marked first, so that a
// commit half abandoned is never rolled forward.
bool abandon(const Staging& s, const std::vector<JournalEntry>& entries, const KeepOriginal& keep,
             Recovery& result, std::string& problem) {
    ::renameat(s.fd, kJournalName, s.fd, kAbandoned);
    for (const JournalEntry& e : entries) {
        if (e.folder) continue;
        for (const std::string& name : originalsOf(s, e)) {
            try {
                result.kept
                    << QStringLiteral("%1: kept as %2").arg(text(e.path), keep(s.fd, name, e.path));
            } catch (const Error& error) {
                problem = e.path + ": " + error.description().toStdString();
                return false;
            }
        }
    }
    files::removeTree(s.path);
    ++result.abandoned;
    return true;
}

// A staging folder whose journal could not be followed keeps it and every file in it: renamed
// out of the sweep's way (still hidden from the listings), and tried again at the next start.
void setAside(int destFd, const std::string& name) {
    if (files::ownName(name) == files::OwnName::Recover) return;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string aside = std::string(files::kRecoverPrefix) + std::to_string(::getpid()) +
                                  "-" + std::to_string(attempt);
        if (::renameat2(destFd, name.c_str(), destFd, aside.c_str(), RENAME_NOREPLACE) == 0 ||
            errno != EEXIST)
            return;
    }
}

bool anyChanged(const Staging& s, const std::vector<JournalEntry>& entries) {
    for (const JournalEntry& e : entries)
        if (!e.folder && classify(s, e) == Move::Changed) return true;
    return false;
}

// Finishes or abandons the commit recorded in one staging folder. A folder without a journal
// is left to the sweep; one that cannot be dealt with now is set aside, its problem (if the
// player is to hear of it) in `result`.
void recoverFolder(const Staging& s, const std::string& name, const KeepOriginal& keep,
                   Recovery& result) {
    std::string problem;
    bool abandoned = false;
    const auto entries = readJournal(s.fd, abandoned, problem);
    if (entries && !abandoned && !anyChanged(s, *entries)) {
        if (finish(s, *entries, problem)) ++result.finished;
    } else if (entries && keep) {
        abandon(s, *entries, keep, result, problem);
    } else if (entries) {
        setAside(s.destFd, name);  // for a caller that can keep the originals
        return;
    }
    if (problem.empty()) return;
    result.problems << QStringLiteral("%1: %2").arg(text(name), text(problem));
    setAside(s.destFd, name);
}

// The staging folders of ours in the destination: those of commits a killed process left, and
// those set aside by an earlier start.
std::vector<std::string> stagingFolders(int destFd) {
    std::vector<std::string> names;
    if (DIR* dir = ::fdopendir(::dup(destFd))) {
        while (const dirent* d = ::readdir(dir))
            if (const files::OwnName kind = files::ownName(d->d_name);
                kind == files::OwnName::Stage || kind == files::OwnName::Recover)
                names.emplace_back(d->d_name);
        ::closedir(dir);
    }
    return names;
}

}  // namespace

void writeJournal(int stagingFd, const std::vector<JournalEntry>& entries, const QString& what) {
    const std::string text = formatJournal(entries);
    files::Fd fd(::openat(stagingFd, kJournalTemp,
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0) failErrno(errno, what);
    try {
        files::writeAll(fd.get(), text.data(), text.size(), kJournalTemp);
    } catch (const files::FileError& e) {
        throw fileFailure(e, what);
    }
    if (::fsync(fd.get()) != 0) failErrno(errno, what);
    if (::close(fd.release()) != 0) failErrno(errno, what);
    // The rename is not flushed on its own (a second wait for the disk, a tenth of a small
    // update's whole time): the file systems that keep a journal of their own (ext4, XFS,
    // btrfs) commit their changes in the order they were made, so no move made after it can
    // reach the disk without it.
    if (::renameat(stagingFd, kJournalTemp, stagingFd, kJournalName) != 0) failErrno(errno, what);
}

QString Recovery::notice() const {
    if (abandoned == 0) return {};
    QString text = QStringLiteral(
        "A map update that was cut off earlier was not finished, as the maps folder has "
        "changed since: your maps are as they are now.");
    if (kept.isEmpty()) return text;
    return text +
           QStringLiteral(
               " The maps it had replaced are kept in the backup folder, where Map "
               "Backups can restore them:\r\n\r\n") +
           kept.join(QStringLiteral("\r\n"));
}

Recovery recoverLocked(int destFd, const QString& destination, const KeepOriginal& keep) {
    Recovery result;
    const std::string dest = QFile::encodeName(destination).toStdString();
    for (const std::string& name : stagingFolders(destFd)) {
        files::Fd staging(::openat(destFd, name.c_str(), kFolderFlags));
        struct stat st {};
        // Locked: the folder of a running extraction, which finishes or undoes it itself.
        if (staging.get() < 0 || ::flock(staging.get(), LOCK_EX | LOCK_NB) != 0 ||
            ::fstat(staging.get(), &st) != 0)
            continue;
        const Staging s{destFd, staging.get(), st.st_dev,
                        files::ownName(name) == files::OwnName::Recover, dest + "/" + name};
        recoverFolder(s, name, keep, result);
    }
    files::sweep(dest);
    return result;
}

Recovery recoverInstalls(const QString& destination, const KeepOriginal& keep) {
    const std::string dest = QFile::encodeName(destination).toStdString();
    files::Fd destFd(::open(dest.c_str(), kFolderFlags));
    if (destFd.get() < 0) return {};  // no map folder yet: nothing was ever unpacked
    std::optional<files::FolderLock> lock;
    try {
        lock = files::FolderLock::tryTake(destFd.get());
    } catch (const files::FileError& e) {
        Recovery failed;
        failed.problems << QString::fromLocal8Bit(e.what());
        return failed;
    }
    if (!lock) {
        Recovery busy;
        busy.busy = true;
        return busy;
    }
    return recoverLocked(destFd.get(), destination, keep);
}

}  // namespace zandrel::archive
