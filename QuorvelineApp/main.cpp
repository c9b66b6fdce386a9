#include "QuorvelineApp/shell/quorveline_app.h"
#include "QuorvelineCore/common/descriptor_limit.h"
#include "QuorvelineCore/common/disk_threads.h"
#include "QuorvelineCore/common/reaper.h"

int main(int argc, char** argv) {
    quorveline::raiseDescriptorLimit();
    const int status = quorveline::app::QuorvelineApp::main(argc, argv);
    // The application's owners are gone by now. What they left for the disk
    // (files of transfers that ended as it quit) is done first; those released
    // on a thread of their own were handed to the reaper, whose thread ends
    // last.
    quorveline::disk_threads::stop();
    quorveline::reaper::stop();
    return status;
}
