#pragma once

#include "checker.h"
#include "net/transfer_outcome.h"
#include "report.h"
#include "server/settings_reader.h"
#include "update_digest.h"

#include <QString>

#include <optional>
#include <vector>

// The check's steps, in the order checkServer takes them, each in a unit of its own.
namespace zandrel::check {

// Step 1 (settings_step.cpp): connect.ini fetched into the work folder. False when there is
// nothing to go on with.
bool checkSettingsFetch(const Request& request, const QString& appFolder, Report& report);

// Step 2 (keys_step.cpp): each key's value in the order the server window reads them, then what
// it means for players; the optional keys after them.
server::Settings checkKeys(const QString& appFolder, Report& report);
// The optional keys also read the file for mirror keys the program never reads.
void checkOptionalKeys(const QString& appFolder, const server::Settings& settings, Report& report);

// What players' road to the update came to: the server's own address first, then (with a hash
// announced) each mirror in order while the source before it failed in a way that leads on.
// Sources are numbered as their keys: 0 the server's own address, N MirrorN.
struct UpdateRoad {
    QString file;                  // "zandrel.rar" or "zandrel.ppf": every source is stored so
    std::optional<Digest> served;  // the server's own update, when it arrived whole
    std::vector<net::SourceAttempt> tried;  // in order; the server's own holds "other bytes"
                                            // when what it served is not what is announced
    int givenBy = -1;                       // the source players get the update from; -1: none
    bool stopped = false;  // the checker's own failure: nothing more can be checked

    // The attempt of that source, when the road came to it.
    const net::SourceAttempt* attemptOf(int source) const;
};

// Where the road stores a source: the server's own in the work folder, mirror N in a folder of
// its own.
QString sourceFolder(const QString& appFolder, int source);

// Step 3 (update_step.cpp): players' road to the update, each source reported with what it did
// and the source players get the update from named; the update then checked as an archive or a
// patch.
UpdateRoad checkUpdate(const Request& request, const QString& appFolder,
                       const server::Settings& settings, Report& report);
// archive_check.cpp: the program's header pass over the archive, then the archive unpacked into
// mapsFolder (made only then).
void checkArchive(const Request& request, const QString& archive, const QString& mapsFolder,
                  const server::Settings& settings, Report& report);
// patch_check.cpp: the patch described and, with a map given, tried on a copy of it in work.
void checkPatch(const QString& patchPath, const Request& request, const QString& work,
                const server::Settings& settings, Report& report);

// Step 4 (mirrors_step.cpp): every mirror weighed against the announced hash (or, without one,
// the update the server itself serves): those the road tried as it found them, the others
// fetched now.
void checkMirrors(const Request& request, const QString& appFolder,
                  const server::Settings& settings, const UpdateRoad& road, Report& report);

}  // namespace zandrel::check
