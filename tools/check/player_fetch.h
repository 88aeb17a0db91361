#pragma once

#include "checker.h"
#include "net/inet.h"
#include "report.h"

#include <QJsonObject>
#include <QString>

// A file fetched as a player's program fetches it, and what the report says of it.
namespace zandrel::check {

struct Fetched {
    bool ok = false;
    bool unreachable = false;  // not even the first server answered
    bool notStored = false;    // the server sent it, but it could not be stored here
    net::FetchInfo info;       // the last request
    QString box;               // what players see when it failed
    QString why;               // the transfer's own account of the failure
};

// Fetches url into folder with the program's own routine, and reads why from what it returns:
// the file is fetched once, however it ends.
Fetched fetchAsPlayers(const Request& request, const QString& url, const QString& folder,
                       const QString& what);

// What the transfer saw: where the file came from, how, and whether it can be fetched
// conditionally next time.
QJsonObject fetchDetails(const net::FetchInfo& info);

// Reports a completed fetch; without Last-Modified and ETag players fetch it whole every time.
void reportFetched(const QString& step, const QString& code, const QString& file,
                   const Fetched& got, Report& report);

// The program asks for no Content-Encoding: bytes sent with one are not the file.
void reportUnaskedEncoding(const QString& step, const QString& file, const net::FetchInfo& info,
                           Report& report);

// "<file> cannot be fetched (<why>); players see <box>"
QString failureText(const QString& file, const Fetched& got);

}  // namespace zandrel::check
