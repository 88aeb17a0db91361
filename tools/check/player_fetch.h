#pragma once

#include "checker.h"
#include "net/inet.h"
#include "net/transfer_outcome.h"
#include "report.h"

#include <QJsonObject>
#include <QString>

#include <optional>

// A file fetched as a player's program fetches it, and what the report says of it.
namespace zandrel::check {

struct Fetched {
    bool ok = false;
    bool unreachable = false;           // not even the first server answered
    bool notStored = false;             // the server sent it, but it could not be stored here
    std::optional<Error> storingError;  // with notStored: the file layer's failure
    net::FetchInfo info;                // the last request
    QString box;                        // what players see when it failed
    QString why;                        // the transfer's own account of the failure
};

// Fetches url into folder with the program's own routine, and reads why from what it returns:
// the file is fetched once, however it ends.
Fetched fetchAsPlayers(const Request& request, const QString& url, const QString& folder,
                       const QString& what);

// One source of the update fetched as players' programs fetch it (net::fetchSourceAs), with
// progress lines; retries counts the tries after a break that it took.
net::SourceAttempt fetchSourceAsPlayers(const Request& request, int source, const QString& url,
                                        const QString& name, const net::AnnouncedUpdate& announced,
                                        const QString& folder, const QString& what,
                                        int* retries = nullptr);

// The attempt could not store what arrived here: the checking machine's failure, not the
// server's. Its error then says why.
bool failedStoring(const net::SourceAttempt& attempt);

// Reports the checking machine's failure to store what the step fetched: its temporary folder
// is full or may not be written in (work-folder-full), or the file layer failed otherwise
// (work-folder-failed). Either way the check cannot go on.
void reportNotStored(const QString& step, const QString& what, const Error& error,
                     const QString& folder, Report& report);

// What the transfer saw: where the file came from, how, and whether it can be fetched
// conditionally next time.
QJsonObject fetchDetails(const net::FetchInfo& info);

// Reports a completed fetch; without Last-Modified and ETag players fetch it whole every time.
void reportFetched(const QString& step, const QString& code, const QString& file,
                   const net::FetchInfo& info, Report& report);

// The program asks for no Content-Encoding: bytes sent with one are not the file.
void reportUnaskedEncoding(const QString& step, const QString& file, const net::FetchInfo& info,
                           Report& report);

// "<file> cannot be fetched (<why>); players see <box>"
QString failureText(const QString& file, const Fetched& got);

// "<what> cannot be fetched (<the cause line players read>)", with the redirects it followed.
QString attemptFailure(const QString& what, const net::SourceAttempt& attempt);

}  // namespace zandrel::check
