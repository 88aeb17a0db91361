#pragma once

#include <QString>
#include <QStringList>

// Keys of the settings file that look like one the program reads but are never read.
namespace zandrel::check {

// The keys of the file's [Main] section named like a mirror ("Mirror" and digits, any letter
// case) other than Mirror1 ... Mirror9, which are all the program reads: "Mirror10", "Mirror0",
// "Mirror01". Each once, as first written, in file order. The file is read as the INI reader
// reads it (the first [Main] section only, comments and lines without "=" skipped), a piece at a
// time: a line's first bytes are all a key can be found in.
QStringList unreadMirrorKeys(const QString& settingsFile);

}  // namespace zandrel::check
