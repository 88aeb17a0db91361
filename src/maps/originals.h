#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <string>

// The originals of the maps an update changes, kept in the backup folder where the backup
// window lists them: a player who needs the stock map back for another server restores it from
// there. Widget-free; failures are zandrel::Error.
namespace zandrel::maps {

// The names an original of `name` may be kept under in the backup folder, in order: its own
// (n = 0), then "<stem> (original)<ext>" and "<stem> (original n)<ext>" ("t.map", "t
// (original).map", "t (original 2).map"...). The backup window lists every one of a map.
QString originalName(const QString& name, int n);

// Keeps the maps `names` of the application's map folder as they are now in its backup folder
// (made when missing), before an update replaces or patches them. A map has a backup when the
// backup folder holds a regular file (not a link) under one of its originalName()s, in any
// letter case, before the first that is free: then nothing is done, and a backup of the
// player's own is never overwritten. A name taken by anything else (a folder, a link, a FIFO)
// is no backup: the original goes under the next name. Names that are not maps ("*.map"), maps
// that are not there (new ones) and maps that are not regular files are left alone.
//
// The backup folder is read once, whatever the number of maps. Each copy is atomic, and all of
// them are on disk before this returns. `between` is called after each copy (it may throw, to
// stop: the copies made stay, as backups). Returns the names the originals were kept under.
// Raises Error (nothing is then replaced: the caller stops the update).
QStringList keepOriginals(const QString& appFolder, const QStringList& names,
                          const std::function<void()>& between = {});

// What became of one map's original before an update replaced it.
struct Original {
    QString map;     // the map's name in the map folder
    QString keptAs;  // its name in the backup folder; empty when a backup of it was there already
};

// The same as keepOriginals, telling for each map it keeps, or finds a backup of, what became of
// its original (in the order of names). Names it leaves alone are not listed.
QList<Original> keepOriginalsOf(const QString& appFolder, const QStringList& names,
                                const std::function<void()>& between = {});

// Moves an original that an abandoned update had replaced (the file `name` of the folder
// `folderFd`, which was `path` below the map folder) into the backup folder (made when
// missing), under the first of its originalName()s that is free in any letter case, and returns
// that name. Raises Error.
QString keepAbandonedOriginal(const QString& appFolder, int folderFd, const std::string& name,
                              const std::string& path);

}  // namespace zandrel::maps
