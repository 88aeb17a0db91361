// Unpacks one archive into a folder with UnRar, as one Zandrel does: a second process of the
// two-instance tests. It says "waiting" (once) when another process of ours holds the folder
// and it waits for it, "done" at the end, or the error's number and text on failure. A test
// program only.
//
//   unpack_once <archive> <destination> [--no-wait]
#include "archive/unrar.h"
#include "base/error.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::strcmp(argv[3], "--no-wait") == 0)) {
        std::fprintf(stderr, "usage: unpack_once <archive> <destination> [--no-wait]\n");
        return 2;
    }
    zandrel::archive::UnRar unrar;
    bool said = false;
    if (argc == 3)
        unrar.ExtractWaiting = [&said] {
            if (!said) std::puts("waiting");
            std::fflush(stdout);
            said = true;
        };
    try {
        unrar.ExtractArchive(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
        unrar.WaitForCleanup();
    } catch (const zandrel::Error& e) {
        std::printf("%d %s\n", e.number(), e.description().toLocal8Bit().constData());
        return 1;
    }
    std::puts("done");
    return 0;
}
