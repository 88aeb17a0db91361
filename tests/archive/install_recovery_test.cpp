// The commit of an unpacked update is all or nothing across a kill: the commit test program
// (commit/commit_killer.cpp) is killed at a move of the commit (or its recovery is), then
// recoverInstalls() runs as at the program's next start, and the map folder must hold the
// whole old or the whole new update, with nothing of ours left. A commit set aside is never
// rolled over what a later update installed. The journal it follows comes from disk: a crafted
// one must not move anything outside the map folder.
#include "archive/entry_name.h"
#include "archive/install_journal.h"
#include "commit/commit_layout.h"
#include "folders/folder_helpers.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <random>

using namespace zandrel;
using zandrel::test::folderEntries;
using zandrel::test::readFile;
using zandrel::test::writeFile;

namespace {

enum class State { Old, New, Mixed };

// The hand loops run longer with ZANDREL_KILL_LOOPS set (e.g. 300).
int loops(int ci) {
    const int asked = qEnvironmentVariableIntValue("ZANDREL_KILL_LOOPS");
    return asked > 0 ? asked : ci;
}

class InstallRecovery : public ::testing::Test {
public:
    QTemporaryDir tmp;
    QString maps() const { return tmp.path() + QStringLiteral("/maps"); }
    QString kept() const { return tmp.path() + QStringLiteral("/kept"); }
    QString at(const std::string& path) const {
        return maps() + QLatin1Char('/') + QString::fromStdString(path);
    }

    void prepare(int count) {
        QDir(maps()).removeRecursively();
        QDir(kept()).removeRecursively();
        QDir().mkpath(maps());
        QDir().mkpath(kept());
        for (const auto& e : test::commitLayout(count))
            if (e.replaces)
                writeFile(at(e.path), QByteArray::fromStdString(test::oldBytes(e.path)));
    }

    // Runs the commit, killed before move `stopAt` (-1: not killed). True when it was killed.
    bool runCommit(int count, long stopAt, const QString& tag = QStringLiteral("new")) {
        QProcess p;
        p.start(QStringLiteral(COMMIT_KILLER_PATH),
                {maps(), QString::number(count), QString::number(stopAt), tag});
        EXPECT_TRUE(p.waitForFinished(60000));
        return p.exitStatus() == QProcess::CrashExit;
    }

    // Runs the program given (the commit or the recovery) and kills it `delayUs` after it
    // says it has begun. True when the kill came before it ended by itself.
    static bool killDuring(const QStringList& arguments, int delayUs) {
        QProcess p;
        p.start(QStringLiteral(COMMIT_KILLER_PATH), arguments);
        EXPECT_TRUE(p.waitForReadyRead(60000));
        ::usleep(useconds_t(delayUs));
        p.kill();
        EXPECT_TRUE(p.waitForFinished(60000));
        return p.exitStatus() == QProcess::CrashExit;
    }

    State state(int count, const std::string& tag = "new") const {
        int olds = 0, news = 0, total = 0;
        for (const auto& e : test::commitLayout(count)) {
            if (e.folder) continue;
            ++total;
            const QString path = at(e.path);
            if (!QFile::exists(path)) {
                if (!e.replaces) ++olds;
                continue;
            }
            const QByteArray bytes = readFile(path);
            if (bytes == QByteArray::fromStdString(test::newBytes(e.path, tag))) ++news;
            if (bytes == QByteArray::fromStdString(test::oldBytes(e.path))) ++olds;
        }
        if (olds == total) return State::Old;
        return news == total ? State::New : State::Mixed;
    }

    QStringList leftovers() const {
        return folderEntries(maps()).filter(QStringLiteral(".zandrel-"));
    }

