#pragma once

#include "archive/journal_format.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

namespace zandrel::archive {

// The record that makes a commit of StagedInstall recoverable. Before the first file is moved
// into the destination, the staging folder gets a file "journal" (written under another name,
// flushed, then renamed, so that it is either whole or absent) listing every move of the
// commit (journal_format.h); it is removed once the last move is made. A process killed
// between the two leaves the journal behind, and recoverInstalls() finishes the commit: every
// new file was complete in the staging folder before the first move, so rolling forward gives
// the whole update, while rolling back would need the replaced files, which the staging folder
// holds under the same names as the staged ones.
//
// Each file's move is recognised by the staged file's inode, size and time, which a rename
// keeps: the file in place carries them once moved, the staged name before. No move needs a
// write to the journal, so the commit costs one flushed file, whatever the number of files.
//
// A commit is finished only while every file it touches is still as it left it (moved) or as
// it found it (not moved yet). A journal that could not be followed is set aside and tried
// again at every start, and meanwhile a later update may have replaced the same maps: then the
// commit is abandoned instead of rolled over them. The maps stay as they are, the originals it
// had replaced are handed to the caller to keep (the backup folder), and the rest of it goes.
constexpr char kJournalName[] = "journal";

// Writes the journal into the staging folder, flushed to disk before it gets its name. Throws
// zandrel::Error.
void writeJournal(int stagingFd, const std::vector<JournalEntry>& entries, const QString& what);

// Keeps an original that an abandoned commit had replaced where the player can restore it: the
// file `name` of the folder `folderFd`, which was `path` below the destination, is moved out,
// and the name it is kept under returned. The map folder's owner gives it (where that is, is
// not the unpacking's to know). Throws zandrel::Error.
using KeepOriginal =
    std::function<QString(int folderFd, const std::string& name, const std::string& path)>;

// What recoverInstalls did.
struct Recovery {
    int finished = 0;      // commits rolled forward
    int abandoned = 0;     // commits abandoned, the destination having changed since
    QStringList kept;      // the originals abandoned commits had replaced: "<path>: <kept as>"
    QStringList problems;  // journals that could not be followed, left where they are
    bool busy = false;     // another process of ours was writing the destination: nothing done
    // What the player is told, once, of the abandoned commits; empty when there were none.
    QString notice() const;
};

// Finishes the commits that a killed process of ours left in `destination` (see above), or
// abandons those whose files changed since (their originals to `keep`; without it they wait,
// set aside, for a caller that gives one), then removes its other leftovers (files::sweep).
// Holds the destination's lock (files::FolderLock) throughout, and does nothing while another
// process of ours holds it. Failures are collected, never thrown: the destination is at worst
// left as it was found.
Recovery recoverInstalls(const QString& destination, const KeepOriginal& keep = {});
// The same for a caller that holds the destination's lock already (StagedInstall).
Recovery recoverLocked(int destFd, const QString& destination, const KeepOriginal& keep = {});

}  // namespace zandrel::archive
