#pragma once

#include "checker.h"
#include "report.h"
#include "server/settings_reader.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>

// What the checker's steps share: their names in the report, how a value is quoted, the boxes a
// player would see as one text, progress lines, and the checking machine's own failure.
namespace zandrel::check {

inline const QString kSettings = QStringLiteral("settings");
inline const QString kKeys = QStringLiteral("keys");
inline const QString kUpdate = QStringLiteral("update");
inline const QString kMirrors = QStringLiteral("mirrors");

QString quoted(const QString& value);

// Message boxes as one text: "Title": prompt; ...
QString boxesText(const QList<server::ReaderBox>& boxes);

std::int64_t freeBytes(const QString& folder);

// The checking machine's own failure, not the server's: its temporary folder cannot hold what the
// check must write there.
void workFolderFull(const QString& step, const QString& what, const QString& folder,
                    Report& report);

// Lines of progress for transfers and unpacking large enough to be waited for: one per tenth
// done, or per 16 MiB when the size is not known.
class ProgressLines {
public:
    ProgressLines(const Request& request, QString what);
    void update(std::int64_t done, std::int64_t total);

private:
    std::function<void(const QString&)> out_;
    QString what_;
    std::int64_t lastStep_ = 0;
};

}  // namespace zandrel::check