    // Keeps an abandoned commit's originals in kept/, as the map folder's owner does in backup/.
    archive::KeepOriginal keeper() {
        return [this](int folderFd, const std::string& name, const std::string& path) {
            const std::string leaf = archive::leafOf(path) + "-" + std::to_string(++keptCount_);
            const QString to = kept() + QLatin1Char('/') + QString::fromStdString(leaf);
            if (::renameat(folderFd, name.c_str(), AT_FDCWD, QFile::encodeName(to).constData()) !=
                0)
                throw Error::fromErrno(errno, QStringLiteral("Test"), to);
            return QString::fromStdString(leaf);
        };
    }

private:
    int keptCount_ = 0;
};

void substitute(std::string& s, const std::string& from, const std::string& to) {
    if (const auto p = s.find(from); p != std::string::npos) s.replace(p, from.size(), to);
}

int moves(int count) {
    return int(test::commitLayout(count).size());
}

TEST_F(InstallRecovery, AKillAtEveryMoveOfASmallUpdateRecoversToTheWholeNewUpdate) {
    const int count = 3;
    int mixedBeforeRecovery = 0;
    for (int stopAt = 0; stopAt <= moves(count); ++stopAt) {
        SCOPED_TRACE(stopAt);
        prepare(count);
        ASSERT_TRUE(runCommit(count, stopAt));
        if (state(count) == State::Mixed) ++mixedBeforeRecovery;
        ASSERT_FALSE(leftovers().filter(QStringLiteral("stage")).isEmpty());

        const archive::Recovery r = archive::recoverInstalls(maps());
        EXPECT_EQ(r.finished, 1);
        EXPECT_TRUE(r.problems.isEmpty()) << r.problems.join(u'\n').toStdString();
        // Every new file was complete before the first move: the commit is finished.
        EXPECT_EQ(state(count), State::New);
        EXPECT_EQ(leftovers(), QStringList());
    }
    // Without the journal these kills would have left the folder mixed.
    EXPECT_GT(mixedBeforeRecovery, 0);
    std::printf("kills before each of %d moves and after the last: %d mixed before recovery\n",
                moves(count), mixedBeforeRecovery);
}

TEST_F(InstallRecovery, ACommitThatRanToItsEndNeedsNothing) {
    prepare(3);
    ASSERT_FALSE(runCommit(3, -1));
    EXPECT_EQ(state(3), State::New);
    const archive::Recovery r = archive::recoverInstalls(maps());
    EXPECT_EQ(r.finished, 0);
    EXPECT_EQ(state(3), State::New);
    EXPECT_EQ(leftovers(), QStringList());
}

// A large update killed at random moves or from outside at random times once the commit starts
// (which may fall before the journal is on disk: then the update is all old), and its recovery
// killed from outside too, as often as it takes: the map folder ends whole. The figures of a
// longer run: ZANDREL_KILL_LOOPS=300.
TEST_F(InstallRecovery, KillsDuringTheCommitAndItsRecoveryLeaveTheMapsWhole) {
    const int count = 300;
    std::mt19937 random(20261211);
    std::uniform_int_distribution<long> move(0, moves(count));
    std::uniform_int_distribution<int> delayUs(0, 4000);
    int runs = 0, commitKills = 0, recoveryKills = 0, mixedBefore = 0, recoveredNew = 0, allOld = 0,
        notWhole = 0;
    for (int run = 0; run < loops(12); ++run) {
        SCOPED_TRACE(run);
        prepare(count);
        const bool killed = run % 2 == 0
                                ? runCommit(count, move(random))
                                : killDuring({maps(), QString::number(count), QStringLiteral("-1")},
                                             delayUs(random));
        commitKills += killed;
        if (state(count) == State::Mixed) ++mixedBefore;
        // The recovery is killed too, until one runs to its end.
        for (int tries = 0; tries < 20; ++tries) {
            if (!killDuring({QStringLiteral("--recover"), maps()}, delayUs(random) / 4)) break;
            ++recoveryKills;
        }
        const archive::Recovery last = archive::recoverInstalls(maps());
        EXPECT_TRUE(last.problems.isEmpty()) << last.problems.join(u'\n').toStdString();
        const State s = state(count);
        EXPECT_NE(s, State::Mixed);
        EXPECT_EQ(leftovers(), QStringList());
        ++runs;
        notWhole += s == State::Mixed;
        recoveredNew += s == State::New;
        allOld += s == State::Old;
    }
    std::printf(
        "kill loop: %d runs, %d commits killed, %d recoveries killed, %d mixed before "
        "recovery; after it %d all new, %d all old, %d not whole\n",
        runs, commitKills, recoveryKills, mixedBefore, recoveredNew, allOld, notWhole);
}

// A commit whose recovery failed is set aside and tried again at every start. By then the
// maps it would touch may have changed: it is finished only while every one of them is as it
// left them or as it found them; otherwise it is abandoned, the maps stay as they are, its
// originals are kept, and the player is told once.
TEST_F(InstallRecovery, ASetAsideCommitIsNeverRolledOverWhatCameAfterIt) {
    const int count = 3;
    const int stopAt = 3;  // the folder, m0.map and a new file are in place
    struct Case {
        const char* name;
        std::function<void(InstallRecovery&)> meanwhile;
        bool finished;
    };
    const Case cases[] = {
        {"nothing changed meanwhile", [](InstallRecovery&) {}, true},
        {"a later update installed the same maps while it could not be finished",
         [](InstallRecovery& t) {
             // The obstacle: its staging folder cannot be written (immutable, for root too).
             test::ReadOnlyFolder obstacle(t.maps() + QStringLiteral("/.zandrel-recover-1-0"));
             if (!obstacle.ok()) GTEST_SKIP() << "no way to make a folder unwritable here";
             ASSERT_FALSE(t.runCommit(3, -1, QStringLiteral("later")));
             ASSERT_EQ(t.state(3, "later"), State::New);
         },
         false},
        {"a map it had moved in was written since",
         [](InstallRecovery& t) {
             QFile f(t.at("m0.map"));
             ASSERT_TRUE(f.open(QIODevice::Append));
             f.write(" and more");
         },
         false},
        {"a map it had not moved yet was deleted",
         [](InstallRecovery& t) { ASSERT_TRUE(QFile::remove(t.at("m2.map"))); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        prepare(count);
        ASSERT_TRUE(runCommit(count, stopAt));
        // What a recovery that failed (a folder it could not write in) leaves.
        const QStringList staging = leftovers().filter(QStringLiteral("stage"));
        ASSERT_EQ(staging.size(), 1);
        ASSERT_TRUE(QDir(maps()).rename(staging[0], QStringLiteral(".zandrel-recover-1-0")));
        c.meanwhile(*this);
        if (IsSkipped()) return;
        std::map<QString, QByteArray> before;
        for (const auto& e : test::commitLayout(count))
            if (!e.folder && QFile::exists(at(e.path)))
                before[QString::fromStdString(e.path)] = readFile(at(e.path));

        // Without a keeper for its originals (an extraction's own recovery) it only waits.
        const archive::Recovery waiting = archive::recoverInstalls(maps());
        if (!c.finished) {
            EXPECT_EQ(waiting.finished + waiting.abandoned, 0);
            EXPECT_EQ(leftovers().filter(QStringLiteral("recover")).size(), 1);
        }
        const archive::Recovery r = archive::recoverInstalls(maps(), keeper());
        EXPECT_TRUE(r.problems.isEmpty()) << r.problems.join(u'\n').toStdString();
        EXPECT_EQ(leftovers(), QStringList());
        if (c.finished) {
            EXPECT_EQ(waiting.finished, 1);
            EXPECT_EQ(state(count), State::New);
            continue;
        }
        EXPECT_EQ(r.abandoned, 1);
        for (const auto& [path, bytes] : before)
            EXPECT_EQ(readFile(maps() + QLatin1Char('/') + path), bytes) << path.toStdString();
        // The one original it had replaced (m0.map's) is kept, and the player told.
        ASSERT_EQ(folderEntries(kept()).size(), 1);
        EXPECT_EQ(readFile(kept() + QLatin1Char('/') + folderEntries(kept())[0]), "old m0.map");
        EXPECT_EQ(r.kept.size(), 1);
        EXPECT_TRUE(r.notice().contains(QStringLiteral("m0.map"))) << r.notice().toStdString();
        // Once.
        const archive::Recovery again = archive::recoverInstalls(maps(), keeper());
        EXPECT_TRUE(again.notice().isEmpty());
    }
}

// Journals that are not ours, each in a staging folder beside a real map and a folder outside
// the map folder. Nothing outside moves, the player's map keeps its bytes, and the staging
// folder's file is kept aside (never swept) for a look, unless the journal names it as the new
// file of a commit it abandons.
TEST_F(InstallRecovery, ACraftedJournalMovesNothingOutsideTheMapFolder) {
    struct Case {
        const char* name;
        std::string journal;  // "@": the staged file's state; "OUTSIDE": that folder
    };
    const Case cases[] = {
        {"a path above the map folder", "F 0 @ ../outside/victim.map\n"},
        {"an absolute path", "F 0 @ OUTSIDE/victim.map\n"},
        {"a path through a link", "F 0 @ link/victim.map\n"},
        {"a staged name that leaves the staging folder", "F ../../outside/victim.map @ a.map\n"},
        {"a folder line above the map folder", "D ../outside/made\n"},
        {"a path into a folder of ours", "F 0 @ .zandrel-stage-other/a.map\n"},
        {"a path into a folder of ours in capitals", "F 0 @ .ZANDREL-RECOVER-1-0/journal\n"},
        {"another inode", "F 0 1 a.map\n"},
        {"a folder in the way", "F 0 @ folder\n"},
        {"a control character", "F 0 @ a\x01.map\n"},
        {"no end line", ""},
    };
    for (const bool second : {false, true}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(second ? "second format: " : "first format: ") + c.name);
            ASSERT_TRUE(QDir(tmp.path()).removeRecursively());
            ASSERT_TRUE(QDir().mkpath(maps() + QStringLiteral("/folder")));
            QDir().mkpath(kept());
            const QString outside = tmp.path() + QStringLiteral("/outside");
            QDir().mkpath(outside);
            writeFile(outside + QStringLiteral("/victim.map"), "outside");
            writeFile(at("a.map"), "player's map");
            ASSERT_EQ(
                ::symlink(outside.toLocal8Bit().constData(), at("link").toLocal8Bit().constData()),
                0);
            const QString staging = maps() + QStringLiteral("/.zandrel-stage-crafted");
            QDir().mkpath(staging);
            writeFile(staging + QStringLiteral("/0"), "crafted");
            struct stat st {};
            ASSERT_EQ(::stat((staging + QStringLiteral("/0")).toLocal8Bit().constData(), &st), 0);
            std::string body = c.journal;
            const std::string left =
                second ? std::to_string(st.st_ino) + " 7 " +
                             std::to_string(std::int64_t(st.st_mtim.tv_sec) * 1000000000 +
                                            st.st_mtim.tv_nsec) +
                             " - - -"
                       : std::to_string(st.st_ino);
            substitute(body, "@", left);
            substitute(body, "OUTSIDE", outside.toStdString());
            const std::string journal = std::string("zandrel-journal ") + (second ? "2" : "1") +
                                        "\n" + body + (body.empty() ? "" : "end\n");
            writeFile(staging + QStringLiteral("/journal"), QByteArray::fromStdString(journal));

            const archive::Recovery r = archive::recoverInstalls(maps(), keeper());
            EXPECT_EQ(r.finished, 0);
            EXPECT_EQ(folderEntries(outside), QStringList{QStringLiteral("victim.map")});
            EXPECT_EQ(readFile(outside + QStringLiteral("/victim.map")), "outside");
            EXPECT_EQ(readFile(at("a.map")), "player's map");
            EXPECT_TRUE(QFileInfo(maps() + QStringLiteral("/folder")).isDir());
            const QStringList aside = leftovers().filter(QStringLiteral(".zandrel-recover-"));
            QByteArray crafted;
            if (aside.size() == 1)
                crafted = readFile(maps() + QLatin1Char('/') + aside[0] + QStringLiteral("/0"));
            for (const QString& name : folderEntries(kept()))
                crafted += readFile(kept() + QLatin1Char('/') + name);
            // Unless the journal was followed as far as abandoning its commit, whose new files
            // (this one, by its journal) go with it.
            if (r.abandoned == 0) {
                EXPECT_EQ(crafted, "crafted");
            }
        }
    }
}

// Every name the header pass accepts is held by the journal as it is: a name in a code page
// (a RAR 4 name without its Unicode flag), "%", spaces, names at the limits.
TEST(InstallJournal, HoldsEveryNameTheHeaderPassAccepts) {
    const std::string names[] = {
        "bloodgulch.map",
        "caf\xe9.map",
        "sub\\caf\xe9\\\x81\xfe.map",
        "\xc3\xbc"
        "ber/\xc3\x9f.map",
        "a folder/with  spaces/x y.map",
        "100%/%41%.map",
        " leading and trailing ",
        "~!@#$^&()_+={}[];',.map",
        std::string(archive::kMaxElementBytes, '\xff'),
        "d/" + std::string(archive::kMaxElementBytes, '%'),
    };
    std::vector<archive::JournalEntry> entries;
    for (const std::string& name : names) {
        std::string why;
        const auto path = archive::safeEntryPath(name, &why);
        ASSERT_TRUE(path) << name << ": " << why;
        archive::JournalEntry e;
        e.staged = std::to_string(entries.size());
        e.left = {std::uint64_t(entries.size()) + 1, 42, 1733900000123456789};
        if (entries.size() % 2) e.found = archive::FileState{18446744073709551615ull, 0, 0};
        e.path = *path;
        entries.push_back(e);
        entries.push_back({true, {}, {}, {}, true, archive::parentOf(*path)});
        if (entries.back().path.empty()) entries.pop_back();
    }
    const std::string text = archive::formatJournal(entries);
    std::string why;
    const auto back = archive::parseJournal(text, &why);
    ASSERT_TRUE(back) << why;
    ASSERT_EQ(back->size(), entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].path);
        EXPECT_EQ((*back)[i].folder, entries[i].folder);
        EXPECT_EQ((*back)[i].staged, entries[i].staged);
        EXPECT_EQ((*back)[i].left, entries[i].left);
        EXPECT_EQ((*back)[i].found, entries[i].found);
        EXPECT_EQ((*back)[i].path, entries[i].path);
    }
    // One line per entry, whatever the names hold.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), std::ptrdiff_t(entries.size() + 2));
}

