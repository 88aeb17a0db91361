/*
 * Builds the program's Error values: the main constructor stores number, description and source
 * and composes the what() text once, the ErrorNumber constructor delegates to it and marks the
 * error as the program's own, and the factories turn errno values, file-layer failures and
 * out-of-memory into Errors.
 */
#include "error.h"

#include "base/files.h"

#include <cstring>

namespace zandrel {

Error::Error(std::int32_t number, QString description, QString source)
    : number_(number), description_(std::move(description)), source_(std::move(source)) {
    // For example, number 52, description "Bad name" and source "Zandrel" give "52: Bad name
    // (Zandrel)".
    what_ = QStringLiteral("%1: %2 (%3)").arg(number_).arg(description_, source_).toStdString();
}

Error::Error(ErrorNumber number, QString description, QString source)
    : Error(static_cast<std::int32_t>(number), std::move(description), std::move(source)) {
    // Only this constructor sets own_, so is(ErrorNumber) never matches a platform number of the
    // same value.
    own_ = true;
}

Error Error::fromErrno(int err, const QString& source, const QString& detail) {
    QString description = QString::fromLocal8Bit(std::strerror(err));
    if (!detail.isEmpty()) description += QStringLiteral(": ") + detail;
    return Error(static_cast<std::int32_t>(err), description, source);
}

Error Error::fromErrnoDescribed(int err, QString description, QString source) {
    return Error(static_cast<std::int32_t>(err), std::move(description), std::move(source));
}

Error Error::fromFileError(const files::FileError& e, const QString& source, const QString& what) {
    // With `what`, the file layer's message is dropped and the caller's words are followed by
    // strerror.
    if (!what.isEmpty()) return fromErrno(e.code(), source, what);
    QString description = QString::fromLocal8Bit(e.what());
    // File-layer messages start in lower case ("cannot open ..."), so the first letter is raised.
    if (!description.isEmpty()) description[0] = description[0].toUpper();
    return Error(static_cast<std::int32_t>(e.code()), description, source);
}

Error Error::outOfMemory(const QString& source) {
    return Error(ErrorNumber::OutOfMemory, QStringLiteral("Out of memory"), source);
}

}  // namespace zandrel
