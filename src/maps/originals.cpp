#include "maps/originals.h"

#include "base/error.h"
#include "base/files.h"
#include "maps/map_folder.h"

#include <QFile>

#include <cerrno>
#include <map>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zandrel::maps {

namespace {

const QString kSource = QStringLiteral("Maps");
// Names tried for one original before the backup folder counts as full of them.
constexpr int kNames = 100;

// What the backup folder holds, read once: by name as the game sees names (letter case not
// counting), whether a regular file is among them.
class BackupNames {
public:
    enum Kind { Free, Regular, Other };

    explicit BackupNames(const QString& folder) {
        DIR* dir = opendir(QFile::encodeName(folder).constData());
        if (!dir) throw Error::fromErrno(errno, kSource, folder);
        while (const dirent* d = readdir(dir)) note(dir, d);
        closedir(dir);
    }
    Kind kind(const QString& name) const {
        const auto found = names_.find(name.toCaseFolded());
        return found == names_.end() ? Free : found->second;
    }
    void taken(const QString& name) { names_[name.toCaseFolded()] = Regular; }

private:
    void note(DIR* dir, const dirent* d) {
        unsigned char type = d->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            type =
                fstatat(dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
                    ? DT_REG
                    : DT_UNKNOWN;
        }
        Kind& kind = names_[QFile::decodeName(d->d_name).toCaseFolded()];
        if (kind != Regular) kind = type == DT_REG ? Regular : Other;
    }

    std::map<QString, Kind> names_;
};

QString madeBackupFolder(const QString& appFolder) {
    const QString backups = backupFolder(appFolder);
    if (mkdir(QFile::encodeName(backups).constData(), 0755) != 0 && errno != EEXIST)
        throw Error::fromErrno(errno, kSource, backups);
    return backups;
}

// The map as it is now, when it is one to keep: a regular file named "*.map".
bool isMapToKeep(const QString& maps, const QString& name) {
    if (!canActOn(name)) {
        throw Error(ErrorNumber::BadFileName, QStringLiteral("Bad file name or number: ") + name,
                    kSource);
    }
    if (!name.endsWith(QLatin1String(".map"), Qt::CaseInsensitive)) return false;
    struct stat st;
    if (lstat(QFile::encodeName(maps + name).constData(), &st) != 0) {
        if (errno == ENOENT) return false;
        throw Error::fromErrno(errno, kSource, maps + name);
    }
    return S_ISREG(st.st_mode);
}

Error noFreeName(const QString& backups, const QString& name) {
    return Error(ErrorNumber::BadFileName,
                 QStringLiteral("The backup folder %1 has no free name left for the original of "
                                "%2: the maps are left as they are.")
                     .arg(backups, name),
                 kSource);
}

// Where the original of `name` goes: the first of its names that is free; nothing when one
// before it is a regular file already (a backup of it exists).
std::optional<QString> keptName(const BackupNames& backups, const QString& folder,
                                const QString& name) {
    for (int n = 0; n < kNames; ++n) {
        const QString candidate = originalName(name, n);
        switch (backups.kind(candidate)) {
            case BackupNames::Regular:
                return std::nullopt;
            case BackupNames::Free:
                return candidate;
            case BackupNames::Other:
                break;
        }
    }
    throw noFreeName(folder, name);
}

// The copies are flushed together once all are made: one flush of the folder, and the files'
// own flushes after their writes were all started, so that thousands of originals cost the
// player one wait for the disk, not one each.
void flushCopies(const QString& backups, const QStringList& kept) {
    std::vector<files::Fd> copies;
    for (const QString& name : kept) {
        files::Fd fd(open(QFile::encodeName(backups + name).constData(), O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0) throw Error::fromErrno(errno, kSource, backups + name);
        sync_file_range(fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
        copies.push_back(std::move(fd));
    }
    for (std::size_t i = 0; i < copies.size(); ++i)
        if (fsync(copies[i].get()) != 0)
            throw Error::fromErrno(errno, kSource, backups + kept[qsizetype(i)]);
    const files::Fd folder(open(QFile::encodeName(backups).constData(), O_RDONLY | O_DIRECTORY));
    if (folder.get() >= 0) fsync(folder.get());
}

}  // namespace

QString originalName(const QString& name, int n) {
    if (n == 0) return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? name.left(dot) : name;
    const QString extension = dot > 0 ? name.mid(dot) : QString();
    const QString mark =
        n == 1 ? QStringLiteral(" (original)") : QStringLiteral(" (original %1)").arg(n);
    return stem + mark + extension;
}

QList<Original> keepOriginalsOf(const QString& appFolder, const QStringList& names,
                                const std::function<void()>& between) {
    const QString maps = mapFolder(appFolder);
    const QString backups = madeBackupFolder(appFolder);
    removeLeftovers(backups);
    BackupNames there(backups);
    QList<Original> originals;
    QStringList kept;
    for (const QString& name : names) {
        if (!isMapToKeep(maps, name)) continue;
        const std::optional<QString> target = keptName(there, backups, name);
        if (!target) {
            originals.append({name, QString()});
            continue;
        }
        try {
            // Unsynced: flushCopies() flushes them all at once. The folder was swept once.
            files::copyFile(QFile::encodeName(maps + name).toStdString(),
                            QFile::encodeName(backups + *target).toStdString(),
                            {files::Sync::No, false, false});
        } catch (const files::FileError& e) {
            throw Error::fromFileError(e, kSource);
        }
        there.taken(*target);
        kept << *target;
        originals.append({name, *target});
        if (between) between();
    }
    flushCopies(backups, kept);
    return originals;
}

QStringList keepOriginals(const QString& appFolder, const QStringList& names,
                          const std::function<void()>& between) {
    QStringList kept;
    for (const Original& o : keepOriginalsOf(appFolder, names, between))
        if (!o.keptAs.isEmpty()) kept << o.keptAs;
    return kept;
}

QString keepAbandonedOriginal(const QString& appFolder, int folderFd, const std::string& name,
                              const std::string& path) {
    const QString backups = madeBackupFolder(appFolder);
    const BackupNames there(backups);
    const files::Fd to(open(QFile::encodeName(backups).constData(), O_RDONLY | O_DIRECTORY));
    if (to.get() < 0) throw Error::fromErrno(errno, kSource, backups);
    // A name that is not text (a code page's) is kept under its text, which can be listed.
    const QString leaf =
        QFile::decodeName(QByteArray::fromStdString(path.substr(path.rfind('/') + 1)));
    for (int n = 0; n < kNames; ++n) {
        const QString candidate = originalName(leaf, n);
        if (there.kind(candidate) != BackupNames::Free || !canActOn(candidate)) continue;
        try {
            files::moveInto(folderFd, name, to.get(), QFile::encodeName(candidate).toStdString(),
                            QFile::encodeName(backups + candidate).toStdString());
            return candidate;
        } catch (const files::FileError& e) {
            if (e.code() != EEXIST) throw Error::fromFileError(e, kSource);
        }
    }
    throw noFreeName(backups, leaf);
}

}  // namespace zandrel::maps
