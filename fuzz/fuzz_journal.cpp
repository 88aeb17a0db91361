// Fuzzes the install journal: the reader with arbitrary text, then recovery following it in a
// scratch map folder. Checks, besides what ASan and UBSan see:
// - an accepted journal holds only paths below the map folder (no absolute path, no "." or
//   ".." or empty element, no control character, none of our own folders in any letter case)
//   and plain-number staged names; what it says is written back the same way, and a journal of
//   the second format is written back byte for byte (the text is the one form of its entries);
// - any entries at all (names of any bytes, any numbers) are written and read back as they are;
// - recovery changes nothing outside the map folder, makes nothing beside it but the kept
//   originals, and unless it finished a commit (which frees the files it replaced) loses none
//   of the map folder's own files: every byte string that was there outside the staging folder
//   is there after (in place, kept, or set aside); the staging folder's go only with a commit
//   it abandoned.
// "@" in the input stands for the state of the staged file "0" (its inode in the first
// format; inode, size and time in the second), so that the fuzzer can name a real staged file.

#include "archive/install_journal.h"
#include "base/error.h"
#include "base/files.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace {

using zandrel::archive::formatJournal;
using zandrel::archive::JournalEntry;
using zandrel::archive::parseJournal;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "journal: %s\n", what);
    std::abort();
}

void checkPath(const std::string& p) {
    if (zandrel::files::pathProblem(p)) fail("a path the walk below a folder refuses");
    for (unsigned char c : p)
        if (c < 0x20 || c == 0x7f) fail("a control character");
}

void checkEntries(std::string_view text) {
    const auto entries = parseJournal(text);
    if (!entries) return;
    for (const auto& e : *entries) {
        checkPath(e.path);
        if (!e.folder &&
            (e.staged.empty() || e.staged.find_first_not_of("0123456789") != std::string::npos))
            fail("a staged name that is not a number");
    }
    const std::string written = formatJournal(*entries);
    if (text.starts_with("zandrel-journal 2") && written != text) fail("not the one form");
    const auto again = parseJournal(written);
    if (!again || again->size() != entries->size()) fail("not written back");
    for (std::size_t i = 0; i < entries->size(); ++i)
        if ((*again)[i].path != (*entries)[i].path || (*again)[i].left != (*entries)[i].left ||
            (*again)[i].found != (*entries)[i].found)
            fail("written back otherwise");
}

// Entries made of the input's bytes, whatever they are: a name the journal cannot hold as it is
// would be a commit that recovery cannot follow.
void checkAnyName(const std::uint8_t* data, std::size_t size) {
    std::string path;
    for (std::size_t i = 0; i < size && path.size() < 200; ++i) {
        const char c = char(data[i]);
        if (c == '/' || c == '\0' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f) continue;
        path += c;
    }
    if (path.empty() || zandrel::files::pathProblem(path)) return;
    JournalEntry e;
    e.staged = std::to_string(size);
    // States a file can have: any inode, a size of 0 or more, a time before 1970 too.
    e.left = {size, std::int64_t(size), std::int64_t(size) * -1000000007};
    e.found = zandrel::archive::FileState{~std::uint64_t(size), std::int64_t(size), 0};
    e.path = path;
    const auto back = parseJournal(formatJournal({e}));
    if (!back || back->size() != 1 || (*back)[0].path != path || (*back)[0].left != e.left ||
        (*back)[0].found != e.found)
        fail("a name not held as it is");
}

void put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) fail("cannot prepare the scratch folder");
    f.write(bytes);
}

// The bytes of every file below root (links as "link"), by the file's name as bytes: a journal
// may name a file in any bytes, which a listing through QString would not show.
std::multimap<std::string, std::string> contents(const QString& root) {
    namespace fs = std::filesystem;
    std::multimap<std::string, std::string> out;
    for (const fs::directory_entry& e :
         fs::recursive_directory_iterator(fs::path(QFile::encodeName(root).toStdString()))) {
        if (e.is_directory() && !e.is_symlink()) continue;
        std::string bytes = "link";
        if (!e.is_symlink()) {
            std::ifstream f(e.path(), std::ios::binary);
            bytes = f ? std::string(std::istreambuf_iterator<char>(f), {}) : "?";
        }
        out.emplace(std::move(bytes), e.path().native());
    }
    return out;
}

std::string stateText(const std::string& path, bool second) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) fail("cannot stat the staged file");
    if (!second) return std::to_string(st.st_ino);
    return std::to_string(st.st_ino) + ' ' + std::to_string(st.st_size) + ' ' +
           std::to_string(std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec);
}

void checkRecovery(std::string text) {
    QTemporaryDir tmp;
    if (!tmp.isValid()) fail("no scratch folder");
    const QString maps = tmp.filePath(QStringLiteral("maps"));
    const QString outside = tmp.filePath(QStringLiteral("outside"));
    const QString kept = tmp.filePath(QStringLiteral("kept"));
    const QString staging = maps + QStringLiteral("/.zandrel-stage-f");
    for (const QString& folder : {staging, outside, kept, maps + QStringLiteral("/sub")})
        QDir().mkpath(folder);
    put(outside + QStringLiteral("/victim.map"), "outside");
    put(maps + QStringLiteral("/a.map"), "old a");
    put(maps + QStringLiteral("/sub/b.map"), "old b");
    put(staging + QStringLiteral("/0"), "new 0");
    put(staging + QStringLiteral("/1"), "new 1");
    QFile::link(outside, maps + QStringLiteral("/link"));
    const std::string state =
        stateText(QFile::encodeName(staging + QStringLiteral("/0")).toStdString(),
                  text.starts_with("zandrel-journal 2"));
    for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, state);
    put(staging + QStringLiteral("/journal"), QByteArray::fromStdString(text));

    const auto outsideBefore = contents(outside);
    const auto mapsBefore = contents(maps);
    int keptCount = 0;
    const auto keep = [&](int folderFd, const std::string& name, const std::string&) {
        const QString to = kept + QStringLiteral("/%1").arg(++keptCount);
        if (::renameat(folderFd, name.c_str(), AT_FDCWD, QFile::encodeName(to).constData()) != 0)
            throw zandrel::Error::fromErrno(errno, QStringLiteral("Fuzz"), to);
        return to;
    };
    const auto result = zandrel::archive::recoverInstalls(maps, keep);
    if (contents(outside) != outsideBefore) fail("a change outside the map folder");
    if (QDir(tmp.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot) !=
        QStringList({QStringLiteral("kept"), QStringLiteral("maps"), QStringLiteral("outside")}))
        fail("something made beside the map folder");
    // A finished commit frees the files it replaced, by design.
    if (result.finished > 0) return;
    auto after = contents(maps);
    for (const auto& entry : contents(kept)) after.insert(entry);
    for (const auto& [bytes, path] : mapsBefore) {
        const bool staged = path.starts_with(QFile::encodeName(staging).toStdString());
        if (staged && (result.abandoned > 0 || path.ends_with("/journal"))) continue;
        if (after.find(bytes) == after.end()) fail("bytes of the map folder lost");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    checkEntries(text);
    checkAnyName(data, size);
    checkRecovery(text);
    return 0;
}