TEST(InstallJournal, RefusesWhatItDidNotWrite) {
    const char* refused[] = {
        "",
        "zandrel-journal 3\nend\n",
        "zandrel-journal 2\nF 0 1 2 3 - - - a.map\n",         // cut before its end
        "zandrel-journal 2\nF 0 1 2 3 - - - a.map\nend",      // cut inside the end line
        "zandrel-journal 2\nend\nF 0 1 2 3 - - - a.map\n",    // lines after the end
        "zandrel-journal 2\nF 0 1 2 - - - a.map\nend\n",      // a field missing
        "zandrel-journal 2\nF 0 1 2 3 4 5 - a.map\nend\n",    // half a found file
        "zandrel-journal 2\nF 0 1 2 3 - - - a b.map\nend\n",  // a space we would have escaped
        "zandrel-journal 2\nF 0 1 2 3 - - - caf\xe9.map\nend\n",
        "zandrel-journal 2\nF 0 1 2 3 - - - caf%e9.map\nend\n",  // an escape in lower case
        "zandrel-journal 2\nF 0 1 2 3 - - - %41.map\nend\n",     // an escape we never write
        "zandrel-journal 2\nF 0 1 2 3 - - - a%2\nend\n",
        "zandrel-journal 2\nF 0 1 2 3 - - - a%00.map\nend\n",
        "zandrel-journal 2\nF 0 1 2 3 - - - a%0A.map\nend\n",  // a control character
        "zandrel-journal 2\nF 0 99999999999999999999 2 3 - - - a.map\nend\n",
        "zandrel-journal 2\nF 0 1 -2 3 - - - a.map\nend\n",
        "zandrel-journal 2\nF 0 1 2 3 - - - a//b.map\nend\n",
        "zandrel-journal 2\nF 0 1 2 3 - - - sub/.ZANDREL-TMP-x\nend\n",
        "zandrel-journal 2\nD %2E%2E\nend\n",
        "zandrel-journal 1\nF 0 1 a.map\n",
        "zandrel-journal 1\nF 0 a.map\nend\n",
        "zandrel-journal 1\nF -1 1 a.map\nend\n",
        "zandrel-journal 1\nF 0 1 a/./b.map\nend\n",
        "zandrel-journal 1\nF 0 1 .zandrel-tmp-x\nend\n",
        "zandrel-journal 1\nX 0 1 a.map\nend\n",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(archive::parseJournal(text));
    }
}

// A journal an earlier version left (the first format: no sizes, no times, paths as they are)
// is still read.
TEST(InstallJournal, ReadsTheFirstFormat) {
    const auto back = archive::parseJournal(
        "zandrel-journal 1\nD a folder\nF 12 987654321 a folder/x y.map\nend\n");
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_TRUE((*back)[0].folder);
    EXPECT_EQ((*back)[1].left.inode, 987654321u);
    EXPECT_FALSE((*back)[1].recorded);
    EXPECT_EQ((*back)[1].path, "a folder/x y.map");
}

}  // namespace
