#pragma once

#include "base/messages.h"
#include "net/file_fetch.h"
#include "net/inet.h"
#include "net/transfer_outcome.h"

#include <QString>
#include <QStringList>

namespace zandrel::net {

// Fetches url with the caller's transfer component and stores the body as
// folder + separator + the text after the URL's last "/". Returns true when the whole body is
// stored. A busy component gives false at once, silently, touching nothing, and so does a
// request the caller cancelled (Inet::cancel) once it has dropped what arrived; any other failure
// shows one message box and gives false, leaving an earlier file of that name as it was.
// Never throws.
//
// The stored file takes the server's Last-Modified as its modification time and keeps where it
// came from and the server's ETag (see fetch_record.h). A transfer cut after bytes arrived is
// tried again, continuing from those bytes where the server allows it (see fetchWithRetries);
// they stay in a temporary file until the whole body is in. When the file there came from the same
// URL and is unchanged since, the request asks whether the server's copy changed
// (If-None-Match / If-Modified-Since); a 304 leaves the file as it is and gives true.
//
// fetchFile (file_fetch.h) does the same without the box, and says how it went.
bool DownloadFile(Inet& Inet1, const QString& url, const QString& folder, MessageBoxes& boxes);

// The update file, as DownloadFile stores it, from the first of sources that gives the announced
// bytes: the server's own address first, then its mirrors in order. The hash is taken as the
// bytes arrive (a continued transfer adds only the rest), and the size bounds every transfer: a
// reply that announces more, or brings more, is ended at once. A source is left for the next
// one after a failure another source may not share (failure_class.h) or other bytes; inet's
// stage says which source is being fetched. Stored under the name the first address gives; other
// bytes are never stored. Without a hash the mirrors cannot be trusted and only the first address
// is fetched. One box when no source gave it, naming what was expected and what arrived when a
// source gave other bytes; none for a cancel. fetchUpdate does the same without the box.
bool downloadUpdate(Inet& inet, const QStringList& sources, const AnnouncedUpdate& announced,
                    const QString& folder, MessageBoxes& boxes);

// The box a failed download shows: the transfer-or-write prompt, then why: the one source's
// cause, with what the player can do about it (adviceOn, for what was fetched); or, when several
// sources were tried, what each did ("Mirror 1: ..."), the first five of them, the rest counted
// ("and 4 more."). When a source gave other bytes than announced, what was expected instead of
// the prompt. Text from the server is shown escaped, each line bounded. Empty when there is
// nothing to tell: the file is in place, the player cancelled, or the component was busy.
QString failurePrompt(const TransferOutcome& outcome, const AnnouncedUpdate& announced = {},
                      Fetched what = Fetched::File);

// The one line failurePrompt gives for a single failed source: its cause, escaped and bounded,
// then what the player can do about it.
QString causeLine(const SourceAttempt& attempt, Fetched what);

// Shows failurePrompt's box, when there is one.
void showFailure(const TransferOutcome& outcome, MessageBoxes& boxes,
                 const AnnouncedUpdate& announced = {}, Fetched what = Fetched::File);

}  // namespace zandrel::net
