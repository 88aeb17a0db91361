#include "work_folder.h"

#include "report.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zandrel::check {

namespace {

constexpr char kPrefix[] = "zandrel-check-";
// Held locked (flock) by the tool and the check for as long as either runs: a folder whose lock
// file is there and can be locked belongs to a check that ended without removing it.
constexpr char kLockName[] = "running.lock";
constexpr char kLockMaking[] = "running.lock.making";

// The signals a process cannot catch or that do not end it by default are left alone; every
// other one, sent to the tool, ends the check and removes the folder first.
bool endsTheTool(int signal) {
    switch (signal) {
        case SIGKILL:
        case SIGSTOP:
        case SIGCHLD:
        case SIGCONT:
        case SIGTSTP:
        case SIGTTIN:
        case SIGTTOU:
        case SIGURG:
        case SIGWINCH:
            return false;
        default:
            return true;
    }
}

sigset_t endingSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s = 1; s <= SIGRTMAX; ++s)
        if (endsTheTool(s)) sigaddset(&set, s);
    return set;
}

std::string baseFolder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && *tmp ? tmp : "/tmp";
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    return base;
}

// The lock file appears under its name already locked, so that a sweep never takes a running
// check's folder for a stale one. -1 when it cannot be made; the folder is then never swept.
int lockFolder(const std::string& folder) {
    const std::string making = folder + '/' + kLockMaking;
    const int fd = ::open(making.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    const std::string pid = std::to_string(::getpid()) + '\n';
    const bool written = ::write(fd, pid.data(), pid.size()) == ssize_t(pid.size());
    if (!written || ::flock(fd, LOCK_EX | LOCK_NB) != 0 ||
        ::rename(making.c_str(), (folder + '/' + kLockName).c_str()) != 0) {
        ::unlink(making.c_str());
        ::close(fd);
        return -1;
    }
    return fd;
}

struct Folder {
    std::string path;  // empty: none could be made
    int lock = -1;
};

Folder makeFolder() {
    std::string path = baseFolder() + '/' + kPrefix + "XXXXXX";
    if (!::mkdtemp(path.data())) return {};
    return {path, lockFolder(path)};
}

// The lock goes with the folder: the file is removed with it, the descriptor closed after.
void removeFolder(const Folder& folder) {
    removeTree(folder.path);
    if (folder.lock >= 0) ::close(folder.lock);
}

// A folder of ours whose lock no process holds any more.
bool isStale(int base, const char* name) {
    struct stat st {};
    if (::fstatat(base, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode) ||
        st.st_uid != ::geteuid())
        return false;
    const std::string lockPath = std::string(name) + '/' + kLockName;
    const int fd = ::openat(base, lockPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat lock {};
    const bool stale =
        ::fstat(fd, &lock) == 0 && S_ISREG(lock.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return stale;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;  // on with the rest: as much as can go, goes
}

// The tool's exit status for the way the child ended.
int statusOf(int waitStatus) {
    if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
    if (WIFSIGNALED(waitStatus)) {
        std::fprintf(stderr, "zandrel-check: the check ended by signal %d (%s)\n",
                     WTERMSIG(waitStatus), ::strsignal(WTERMSIG(waitStatus)));
    }
    return kExitUnusable;
}

[[noreturn]] void endBy(int signal) {
    std::fflush(stdout);
    // Ended by a signal it was sent, not by a fault of its own: no core file.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
    ::raise(signal);
    std::_Exit(128 + signal);
}

}  // namespace

void sweepStaleFolders() {
    const std::string base = baseFolder();
    DIR* dir = ::opendir(base.c_str());
    if (!dir) return;
    while (const dirent* entry = ::readdir(dir)) {
        if (std::strncmp(entry->d_name, kPrefix, sizeof kPrefix - 1) != 0) continue;
        if (isStale(::dirfd(dir), entry->d_name)) removeTree(base + '/' + entry->d_name);
    }
    ::closedir(dir);
}

void removeTree(const std::string& folder) {
    if (folder.empty()) return;
    ::nftw(folder.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

int runInWorkFolder(const std::function<int(const std::string& workFolder)>& check) {
    // Blocked from before the folder exists, so no signal can end us between making it and
    // watching over it; the child gets the mask it started with.
    sigset_t watched = endingSignals();
    sigset_t original;
    sigaddset(&watched, SIGCHLD);
    ::sigprocmask(SIG_BLOCK, &watched, &original);

    sweepStaleFolders();
    const Folder folder = makeFolder();
    const pid_t parent = ::getpid();
    const pid_t child = folder.path.empty() ? -1 : ::fork();
    if (child <= 0) {
        // The child, or no folder (or no child) to watch over: the check runs here.
        if (child == 0) {
            // Ended with us, should we be killed outright.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (::getppid() != parent) std::_Exit(kExitUnusable);
        }
        ::sigprocmask(SIG_SETMASK, &original, nullptr);
        const int status = check(folder.path);
        if (child < 0) removeFolder(folder);
        return status;
    }
    for (;;) {
        int signal = 0;
        if (::sigwait(&watched, &signal) != 0) continue;
        if (signal == SIGCHLD) {
            int status = 0;
            if (::waitpid(child, &status, WNOHANG) != child) continue;  // not ended
            removeFolder(folder);
            return statusOf(status);
        }
        // The child may be writing in the folder: it ends before the folder goes.
        ::kill(child, SIGKILL);
        int status = 0;
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
        removeFolder(folder);
        endBy(signal);
    }
}

}  // namespace zandrel::check
