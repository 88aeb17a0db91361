#pragma once

// The file layer every writer of the program goes through: the download, the unpacking, the
// patch tool and the backups. Plain C++ and POSIX, no Qt, so that the patch tool and the fuzz
// targets link it as it is. Failures are FileError (errno + a message naming the file); the
// Qt layers turn them into zandrel::Error (Error::fromFileError).
//
// Files of our own in a folder we write carry the prefix ".zandrel-" (ownName() tells them,
// in any letter case): temporary files (".zandrel-tmp-…", ReplaceFile), staging folders
// (".zandrel-stage-…", StagingFolder) and the unpacking's set-aside folders. While a process of
// ours uses a temporary file or a staging folder it holds a lock (flock) on it, taken before the
// entry has its final name; the next writer of that folder removes those whose owner is gone (kill
// -9, power loss). Listings never show them, nor the unpacking's older unlocked ".zandrel-unpack-…"
// folders, which are therefore not swept.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

namespace zandrel::files {

class FileError : public std::runtime_error {
public:
    FileError(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
    // The errno value behind the failure.
    int code() const noexcept { return code_; }

private:
    int code_;
};

// The text for an errno value: "the disk is full" for ENOSPC and EDQUOT, so that a full disk
// is never reported as whatever call happened to notice it; strerror otherwise.
std::string describe(int err);
// Throws FileError(err, "<what> <path>: <describe(err)>").
[[noreturn]] void fail(int err, const std::string& what, const std::string& path);

// An owned file descriptor.
class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd();
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    int get() const { return fd_; }
    int release();
    // Closes now and reports a failed close (the last chance to hear of a failed write).
    void close(const std::string& path);

private:
    int fd_ = -1;
};

// Opens an existing regular file for reading. A final symbolic link is not followed and the
// open never blocks; fstat then has to show a regular file before a byte is read, so a FIFO,
// a device, a folder or a socket is refused at once. `st` receives the file's status.
Fd openRegular(const std::string& path, struct stat& st);

// Writes all n bytes, retrying short writes and EINTR. `path` only names the file in errors.
void writeAll(int fd, const void* data, std::size_t n, const std::string& path);
void writeAllAt(int fd, const void* data, std::size_t n, std::uint64_t offset,
                const std::string& path);
// Reads up to n bytes at offset; fewer only at the end of the file.
std::size_t readAt(int fd, void* data, std::size_t n, std::uint64_t offset,
                   const std::string& path);

// Whether a replaced file is flushed to disk before the rename (and the folder after it).
// The patch tool and the backups sync: they replace the player's only copy of a map, so after
// a crash the map must hold either its old or its new bytes. A download and the unpacking do
// not: what they write can be fetched or unpacked again, and flushing hundreds of megabytes
// would cost the player seconds for nothing.
enum class Sync { No, Yes };

// A temporary file beside `target`, renamed over it by commit(). Until then the target keeps
// its old bytes; a ReplaceFile destroyed without commit (any failure) removes its temporary
// file. The file is locked before it gets its name (made unnamed, O_TMPFILE, where the file
// system can), so that another process's sweep never takes it for a leftover. Creating one
// first sweeps the folder's leftovers.
class ReplaceFile {
public:
    // `sweep` false: the caller swept the folder already (one sweep for many files).
    ReplaceFile(const std::string& target, Sync sync, bool sweep = true);
    ~ReplaceFile();
    ReplaceFile(const ReplaceFile&) = delete;
    ReplaceFile& operator=(const ReplaceFile&) = delete;
    int fd() const { return fd_.get(); }
    const std::string& tempPath() const { return temp_; }
    const std::string& target() const { return target_; }
    // Renames the file in; with `replace` false only while the target's name is free (else
    // FileError EEXIST, and the temporary file goes).
    void commit(bool replace = true);

private:
    std::string target_;
    std::string temp_;
    Sync sync_;
    Fd fd_;
    bool committed_ = false;
};

// Replaces `target` with `bytes`, atomically as ReplaceFile does.
void replaceWith(const std::string& target, std::span<const std::uint8_t> bytes, Sync sync);

// Makes the empty file `out` share all `size` bytes of `in` (a clone, where the file system
// can): true when it did; false leaves `out` empty.
bool cloneData(int in, int out, std::uint64_t size, const std::string& outPath);
// Copies the bytes [from, to) of `in` to the same offsets of `out`, with the kernel's copy where
// it can; holes stay holes (and `out` does not grow for a trailing one).
void copyDataRange(int in, int out, std::uint64_t from, std::uint64_t to, const std::string& inPath,
                   const std::string& outPath);
// Copies the first `size` bytes of `in` into the empty file `out` and gives `out` that size.
// Holes stay holes, so a sparse file gives a sparse copy. A source that ends early is a
// failure ("changed while it was copied").
void copyData(int in, int out, std::uint64_t size, const std::string& inPath,
              const std::string& outPath);

// Copies a regular file over `to` (atomically, as ReplaceFile), keeping its permission bits,
// its modification time and its holes. The source's size and modification time are taken
// before and after: a source that changed while it was copied is a failure and `to` keeps its
// old bytes.
struct CopyTo {
    Sync sync = Sync::Yes;
    bool replace = true;  // false: `to` must be free when the copy is renamed in (EEXIST)
    bool sweep = true;    // false: the caller swept the folder already (one sweep, many copies)
};
void copyFile(const std::string& from, const std::string& to, const CopyTo& how);

// ---- Names of our own ----

inline constexpr std::string_view kOwnPrefix = ".zandrel-";
inline constexpr std::string_view kTempPrefix = ".zandrel-tmp-";
inline constexpr std::string_view kStagePrefix = ".zandrel-stage-";
// The unpacking's own staging folders, named before this layer existed. Hidden from listings
// but never swept: they carry no lock, so a live one cannot be told from a dead one.
inline constexpr std::string_view kUnpackPrefix = ".zandrel-unpack-";
// A staging folder whose commit could not be finished, kept for the next start.
inline constexpr std::string_view kRecoverPrefix = ".zandrel-recover-";

enum class OwnName { None, Temp, Stage, Unpack, Recover, Other };

// What a folder entry of ours is, from its name: anything that starts with ".zandrel-" in any
// letter case is ours (the game under Wine, and the unpacking, see names that differ only in
// case as one name); None for every other name.
OwnName ownName(std::string_view name);
// Whether a folder entry is one of ours: never listed, never written by an archive.
inline bool isOurs(std::string_view name) {
    return ownName(name) != OwnName::None;
}

// Removes our leftovers from `folder` whose owner is gone. Failures are ignored: a leftover
// that stays is hidden all the same and swept next time.
void sweep(const std::string& folder);

// A staging folder of ours inside `parent` (".zandrel-stage-…"), locked while it exists and
// removed with everything in it when destroyed. It is made and locked under another name of
// ours that no sweep removes, and only then renamed: a sweep never sees it unlocked. Creating
// one first sweeps `parent`.
class StagingFolder {
public:
    explicit StagingFolder(const std::string& parent);
    ~StagingFolder();
    StagingFolder(const StagingFolder&) = delete;
    StagingFolder& operator=(const StagingFolder&) = delete;
    const std::string& path() const { return path_; }
    int fd() const { return fd_.get(); }

private:
    std::string path_;
    Fd fd_;
};

// One writer of ours at a time in a folder: an exclusive lock (flock) on the folder itself,
// so that nothing is made in it for the lock. Released when destroyed (or when the process
// ends, however it ends). Locks of one process do not nest: a second FolderLock on the same
// folder in the same process waits for the first. On a file system that cannot lock a folder
// (NFS takes exclusive locks only on files open for writing), the lock is held without effect:
// the moves into place are still each whole.
class FolderLock {
public:
    // Takes the lock. While another process holds it, `waiting` is called about every 50 ms
    // (it may throw, to give up); without one, this waits in the kernel. Throws FileError when
    // the folder cannot be opened again.
    explicit FolderLock(int folderFd, const std::function<void()>& waiting = {});
    // The lock when no other process holds it, else nothing. Throws FileError as above.
    static std::optional<FolderLock> tryTake(int folderFd);
    FolderLock(FolderLock&&) = default;
    FolderLock& operator=(FolderLock&&) = default;

private:
    FolderLock() = default;
    Fd fd_;
};

// ---- Paths below a folder ----
//
// A path below a folder is a relative path with "/" between its elements. It is walked one
// element at a time, each opened relative to the folder before it and never through a link,
// so that nothing outside the folder is reached whatever the folder holds meanwhile.

// Why `element` cannot be one element of such a path, or nullptr when it can: empty, "." or
// "..", holding "/" or a NUL, or a name of our own (ownName).
const char* elementProblem(std::string_view element);
// Why `path` cannot name something below a folder, or nullptr when it can: empty, or an element
// that elementProblem refuses (so also a leading, trailing or doubled "/").
const char* pathProblem(std::string_view path);
// The elements of a path in order, empty ones included ("a//b" gives "a", "", "b"; "" none).
std::vector<std::string_view> elementsOf(std::string_view path);

struct FolderWalk {
    bool make = false;  // make missing folders (mode 0755)
    // Called after each folder made, with the path up to it (for an undo).
    std::function<void(std::string_view made)> made;
    // The folder the path is below, as failures name it.
    std::string_view rootName;
};

// Opens the folder `path` below the folder open as `root` ("" is `root` itself, opened
// again), element by element with O_NOFOLLOW | O_DIRECTORY: a link, a file or anything else
// that is not a folder where a folder goes is a failure, as is a path pathProblem refuses.
// Throws FileError naming the path up to the element that failed ("cannot create the folder
// "a/b" in "<rootName>": the disk is full"): the reason mkdirat gave when a folder could not be
// made, never the ENOENT of an open after it.
Fd openFolderBelow(int root, std::string_view path, const FolderWalk& walk = {});
// The same without making anything and without throwing: an invalid Fd with errno set when
// the folder is not there or not reachable.
Fd findFolderBelow(int root, std::string_view path);

// Moves the entry `from` of the folder `fromFd` to the free name `to` of the folder `toFd`:
// a rename that never replaces anything, or, across file systems, a synced copy of a regular
// file and the removal of the original. Throws FileError (EEXIST when `to` is taken).
void moveInto(int fromFd, const std::string& from, int toFd, const std::string& to,
              const std::string& toName);

// Removes a folder and everything below it without recursion and with one descriptor open at a
// time; symbolic links inside are removed, never followed.
void removeTree(const std::string& path);

// Bytes an unprivileged writer may still use on the file system that holds `folder`.
std::uint64_t freeBytes(const std::string& folder);

// The folder part of a path ("." for a bare name).
std::string folderOf(const std::string& path);

}  // namespace zandrel::files
