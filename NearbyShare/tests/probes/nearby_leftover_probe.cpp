// Another instance's start-up clean-up of a download folder, run over and over
// in a process of its own, so that the part files of the test's process are
// not this run's here. It clears the folder given as its argument until
// SIGTERM or SIGINT and tells the test on standard output:
//   "ready"                 the first pass is done
//   "passes N removed M"    on the way out

#include <signal.h>
#include <time.h>

#include <cstdio>
#include <filesystem>

#include "NearbyShare/receiver/download_folder.h"

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGTERM);
    sigaddset(&quit, SIGINT);
    sigprocmask(SIG_BLOCK, &quit, nullptr);
    const std::filesystem::path folder = argv[1];
    const timespec now{0, 0};
    std::size_t passes = 0;
    std::size_t removed = 0;
    do {
        removed += quorveline::nearby::DownloadFolder::removeLeftovers(folder);
        if (++passes == 1) {
            std::printf("ready\n");
            std::fflush(stdout);
        }
    } while (sigtimedwait(&quit, nullptr, &now) < 0);
    std::printf("passes %zu removed %zu\n", passes, removed);
    std::fflush(stdout);
    return 0;
}
