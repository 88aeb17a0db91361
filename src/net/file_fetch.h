#pragma once

#include "net/inet.h"
#include "net/transfer_outcome.h"

#include <QString>
#include <QStringList>

// Fetching a file into a folder, and saying how it went: the work of DownloadFile and
// downloadUpdate without their message boxes (download_file.h tells what they store).
namespace zandrel::net {

// The file at url, stored in folder under the text after the URL's last "/".
TransferOutcome fetchFile(Inet& inet, const QString& url, const QString& folder);

// The update file from the first of sources that gives the announced bytes: the server's own
// address first, then its mirrors in order (only with a hash announced), stored under the name
// the first address gives.
TransferOutcome fetchUpdate(Inet& inet, const QStringList& sources,
                            const AnnouncedUpdate& announced, const QString& folder);

// One of fetchUpdate's sources on its own, as fetchUpdate fetches it: the source-th (0: the
// server's own address, N: mirror N) stored in folder under name (the first address's name,
// under which fetchUpdate stores every source), held to what is announced.
SourceAttempt fetchSourceAs(Inet& inet, int source, const QString& url, const QString& name,
                            const AnnouncedUpdate& announced, const QString& folder);

// Whether fetchUpdate goes on to the next source after this one: it gave other bytes, or failed
// in a way another source may not share (failure_class.h).
bool leadsToNextSource(const SourceAttempt& attempt);

}  // namespace zandrel::net
