#include "base/files.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace zandrel::files {

namespace {

// A staging folder while it is made and locked, before its final name: never swept.
constexpr std::string_view kNewFolderPrefix = ".zandrel-new-";

std::string randomSuffix() {
    static std::mt19937_64 gen{std::random_device{}()};
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string s;
    for (int i = 0; i < 12; ++i) s += digits[gen() % 36];
    return s;
}

std::string joined(const std::string& folder, std::string_view name) {
    if (folder.empty()) return std::string(name);
    return folder.back() == '/' ? folder + std::string(name) : folder + "/" + std::string(name);
}

// Opens the folder itself; the last component of `folder` may not be a link.
Fd openFolder(const std::string& folder) {
    return Fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

void syncFolder(const std::string& folder) {
    // Makes a rename durable. The data is on disk already, so a failure here loses nothing
    // that was there before and is not reported.
    Fd dir = openFolder(folder);
    if (dir.get() >= 0) ::fsync(dir.get());
}

// Copies [from, to) at the same offsets, with the kernel's copy where it can.
void copyRange(int in, int out, std::uint64_t from, std::uint64_t to, const std::string& inPath,
               const std::string& outPath, bool& kernelCopy, std::vector<char>& buf) {
    std::uint64_t done = from;
    while (kernelCopy && done < to) {
        loff_t inOff = loff_t(done), outOff = loff_t(done);
        const std::size_t want = std::size_t(std::min<std::uint64_t>(to - done, 1u << 30));
        const ssize_t n = ::copy_file_range(in, &inOff, out, &outOff, want, 0);
        if (n > 0) {
            done += std::uint64_t(n);
        } else if (n == 0) {
            throw FileError(EIO, "cannot copy " + inPath + ": it changed while it was copied");
        } else if (errno == EINTR) {
            continue;
        } else if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                   errno == EBADF || errno == EPERM) {
            kernelCopy = false;  // not between these files: copy by hand below
        } else {
            fail(errno, "cannot copy to", outPath);
        }
    }
    while (done < to) {
        if (buf.empty()) buf.resize(1 << 20);
        const std::size_t want = std::size_t(std::min<std::uint64_t>(to - done, buf.size()));
        const std::size_t got = readAt(in, buf.data(), want, done, inPath);
        if (got != want) {
            throw FileError(EIO, "cannot copy " + inPath + ": it changed while it was copied");
        }
        writeAllAt(out, buf.data(), got, done, outPath);
        done += got;
    }
}

bool sameVersion(const struct stat& a, const struct stat& b) {
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec && a.st_ino == b.st_ino && a.st_dev == b.st_dev;
}

// Takes the lock that marks a file or folder of ours as in use.
bool lockNow(int fd) {
    int r;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    return r == 0;
}

}  // namespace

std::string describe(int err) {
    if (err == ENOSPC || err == EDQUOT) return "the disk is full";
    return std::strerror(err);
}

void fail(int err, const std::string& what, const std::string& path) {
    throw FileError(err, what + " " + path + ": " + describe(err));
}

Fd::~Fd() {
    if (fd_ >= 0) ::close(fd_);
}

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.release();
    }
    return *this;
}

int Fd::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void Fd::close(const std::string& path) {
    // Linux releases the descriptor even when close fails, so it is never retried.
    if (fd_ >= 0 && ::close(release()) != 0 && errno != EINTR) fail(errno, "cannot write", path);
}

Fd openRegular(const std::string& path, struct stat& st) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        if (errno == ELOOP) {
            throw FileError(ELOOP, "cannot open " + path + ": it is a symbolic link");
        }
        fail(errno, "cannot open", path);
    }
    if (::fstat(fd.get(), &st) != 0) fail(errno, "cannot read", path);
    if (S_ISDIR(st.st_mode)) fail(EISDIR, "cannot open", path);
    if (!S_ISREG(st.st_mode)) {
        throw FileError(EINVAL, "cannot open " + path + ": not a regular file");
    }
    // Reads of a regular file never block anyway; clear the flag all the same.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

namespace {

// Hands n bytes to one write call after another until all are written, retrying EINTR; a call
// that writes nothing is an I/O error rather than a loop forever.
template <class WriteSome>
void writeLoop(const void* data, std::size_t n, const std::string& path, WriteSome writeSome) {
    const char* p = static_cast<const char*>(data);
    std::uint64_t done = 0;
    while (n > 0) {
        const ssize_t r = writeSome(p, n, done);
        if (r < 0) {
            if (errno == EINTR) continue;
            fail(errno, "cannot write", path);
        }
        if (r == 0) fail(EIO, "cannot write", path);
        p += r;
        n -= std::size_t(r);
        done += std::uint64_t(r);
    }
}

}  // namespace

