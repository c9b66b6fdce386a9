#include "QuorvelineCore/common/end_of_main.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "QuorvelineCore/common/disk_threads.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/common/reaper.h"

namespace quorveline {

// Fills `late` when a stop runs out of time, and that alone decides between returning to main and
// ending here.
int endOfMain(int status) {
    std::string late;
    // A disk that times out skips the reaper's stop, so at most one message is logged.
    if (!disk_threads::stop())
        late = "o disco não respondeu em " + std::to_string(disk_threads::stopWait.count() / 1000) +
               " s; o programa termina sem esperar por ele";
    else if (!reaper::stop())
        late = "liberações pendentes não terminaram em " +
               std::to_string(reaper::stopWait.count() / 1000) +
               " s; o programa termina sem esperar por elas";
    if (late.empty())
        return status;
    Log::core("encerramento").error(late);
    // _exit does not write out stdio buffers.
    std::fflush(nullptr);
    ::_exit(status);
}

}  // namespace quorveline
