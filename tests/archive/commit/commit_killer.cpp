// Runs one commit of StagedInstall over the commit tests' layout and, when asked, kills itself
// with SIGKILL just before move N (or, N = the number of moves, after the last one, before the
// journal is removed): a process that dies at that point, as kill -9 or a power cut would end
// it. The new files hold "<tag> <path>" ("new" unless given). Or runs the recovery of a
// destination, to be killed from outside. A test program only; the product has no such switch.
//
//   commit_killer <destination> <maps> <N or -1> [tag]
//   commit_killer --recover <destination>
#include "archive/install_journal.h"
#include "archive/staged_install.h"
#include "base/files.h"
#include "commit/commit_layout.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int recover(const char* destination) {
    // The moment a test that kills from outside waits for.
    std::fputs("recovering\n", stdout);
    std::fflush(stdout);
    const auto result = zandrel::archive::recoverInstalls(QString::fromLocal8Bit(destination));
    for (const QString& problem : result.problems)
        std::fprintf(stderr, "%s\n", problem.toLocal8Bit().constData());
    return result.problems.isEmpty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--recover") return recover(argv[2]);
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr,
                     "usage: commit_killer <destination> <maps> <N or -1> [tag]\n"
                     "       commit_killer --recover <destination>\n");
        return 2;
    }
    const QString destination = QString::fromLocal8Bit(argv[1]);
    const std::string tag = argc == 5 ? argv[4] : "new";
    const auto entries = zandrel::test::commitLayout(std::atoi(argv[2]));
    const long stopAt = std::atol(argv[3]);
    try {
        zandrel::files::Fd dest(::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        const zandrel::files::FolderLock lock(dest.get());
        zandrel::archive::StagedInstall install(dest.get(), destination, lock);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].folder) continue;
            zandrel::files::Fd out(install.createStaged(i, QStringLiteral("staging")));
            const std::string bytes = zandrel::test::newBytes(entries[i].path, tag);
            zandrel::files::writeAll(out.get(), bytes.data(), bytes.size(), "staged");
            install.closeStaged(i, std::move(out), QStringLiteral("staging"));
        }
        install.beforeMove = [stopAt](std::size_t move) {
            if (long(move) == stopAt) ::raise(SIGKILL);
        };
        // The moment a test that kills from outside waits for.
        std::fputs("committing\n", stdout);
        std::fflush(stdout);
        install.commit(entries);
        install.release();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