void writeAll(int fd, const void* data, std::size_t n, const std::string& path) {
    writeLoop(data, n, path, [fd](const char* p, std::size_t left, std::uint64_t) {
        return ::write(fd, p, left);
    });
}

void writeAllAt(int fd, const void* data, std::size_t n, std::uint64_t offset,
                const std::string& path) {
    writeLoop(data, n, path, [fd, offset](const char* p, std::size_t left, std::uint64_t done) {
        return ::pwrite(fd, p, left, off_t(offset + done));
    });
}

std::size_t readAt(int fd, void* data, std::size_t n, std::uint64_t offset,
                   const std::string& path) {
    std::size_t done = 0;
    while (done < n) {
        const ssize_t r =
            ::pread(fd, static_cast<char*>(data) + done, n - done, off_t(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            fail(errno, "cannot read", path);
        }
        if (r == 0) break;
        done += std::size_t(r);
    }
    return done;
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

// An unnamed file in `folder`, locked, then linked in under a free temporary name: it is never
// visible unlocked. Invalid when the file system (or a missing /proc) does not allow it.
Fd lockedTemporary(const std::string& folder, std::string& temp) {
    Fd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (fd.get() < 0) return fd;
    lockNow(fd.get());
    const std::string self = "/proc/self/fd/" + std::to_string(fd.get());
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = joined(folder, std::string(kTempPrefix) + randomSuffix());
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return fd;
        if (errno != EEXIST) break;
    }
    return Fd();
}

}  // namespace

