#pragma once

#include "checker.h"
#include "report.h"
#include "server/settings_reader.h"
#include "update_digest.h"

#include <QString>

#include <optional>

// The check's steps, in the order checkServer takes them, each in a unit of its own.
namespace zandrel::check {

// Step 1 (settings_step.cpp): connect.ini fetched into the work folder. False when there is
// nothing to go on with.
bool checkSettingsFetch(const Request& request, const QString& appFolder, Report& report);

// Step 2 (keys_step.cpp): each key's value in the order the server window reads them, then what
// it means for players; the optional keys after them.
server::Settings checkKeys(const QString& appFolder, Report& report);
void checkOptionalKeys(const server::Settings& settings, Report& report);

// Step 3 (update_step.cpp): the update fetched, weighed against the announced keys, then checked
// as an archive or a patch. The update's digest, when it was fetched.
std::optional<Digest> checkUpdate(const Request& request, const QString& appFolder,
                                  const server::Settings& settings, Report& report);
// archive_check.cpp: the program's header pass over the archive, then the archive unpacked into
// mapsFolder (made only then).
void checkArchive(const Request& request, const QString& archive, const QString& mapsFolder,
                  const server::Settings& settings, Report& report);
// patch_check.cpp: the patch described and, with a map given, tried on a copy of it in work.
void checkPatch(const QString& patchPath, const Request& request, const QString& work,
                const server::Settings& settings, Report& report);

// Step 4 (mirrors_step.cpp): every mirror fetched and weighed against the announced hash (or,
// without one, the update the server itself serves).
void checkMirrors(const Request& request, const QString& appFolder,
                  const server::Settings& settings, const std::optional<Digest>& served,
                  Report& report);

}  // namespace zandrel::check
