// One update at a time per map folder: two real processes (commit/unpack_once.cpp, each what
// one Zandrel does) unpack different updates of the same maps into one folder at once. Each
// update is whole in the folder, one after the other: never some maps of one and some of the
// other, never a staging folder of one swept by the other. The figures of a longer run:
// ZANDREL_PAIR_LOOPS=150.
#include "archive/header_pass.h"
#include "base/files.h"
#include "folders/folder_helpers.h"
#include "rar/rarwriter.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace {

using zandrel::test::folderEntries;
using zandrel::test::readFile;
using zandrel::test::writeFile;
using namespace std::chrono_literals;

constexpr int kMaps = 120;

int pairs(int ci) {
    const int asked = qEnvironmentVariableIntValue("ZANDREL_PAIR_LOOPS");
    return asked > 0 ? asked : ci;
}

class TwoUpdates : public ::testing::Test {
protected:
    TwoUpdates() {
        QDir().mkpath(maps());
        for (const char* tag : {"A", "B"}) {
            std::vector<zandrel::rar::Entry> entries;
            for (int i = 0; i < kMaps; ++i)
                entries.push_back(
                    {"m" + std::to_string(i) + ".map", std::string(tag) + " " + std::to_string(i) +
                                                           std::string(2000 + i * 37, tag[0])});
            const std::string bytes =
                zandrel::rar::writeStored(zandrel::rar::Format::Rar5, entries);
            writeFile(archive(tag), QByteArray(bytes.data(), qsizetype(bytes.size())));
        }
    }

    QString maps() const { return tmp.filePath(QStringLiteral("maps")); }
    QString archive(const char* tag) const {
        return tmp.filePath(QStringLiteral("%1.rar").arg(QLatin1String(tag)));
    }

    // Which update the folder holds whole ("A", "B"), or "mixed".
    QString holds() const {
        int a = 0, b = 0;
        for (int i = 0; i < kMaps; ++i) {
            const QByteArray bytes = readFile(maps() + QStringLiteral("/m%1.map").arg(i));
            a += bytes.startsWith("A ");
            b += bytes.startsWith("B ");
        }
        return a == kMaps   ? QStringLiteral("A")
               : b == kMaps ? QStringLiteral("B")
                            : QStringLiteral("mixed");
    }

    void start(QProcess& p, const char* tag, const QStringList& more = {}) {
        p.start(QStringLiteral(UNPACK_ONCE_PATH), QStringList{archive(tag), maps()} + more);
        ASSERT_TRUE(p.waitForStarted(10000));
    }

    QTemporaryDir tmp;
};

TEST_F(TwoUpdates, TwoAtOnceUnpackOneAfterTheOtherEachWhole) {
    int runs = 0, waited = 0, mixed = 0, failed = 0;
    for (int run = 0; run < pairs(6); ++run) {
        SCOPED_TRACE(run);
        QProcess first, second;
        start(first, run % 2 ? "A" : "B");
        start(second, run % 2 ? "B" : "A");
        ASSERT_TRUE(first.waitForFinished(60000));
        ASSERT_TRUE(second.waitForFinished(60000));
        const QByteArray out = first.readAllStandardOutput() + second.readAllStandardOutput();
        const bool ok = first.exitCode() == 0 && second.exitCode() == 0;
        EXPECT_TRUE(ok) << out.toStdString();
        failed += !ok;
        waited += out.contains("waiting");
        const QString whole = holds();
        EXPECT_NE(whole, QStringLiteral("mixed"));
        mixed += whole == QStringLiteral("mixed");
        // Nothing of ours is left: no staging folder, and no lock file either.
        EXPECT_TRUE(folderEntries(maps()).filter(QStringLiteral(".zandrel")).isEmpty())
            << folderEntries(maps()).join(u' ').toStdString();
        ++runs;
    }
    std::printf(
        "two updates at once: %d pairs, %d in which one waited for the other, %d mixed, "
        "%d with a failure\n",
        runs, waited, mixed, failed);
}

// Another Zandrel holds the folder: one that may wait says so and goes on once it is free; one
// that may not fails at once, saying why, and changes nothing.
TEST_F(TwoUpdates, ASecondWaitsWithASignOrFailsSayingWhy) {
    ASSERT_EQ(QProcess::execute(QStringLiteral(UNPACK_ONCE_PATH), {archive("A"), maps()}), 0);
    const zandrel::files::Fd folder(::open(QFile::encodeName(maps()).constData(), O_RDONLY));
    auto held = zandrel::files::FolderLock::tryTake(folder.get());
    ASSERT_TRUE(held.has_value());

    QProcess refused;
    start(refused, "B", {QStringLiteral("--no-wait")});
    ASSERT_TRUE(refused.waitForFinished(60000));
    EXPECT_EQ(refused.exitCode(), 1);
    const QString said = QString::fromLocal8Bit(refused.readAllStandardOutput());
    EXPECT_TRUE(said.startsWith(QStringLiteral("31006 Another Zandrel is updating the folder")))
        << said.toStdString();
    EXPECT_EQ(holds(), QStringLiteral("A"));

    QProcess waiting;
    start(waiting, "B");
    ASSERT_TRUE(waiting.waitForReadyRead(60000));
    EXPECT_EQ(waiting.readLine().trimmed(), "waiting");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(waiting.state(), QProcess::Running);
    EXPECT_EQ(holds(), QStringLiteral("A"));
    held.reset();
    ASSERT_TRUE(waiting.waitForFinished(60000));
    EXPECT_EQ(waiting.exitCode(), 0) << waiting.readAllStandardOutput().toStdString();
    EXPECT_EQ(holds(), QStringLiteral("B"));
}

}  // namespace
