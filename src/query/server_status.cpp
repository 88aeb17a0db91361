/*
 * Compares a server's map with the target map's file name, ignoring a ".map" suffix, surrounding
 * blanks and letter case.
 */
#include "query/server_status.h"

namespace zandrel::query {

namespace {

QString withoutMapExtension(QString name) {
    if (name.endsWith(QLatin1String(".map"), Qt::CaseInsensitive)) name.chop(4);
    return name.trimmed();
}

}  // namespace

QString otherMapThan(const ServerStatus& status, const QString& targetMap) {
    const QString runs = withoutMapExtension(status.map);
    const QString wanted = withoutMapExtension(targetMap);
    if (runs.isEmpty() || wanted.isEmpty()) return {};
    // The server's own text is returned untrimmed, so "bloodgulch" against "ridge.map" gives
    // "bloodgulch".
    return runs.compare(wanted, Qt::CaseInsensitive) == 0 ? QString() : status.map;
}

}  // namespace zandrel::query
