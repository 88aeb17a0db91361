// The file layer's walks below a folder, names of our own, the folder lock, and entries of
// ours that a sweep by another writer must never take for leftovers.
#include "base/files.h"
#include "files_tiny_disk.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zandrel::files {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

class PathsBelow : public ::testing::Test {
protected:
    PathsBelow() {
        char dir[] = "/tmp/zandrel-paths-test-XXXXXX";
        top = ::mkdtemp(dir);
        fs::create_directories(top + "/root");
        fs::create_directories(top + "/outside");
        rootFd = Fd(::open(root().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    ~PathsBelow() override { fs::remove_all(top); }

    std::string root() const { return top + "/root"; }
    std::string at(const std::string& relative) const { return root() + "/" + relative; }
    static void put(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    std::vector<std::string> outsideNames() const {
        std::vector<std::string> names;
        for (const auto& e : fs::recursive_directory_iterator(top + "/outside"))
            names.push_back(e.path().string());
        return names;
    }

    std::string top;
    Fd rootFd;
};

TEST(OwnNames, AreOursInEveryLetterCaseAndOnlyWithTheWholePrefix) {
    struct Case {
        const char* name;
        OwnName kind;
    } cases[] = {
        {".zandrel-tmp-abc123", OwnName::Temp},
        {".ZANDREL-TMP-abc123", OwnName::Temp},
        {".zandrel-stage-x", OwnName::Stage},
        {".Zandrel-Stage-x", OwnName::Stage},
        {".zandrel-unpack-0badf00d", OwnName::Unpack},
        {".ZANDREL-RECOVER-12-0", OwnName::Recover},
        {".ZANDREL-LOCK", OwnName::Other},
        {".zandrel-x.map", OwnName::Other},
        {".zandrel-", OwnName::Other},
        {".zandrel", OwnName::None},
        {".zandrel_tmp-x", OwnName::None},
        {"zandrel-tmp-abc", OwnName::None},
        {"a.zandrel-tmp-x", OwnName::None},
        {"bloodgulch.map", OwnName::None},
        {".hidden.map", OwnName::None},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ownName(c.name), c.kind);
        EXPECT_EQ(isOurs(c.name), c.kind != OwnName::None);
    }
}

// What may be walked below a folder: plain elements only, and none of ours at any depth.
TEST(PathProblem, RefusesEveryPathThatCouldLeaveTheFolderOrEnterOneOfOurs) {
    struct Case {
        std::string path;
        bool accepted;
    } cases[] = {
        {"a.map", true},
        {"sub/deeper/x.map", true},
        {"caf\xe9.map", true},  // any bytes but "/" and NUL
        {"...", true},
        {" spaced name ", true},
        {"", false},
        {"/etc/passwd", false},
        {"sub/", false},
        {"a//b", false},
        {".", false},
        {"a/./b", false},
        {"..", false},
        {"a/../../b", false},
        {"a\0b"s, false},
        {".zandrel-stage-x", false},
        {"sub/.zandrel-x.map", false},
        {".ZANDREL-RECOVER-1-0/journal", false},
        {"a/b/.Zandrel-Tmp-1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(pathProblem(c.path) == nullptr, c.accepted);
        if (!c.accepted) continue;
        // A path it accepts comes back from its elements as it was.
        std::string joined;
        for (std::string_view e : elementsOf(c.path))
            joined += (joined.empty() ? "" : "/") + std::string(e);
        EXPECT_EQ(joined, c.path);
    }
}

// A walk never goes through a link or anything else that is not a folder, and never makes
// anything outside: whatever is in the way fails the walk and names where it stopped.
TEST_F(PathsBelow, AWalkStopsAtAnythingThatIsNotAFolderOfTheFolder) {
    fs::create_directories(at("real/deeper"));
    fs::create_directory_symlink(top + "/outside", at("link"));
    fs::create_directory_symlink(top + "/outside", at("real/link"));
    fs::create_symlink(top + "/gone", at("dangling"));
    put(at("file"), "a file");
    ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
    struct Case {
        const char* path;
        int code;
        const char* named;  // the path up to the element that failed
    } cases[] = {
        {"link/made", ELOOP, "link"},
        {"real/link/made", ELOOP, "real/link"},
        {"dangling/made", ELOOP, "dangling"},
        {"file/made", ENOTDIR, "file"},
        {"fifo/made", ENOTDIR, "fifo"},
        {"real/../../outside", EINVAL, "real/../../outside"},
        {".zandrel-stage-x/made", EINVAL, ".zandrel-stage-x/made"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        for (bool make : {false, true}) {
            FolderWalk walk;
            walk.make = make;
            walk.rootName = "maps";
            try {
                openFolderBelow(rootFd.get(), c.path, walk);
                ADD_FAILURE() << "walked";
            } catch (const FileError& e) {
                const std::string message = e.what();
                // O_NOFOLLOW | O_DIRECTORY on a link: ELOOP, or ENOTDIR on some kernels.
                if (c.code == ELOOP)
                    EXPECT_TRUE(e.code() == ELOOP || e.code() == ENOTDIR) << message;
                else
                    EXPECT_EQ(e.code(), c.code) << message;
                EXPECT_NE(message.find("\""s + c.named + "\" in \"maps\""), std::string::npos)
                    << message;
            }
            EXPECT_EQ(findFolderBelow(rootFd.get(), c.path).get(), -1);
        }
    }
    EXPECT_TRUE(outsideNames().empty());
    EXPECT_FALSE(fs::exists(top + "/outside/made"));
}

TEST_F(PathsBelow, AWalkThatMakesFoldersReportsEachOneItMade) {
    fs::create_directories(at("there"));
    std::vector<std::string> made;
    FolderWalk walk{true, [&](std::string_view p) { made.emplace_back(p); }, "maps"};
    const Fd deep = openFolderBelow(rootFd.get(), "there/new/newer", walk);
    EXPECT_GE(deep.get(), 0);
    EXPECT_EQ(made, (std::vector<std::string>{"there/new", "there/new/newer"}));
    EXPECT_TRUE(fs::is_directory(at("there/new/newer")));
    // Walking again makes nothing; "" is the folder itself.
    made.clear();
    EXPECT_GE(openFolderBelow(rootFd.get(), "there/new/newer", walk).get(), 0);
    EXPECT_GE(openFolderBelow(rootFd.get(), "", walk).get(), 0);
    EXPECT_TRUE(made.empty());
    // Without making, a missing folder is only missing.
    errno = 0;
    EXPECT_EQ(findFolderBelow(rootFd.get(), "there/absent").get(), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(PathsBelow, OneWriterOfOursAtATimeHoldsAFoldersLock) {
    auto first = FolderLock::tryTake(rootFd.get());
    ASSERT_TRUE(first.has_value());
    // Another holder (as another process would be: flock is per open file) does not get it.
    EXPECT_FALSE(FolderLock::tryTake(rootFd.get()).has_value());

    // A waiting writer is told it waits, and gets the lock once the first lets it go.
    std::atomic<int> waits{0};
    std::thread release([&] {
        while (waits < 3) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        first.reset();
    });
    FolderLock second(rootFd.get(), [&] { ++waits; });
    release.join();
    EXPECT_GE(waits, 3);
    EXPECT_FALSE(FolderLock::tryTake(rootFd.get()).has_value());
    // Nothing is made in the folder for it.
    EXPECT_TRUE(fs::is_empty(root()));
}

// Another writer's sweep runs at any moment; a temporary file or staging folder of a live
// writer is locked before it has a name a sweep removes, so it is never taken for a leftover.
TEST_F(PathsBelow, ASweepNeverTakesALiveEntryForALeftover) {
    std::atomic<bool> stop{false};
    std::thread sweeper([&] {
        while (!stop) sweep(root());
    });
    int failures = 0;
    for (int i = 0; i < 300; ++i) {
        try {
            StagingFolder staging(root());
            put(staging.path() + "/0", "staged");
            if (!fs::exists(staging.path() + "/0")) ++failures;
            ReplaceFile out(at("map" + std::to_string(i % 4)), Sync::No);
            writeAll(out.fd(), "new", 3, out.tempPath());
            out.commit();
        } catch (const FileError& e) {
            ADD_FAILURE() << e.what();
            ++failures;
        }
    }
    stop = true;
    sweeper.join();
    EXPECT_EQ(failures, 0);
}

// A move never replaces anything; across file systems it is a synced copy and the original
// goes only once the copy is whole.
TEST_F(PathsBelow, AMoveTakesOnlyAFreeNameOnThisDiskOrAnother) {
    fs::create_directories(at("to"));
    put(at("a"), "original a");
    put(at("to/taken"), "a backup");
    const Fd to(::open(at("to").c_str(), O_RDONLY | O_DIRECTORY));
    try {
        moveInto(rootFd.get(), "a", to.get(), "taken", "to/taken");
        ADD_FAILURE() << "replaced";
    } catch (const FileError& e) {
        EXPECT_EQ(e.code(), EEXIST);
    }
    moveInto(rootFd.get(), "a", to.get(), "free", "to/free");
    EXPECT_FALSE(fs::exists(at("a")));
    std::ifstream moved(at("to/free"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(moved), {}), "original a");

    test::TinyDisk disk(1 << 20);
    if (disk.path().empty()) GTEST_SKIP() << disk.skipReason();
    put(at("b"), "original b");
    const Fd other(::open(disk.path().c_str(), O_RDONLY | O_DIRECTORY));
    moveInto(rootFd.get(), "b", other.get(), "b (original).map", "b (original).map");
    EXPECT_FALSE(fs::exists(at("b")));
    std::ifstream copied(disk.path() + "/b (original).map");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(copied), {}), "original b");
}

}  // namespace
}  // namespace zandrel::files