ReplaceFile::ReplaceFile(const std::string& target, Sync sync, bool sweepFirst)
    : target_(target), sync_(sync) {
    const std::string folder = folderOf(target);
    if (sweepFirst) sweep(folder);
    fd_ = lockedTemporary(folder, temp_);
    if (fd_.get() >= 0) return;
    for (int attempt = 0;; ++attempt) {
        temp_ = joined(folder, std::string(kTempPrefix) + randomSuffix());
        fd_ = Fd(::open(temp_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (fd_.get() >= 0) break;
        if (errno != EEXIST || attempt > 100) {
            fail(errno, "cannot create a temporary file in", folder);
        }
    }
    // Marks the file as in use, so that a sweep by another process of ours leaves it alone.
    lockNow(fd_.get());
}

ReplaceFile::~ReplaceFile() {
    if (!committed_) ::unlink(temp_.c_str());
}

namespace {

// rename(), or one that leaves a taken name alone (EEXIST); on a file system without that
// kind of rename, the name is looked at first.
bool renameIn(const std::string& from, const std::string& to, bool replace) {
    if (replace) return ::rename(from.c_str(), to.c_str()) == 0;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return false;
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}

}  // namespace

void ReplaceFile::commit(bool replace) {
    if (sync_ == Sync::Yes && ::fsync(fd_.get()) != 0) fail(errno, "cannot write", temp_);
    // The lock stays until the rename (held through a second descriptor of the same open file):
    // an unlocked temporary file is a leftover to another writer's sweep.
    const Fd locked(::dup(fd_.get()));
    fd_.close(temp_);
    if (!renameIn(temp_, target_, replace)) fail(errno, "cannot replace", target_);
    committed_ = true;
    if (sync_ == Sync::Yes) syncFolder(folderOf(target_));
}

void replaceWith(const std::string& target, std::span<const std::uint8_t> bytes, Sync sync) {
    ReplaceFile out(target, sync);
    writeAll(out.fd(), bytes.data(), bytes.size(), out.tempPath());
    out.commit();
}

bool cloneData(int in, int out, std::uint64_t size, const std::string& outPath) {
    if (size == 0 || ::ioctl(out, FICLONE, in) != 0) return false;
    // A clone shares the blocks (holes included) but takes the whole source as it is now.
    struct stat st {};
    if (::fstat(out, &st) == 0 && std::uint64_t(st.st_size) == size) return true;
    if (::ftruncate(out, 0) != 0) fail(errno, "cannot write", outPath);
    return false;
}

void copyDataRange(int in, int out, std::uint64_t from, std::uint64_t to, const std::string& inPath,
                   const std::string& outPath) {
    bool kernelCopy = true;
    std::vector<char> buf;
    std::uint64_t at = from;
    while (at < to) {
        off_t data = ::lseek(in, off_t(at), SEEK_DATA);
        off_t hole = 0;
        if (data < 0) {
            if (errno == ENXIO) break;  // only a hole up to the end
            // No hole support here: all of it is data.
            data = off_t(at);
            hole = off_t(to);
        } else {
            hole = ::lseek(in, data, SEEK_HOLE);
            if (hole < 0) hole = off_t(to);
        }
        if (std::uint64_t(data) >= to) break;
        const std::uint64_t end = std::min<std::uint64_t>(std::uint64_t(hole), to);
        copyRange(in, out, std::uint64_t(data), end, inPath, outPath, kernelCopy, buf);
        at = end;
    }
}

void copyData(int in, int out, std::uint64_t size, const std::string& inPath,
              const std::string& outPath) {
    if (size > std::uint64_t(INT64_MAX)) fail(EFBIG, "cannot copy", inPath);
    if (cloneData(in, out, size, outPath)) return;
    copyDataRange(in, out, 0, size, inPath, outPath);
    // A hole up to `size` is only a hole if the source still reaches that far.
    struct stat st {};
    if (::fstat(in, &st) != 0) fail(errno, "cannot read", inPath);
    if (std::uint64_t(st.st_size) < size) {
        throw FileError(EIO, "cannot copy " + inPath + ": it changed while it was copied");
    }
    // The size, with the trailing hole if there is one.
    if (::ftruncate(out, off_t(size)) != 0) fail(errno, "cannot write", outPath);
}

void copyFile(const std::string& from, const std::string& to, const CopyTo& how) {
    struct stat before {};
    Fd in = openRegular(from, before);
    ReplaceFile out(to, how.sync, how.sweep);
    // Failures name the file being replaced, not the temporary file it is written as.
    copyData(in.get(), out.fd(), std::uint64_t(before.st_size), from, to);
    // As a Windows copy does: the source's permissions (a read-only map gives a read-only
    // copy) and its modification time.
    if (::fchmod(out.fd(), before.st_mode & 0777) != 0) fail(errno, "cannot write", to);
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ::futimens(out.fd(), times);  // a copy with the current time is still a good copy
    struct stat after {};
    if (::fstat(in.get(), &after) != 0) fail(errno, "cannot read", from);
    if (!sameVersion(before, after)) {
        throw FileError(EIO, "cannot copy " + from + ": it changed while it was copied");
    }
    out.commit(how.replace);
}

namespace {

bool startsWithFolded(std::string_view name, std::string_view prefix) {
    if (name.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = name[i];
        const char lower = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
        if (lower != prefix[i]) return false;
    }
    return true;
}

}  // namespace

OwnName ownName(std::string_view name) {
    // No letter of the prefix has a case twin outside ASCII (as the Kelvin sign is one of
    // "k"), so folding ASCII is folding all of it.
    if (!startsWithFolded(name, kOwnPrefix)) return OwnName::None;
    if (startsWithFolded(name, kTempPrefix)) return OwnName::Temp;
    if (startsWithFolded(name, kStagePrefix)) return OwnName::Stage;
    if (startsWithFolded(name, kUnpackPrefix)) return OwnName::Unpack;
    if (startsWithFolded(name, kRecoverPrefix)) return OwnName::Recover;
    return OwnName::Other;
}

void sweep(const std::string& folder) {
    Fd dirFd = openFolder(folder);
    if (dirFd.get() < 0) return;
    DIR* dir = ::fdopendir(::dup(dirFd.get()));
    if (!dir) return;
    std::vector<std::string> names;
    while (const dirent* d = ::readdir(dir)) {
        const OwnName kind = ownName(d->d_name);
        if (kind == OwnName::Temp || kind == OwnName::Stage) names.emplace_back(d->d_name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
        Fd fd(::openat(dirFd.get(), name.c_str(),
                       O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        struct stat st {};
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) continue;
        // A lock we get is a lock nobody holds: the process that made the entry is gone.
        if (!lockNow(fd.get())) continue;
        const OwnName kind = ownName(name);
        if (S_ISDIR(st.st_mode) && kind == OwnName::Stage) {
            removeTree(joined(folder, name));
        } else if (S_ISREG(st.st_mode) && kind == OwnName::Temp) {
            ::unlinkat(dirFd.get(), name.c_str(), 0);
        }
    }
}

StagingFolder::StagingFolder(const std::string& parent) {
    sweep(parent);
    std::string suffix, made;
    for (int attempt = 0;; ++attempt) {
        suffix = randomSuffix();
        made = joined(parent, std::string(kNewFolderPrefix) + suffix);
        if (::mkdir(made.c_str(), 0700) == 0) break;
        if (errno != EEXIST || attempt > 100) fail(errno, "cannot create a folder in", parent);
    }
    fd_ = Fd(::open(made.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd_.get() >= 0) lockNow(fd_.get());
    path_ = joined(parent, std::string(kStagePrefix) + suffix);
    if (fd_.get() < 0 ||
        ::renameat2(AT_FDCWD, made.c_str(), AT_FDCWD, path_.c_str(), RENAME_NOREPLACE) != 0) {
        const int err = errno;
        ::rmdir(made.c_str());
        fail(err, "cannot create a folder in", parent);
    }
}

StagingFolder::~StagingFolder() {
    removeTree(path_);
}

void removeTree(const std::string& root) {
    // Depth first by path: descend into the first sub-folder found, remove files on the way,
    // remove a folder once it is empty, then look at its parent again. A folder that cannot
    // be removed ends the attempt (it would be found again and again).
    std::vector<std::string> stack{root};
    while (!stack.empty()) {
        const std::string top = stack.back();
        const int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (fd >= 0 && !dir) ::close(fd);
        if (!dir) {
            if (::rmdir(top.c_str()) != 0 && ::unlink(top.c_str()) != 0) return;
            stack.pop_back();
            continue;
        }
        std::string sub;
        while (const dirent* d = ::readdir(dir)) {
            if (std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0) continue;
            struct stat st {};
            if (::fstatat(::dirfd(dir), d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                sub = d->d_name;
                break;
            }
            ::unlinkat(::dirfd(dir), d->d_name, 0);
        }
        ::closedir(dir);
        if (!sub.empty()) {
            stack.push_back(joined(top, sub));
        } else {
            if (::rmdir(top.c_str()) != 0) return;
            stack.pop_back();
        }
    }
}

std::uint64_t freeBytes(const std::string& folder) {
    struct statvfs vfs {};
    if (::statvfs(folder.c_str(), &vfs) != 0) fail(errno, "cannot read the free space of", folder);
    return std::uint64_t(vfs.f_bavail) * std::uint64_t(vfs.f_frsize);
}

// ---- the folder lock ----

namespace {

Fd openToLock(int folderFd) {
    Fd fd(::openat(folderFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) fail(errno, "cannot lock", "the folder");
    return fd;
}

// True when locked, or when the file system cannot lock a folder at all; false when another
// holds the lock.
bool lockFolderNow(int fd) {
    if (lockNow(fd)) return true;
    if (errno == EWOULDBLOCK) return false;
    if (errno == EBADF || errno == ENOLCK || errno == EINVAL || errno == EOPNOTSUPP) return true;
    fail(errno, "cannot lock", "the folder");
}

}  // namespace

FolderLock::FolderLock(int folderFd, const std::function<void()>& waiting)
    : fd_(openToLock(folderFd)) {
    while (!lockFolderNow(fd_.get())) {
        if (!waiting) {
            int r;
            do {
                r = ::flock(fd_.get(), LOCK_EX);
            } while (r != 0 && errno == EINTR);
            if (r != 0) fail(errno, "cannot lock", "the folder");
            return;
        }
        waiting();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

std::optional<FolderLock> FolderLock::tryTake(int folderFd) {
    FolderLock lock;
    lock.fd_ = openToLock(folderFd);
    if (lockFolderNow(lock.fd_.get())) return lock;
    return std::nullopt;
}

// ---- paths below a folder ----

const char* elementProblem(std::string_view element) {
    if (element.empty()) return "an empty name";
    if (element == "." || element == "..") return "a \".\" or \"..\" name";
    if (element.find('/') != std::string_view::npos) return "a name with a \"/\"";
    if (element.find('\0') != std::string_view::npos) return "a name with a NUL";
    if (isOurs(element)) return "a name Zandrel keeps for itself";
    return nullptr;
}

std::vector<std::string_view> elementsOf(std::string_view path) {
    std::vector<std::string_view> elements;
    if (path.empty()) return elements;
    std::size_t start = 0;
    for (;;) {
        const std::size_t slash = path.find('/', start);
        elements.push_back(path.substr(start, slash - start));
        if (slash == std::string_view::npos) return elements;
        start = slash + 1;
    }
}

const char* pathProblem(std::string_view path) {
    if (path.empty()) return "an empty path";
    for (const std::string_view element : elementsOf(path))
        if (const char* problem = elementProblem(element)) return problem;
    return nullptr;
}

namespace {

constexpr int kFolderFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// One step of a walk: the folder `element` below `parent`, made first when missing and asked
// to. -1 with errno set on failure; `making` says it was making the folder that failed, so
// that errno is the reason mkdirat gave.
int stepInto(int parent, const std::string& element, bool make, bool& madeIt, bool& making) {
    madeIt = making = false;
    const int fd = ::openat(parent, element.c_str(), kFolderFlags);
    if (fd >= 0 || errno != ENOENT || !make) return fd;
    if (::mkdirat(parent, element.c_str(), 0755) == 0) {
        madeIt = true;
    } else if (errno != EEXIST) {  // EEXIST: made meanwhile, and opened below
        making = true;
        return -1;
    }
    return ::openat(parent, element.c_str(), kFolderFlags);
}

// The walk itself: an invalid Fd with errno set on failure, `failedAt` the path up to the
// element that failed.
Fd walkBelow(int root, std::string_view path, const FolderWalk& walk, std::string& failedAt,
             bool& making) {
    making = false;
    if (!path.empty() && pathProblem(path)) {
        failedAt = std::string(path);
        errno = EINVAL;
        return Fd();
    }
    Fd fd(::openat(root, ".", kFolderFlags));
    std::size_t end = 0;
    for (const std::string_view element : elementsOf(path)) {
        if (fd.get() < 0) break;
        end += (end ? 1 : 0) + element.size();
        bool madeIt = false;
        const int next = stepInto(fd.get(), std::string(element), walk.make, madeIt, making);
        const int err = errno;
        fd = Fd(next);
        if (madeIt && walk.made) walk.made(path.substr(0, end));
        if (fd.get() < 0) failedAt = std::string(path.substr(0, end));
        errno = err;
    }
    return fd;
}

}  // namespace

Fd openFolderBelow(int root, std::string_view path, const FolderWalk& walk) {
    std::string failedAt;
    bool making = false;
    Fd fd = walkBelow(root, path, walk, failedAt, making);
    if (fd.get() >= 0) return fd;
    const int err = errno;
    std::string message =
        std::string(making ? "cannot create" : "cannot open") + " the folder \"" + failedAt + "\"";
    if (!walk.rootName.empty()) message += " in \"" + std::string(walk.rootName) + "\"";
    if (err == ELOOP) throw FileError(err, message + ": it is a symbolic link");
    if (err == EINVAL) throw FileError(err, message + ": " + pathProblem(path));
    throw FileError(err, message + ": " + describe(err));
}

Fd findFolderBelow(int root, std::string_view path) {
    std::string failedAt;
    bool making = false;
    return walkBelow(root, path, {}, failedAt, making);
}

void moveInto(int fromFd, const std::string& from, int toFd, const std::string& to,
              const std::string& toName) {
    if (::renameat2(fromFd, from.c_str(), toFd, to.c_str(), RENAME_NOREPLACE) == 0) return;
    if (errno != EXDEV) fail(errno, "cannot move into", toName);
    // Another file system: a copy, synced before the original goes.
    struct stat st {};
    Fd in(::openat(fromFd, from.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0) fail(errno, "cannot read", from);
    if (!S_ISREG(st.st_mode)) throw FileError(EINVAL, "cannot move " + from + ": not a file");
    Fd out(::openat(toFd, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    st.st_mode & 0777));
    if (out.get() < 0) fail(errno, "cannot move into", toName);
    try {
        copyData(in.get(), out.get(), std::uint64_t(st.st_size), from, toName);
        if (::fsync(out.get()) != 0) fail(errno, "cannot write", toName);
        out.close(toName);
    } catch (const FileError&) {
        ::unlinkat(toFd, to.c_str(), 0);
        throw;
    }
    ::fsync(toFd);
    ::unlinkat(fromFd, from.c_str(), 0);
}

}  // namespace zandrel::files
