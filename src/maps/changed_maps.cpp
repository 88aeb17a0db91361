/*
 * Builds the one line that tells the player what an update did to the map folder. changedMapsLine
 * sorts each replaced name by looking it up among the recorded originals: its original kept now
 * (non-empty keptAs), a backup already there (empty keptAs), or no original recorded at all. Added
 * files give one more clause. Each group goes through nameList, which shows at most three names
 * and counts the rest, each name escaped and shortened by shownName.
 */
#include "maps/changed_maps.h"

#include "base/printable.h"

#include <QHash>

namespace zandrel::maps {
namespace {

// Names each group shows before it counts the rest.
constexpr qsizetype kNamesShown = 3;
// A name longer than this shows its start and its end.
constexpr qsizetype kNameChars = 32;

// Too long a name keeps its first and last 16 characters: a 40-character name becomes 16 + "..." +
// 16. The cut is made before escaping, so the escaped result can still be longer.
QString shownName(const QString& name) {
    if (name.size() <= kNameChars) return printable(name);
    const qsizetype half = kNameChars / 2;
    return printable(name.left(half)) + QStringLiteral("...") + printable(name.right(half));
}

// "a.map", "a.map, b.map", "a.map, b.map, c.map and 2 more".
QString nameList(const QStringList& names) {
    QStringList shown;
    for (qsizetype i = 0; i < names.size() && i < kNamesShown; ++i)
        shown.append(shownName(names[i]));
    QString list = shown.join(QStringLiteral(", "));
    // With five names, three are shown and the text ends " and 2 more".
    if (names.size() > kNamesShown)
        list += QStringLiteral(" and %1 more").arg(names.size() - kNamesShown);
    return list;
}

}  // namespace

QString changedMapsLine(const ChangedMaps& changes) {
    // If a map appears twice among the originals, insert replaces the earlier entry, so its last
    // entry wins.
    QHash<QString, QString> keptAs;
    for (const Original& o : changes.originals) keptAs.insert(o.map, o.keptAs);
    QStringList keptNow;
    QStringList backedUp;
    QStringList others;
    for (const QString& name : changes.replaced) {
        const auto found = keptAs.constFind(name);
        // A replaced file with no recorded original falls into the plain "replaced" clause.
        if (found == keptAs.constEnd()) {
            others.append(name);
        } else {
            (found->isEmpty() ? backedUp : keptNow).append(name);
        }
    }
    QStringList clauses;
    if (!changes.added.isEmpty())
        clauses.append(nameList(changes.added) + QStringLiteral(" added"));
    if (!keptNow.isEmpty())
        clauses.append(nameList(keptNow) +
                       (keptNow.size() == 1
                            ? QStringLiteral(" replaced, its original kept in backup/")
                            : QStringLiteral(" replaced, their originals kept in backup/")));
    if (!backedUp.isEmpty())
        clauses.append(nameList(backedUp) +
                       (backedUp.size() == 1
                            ? QStringLiteral(" replaced, backup/ already held a backup of it")
                            : QStringLiteral(" replaced, backup/ already held backups of them")));
    if (!others.isEmpty()) clauses.append(nameList(others) + QStringLiteral(" replaced"));
    // Clauses always come in the same order: added, kept now, already backed up, other. An empty
    // change gives this fixed sentence instead.
    if (clauses.isEmpty()) return QStringLiteral("No map added or replaced");
    return clauses.join(QStringLiteral("; "));
}

}  // namespace zandrel::maps
