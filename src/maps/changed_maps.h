#pragma once

#include "maps/originals.h"

#include <QList>
#include <QString>
#include <QStringList>

// What an update did to the map folder, told to the player in one line.
namespace zandrel::maps {

struct ChangedMaps {
    QStringList added;          // files that were not there before, below the map folder
    QStringList replaced;       // files that were there and are replaced
    QList<Original> originals;  // of the replaced maps: where each original is kept
};

// "glacier.map added; canyon.map replaced, its original kept in backup/": the files added, the
// maps replaced whose originals were kept now, those of which backup/ already held a backup,
// and the other files replaced, each group naming its first three files and counting the rest
// ("a.map, b.map, c.map and 4 more added"). Names are shown escaped, a long one shortened.
QString changedMapsLine(const ChangedMaps& changes);

}  // namespace zandrel::maps
