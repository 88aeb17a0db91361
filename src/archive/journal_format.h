#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace zandrel::archive {

// What a file in the destination is, as far as recovery tells one from another: a rename keeps
// all three, a new file or a write changes one of them.
struct FileState {
    std::uint64_t inode = 0;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;  // modification time, nanoseconds since the epoch
    bool operator==(const FileState&) const = default;
};

// A file's state from its status (stat, fstat, fstatat).
FileState fileState(const struct stat& st);

// One move of a commit (see install_journal.h).
struct JournalEntry {
    bool folder = false;
    std::string staged;  // the file's name in the staging folder (files only)
    // The staged file as the commit leaves it in place. A journal of the first format records
    // only its inode (`recorded` false).
    FileState left;
    // The file the move replaces, as the commit found it; nothing when the name was free.
    std::optional<FileState> found;
    bool recorded = true;
    std::string path;  // relative to the destination, "/" between the elements, any bytes
};

// A journal larger than this is not one of ours: its lines are a path of at most kMaxPathBytes
// (three times that escaped) and a few numbers, one per entry of an archive (ten thousand by
// default).
constexpr std::size_t kMaxJournalBytes = 64 << 20;

// The journal's text. Paths are written byte for byte, except that "%", control characters,
// the space and every byte from 0x7F up are written "%XX" (two capital hex digits): a name in
// a code page (a RAR 4 name without its Unicode flag) is held as it is, and a line never
// breaks inside a path.
std::string formatJournal(const std::vector<JournalEntry>& entries);

// The journal read back; nothing when it is not one we wrote (truncated, a line out of form,
// an escape we would not have written, a path that is absolute, has "..", "." or empty
// elements, control characters, or names our own staging folders and temporary files, a staged
// name that is not a plain number). The first format ("zandrel-journal 1", paths unescaped) is
// read too. It comes from disk: whatever it says, recovery only moves files between the
// staging folder and the destination below it.
std::optional<std::vector<JournalEntry>> parseJournal(std::string_view text,
                                                      std::string* why = nullptr);

}  // namespace zandrel::archive
