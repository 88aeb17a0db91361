// Fuzzes the file layer's walk below a folder: the input is a path (its first byte chooses
// whether missing folders are made), walked in a scratch folder that holds a link to a folder
// outside, a dangling link, a file, a FIFO and a folder of our own. Checks, besides what ASan
// and UBSan see:
// - the walk never leaves the folder: nothing outside it changes, and a folder it opens is the
//   one the path names below the root, reached through folders only (no link on the way);
// - it never follows a link, and never enters a folder of ours;
// - a path it accepts round-trips: its elements joined by "/" give it back, and a folder made
//   by the walk is found again at that path; pathProblem accepts exactly the paths whose
//   elements are each accepted.

#include "base/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace {

namespace fs = std::filesystem;
using zandrel::files::Fd;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "paths: %s\n", what);
    std::abort();
}

struct Scratch {
    std::string top;
    Scratch() {
        char dir[] = "/tmp/fuzz-paths-XXXXXX";
        if (!::mkdtemp(dir)) fail("no scratch folder");
        top = dir;
        fs::create_directories(top + "/root/real/deeper");
        fs::create_directories(top + "/root/.zandrel-stage-x");
        fs::create_directories(top + "/outside/inside");
        fs::create_directory_symlink(top + "/outside", top + "/root/link");
        fs::create_directory_symlink(top + "/outside", top + "/root/real/up");
        fs::create_symlink(top + "/gone", top + "/root/dangling");
        std::FILE* f = std::fopen((top + "/root/file").c_str(), "w");
        if (f) std::fclose(f);
        ::mkfifo((top + "/root/fifo").c_str(), 0600);
    }
    ~Scratch() {
        std::error_code ec;
        fs::remove_all(top, ec);
    }
};

std::size_t countBelow(const std::string& folder) {
    std::size_t n = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        ++n;
    return n;
}

void checkSplitting(std::string_view path) {
    std::string joined;
    bool first = true;
    bool eachAccepted = !path.empty();
    for (std::string_view e : zandrel::files::elementsOf(path)) {
        joined += (first ? "" : "/") + std::string(e);
        first = false;
        if (zandrel::files::elementProblem(e)) eachAccepted = false;
        if (!zandrel::files::elementProblem(e) &&
            (e.empty() || e == "." || e == ".." || e.find('\0') != std::string_view::npos ||
             zandrel::files::isOurs(e)))
            fail("an element accepted that may not be one");
    }
    if (joined != path) fail("elements do not join back into the path");
    if ((zandrel::files::pathProblem(path) == nullptr) != eachAccepted)
        fail("pathProblem disagrees with its elements");
}

// The folder the path names, reached element by element through folders only.
bool plainFolderAt(const std::string& root, std::string_view path, struct stat& st) {
    std::string at = root;
    for (std::string_view e : zandrel::files::elementsOf(path)) {
        at += "/" + std::string(e);
        if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    }
    return ::lstat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 2048) return 0;
    const bool make = data[0] & 1;
    const std::string path(reinterpret_cast<const char*>(data) + 1, size - 1);
    checkSplitting(path);

    Scratch scratch;
    const std::string root = scratch.top + "/root";
    const std::size_t outsideBefore = countBelow(scratch.top + "/outside");
    const Fd rootFd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    zandrel::files::FolderWalk walk;
    walk.make = make;
    Fd opened;
    try {
        opened = zandrel::files::openFolderBelow(rootFd.get(), path, walk);
    } catch (const zandrel::files::FileError&) {
    }
    if (countBelow(scratch.top + "/outside") != outsideBefore) fail("a change outside the folder");
    if (fs::exists(scratch.top + "/gone")) fail("a folder made through a dangling link");
    if (opened.get() < 0) return 0;

    if (!path.empty() && zandrel::files::pathProblem(path)) fail("a refused path was walked");
    struct stat walked {
    }, named{};
    if (::fstat(opened.get(), &walked) != 0) fail("cannot read the folder walked to");
    if (!plainFolderAt(root, path, named)) fail("walked through something that is not a folder");
    if (walked.st_ino != named.st_ino || walked.st_dev != named.st_dev)
        fail("walked to another folder than the path names");
    const Fd again = zandrel::files::findFolderBelow(rootFd.get(), path);
    struct stat found {};
    if (again.get() < 0 || ::fstat(again.get(), &found) != 0 || found.st_ino != walked.st_ino)
        fail("a folder walked to is not found again");
    return 0;
}
