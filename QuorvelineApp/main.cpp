#include "QuorvelineApp/links/abertura_no_sistema.h"
#include "QuorvelineApp/shell/mensagens_do_qt.h"
#include "QuorvelineApp/shell/quorveline_app.h"
#include "QuorvelineCore/common/descriptor_limit.h"
#include "QuorvelineCore/common/end_of_main.h"

int main(int argc, char** argv) {
    quorveline::raiseDescriptorLimit();
    // What Qt itself says shares the log's budget: a phone's bad image makes
    // it warn as often as it is sent.
    quorveline::app::encaminharMensagensDoQt();
    // Addresses and files Qt would open go out with the limits given to us.
    quorveline::app::AberturaNoSistema::instalar();
    const int status = quorveline::app::QuorvelineApp::main(argc, argv);
    // The application's owners are gone by now. What they left for the disk
    // (files of transfers that ended as it quit) is done first; those released
    // on a thread of their own were handed to the reaper, whose thread ends
    // last. A disk that never answers does not keep the program: it ends
    // within a bound.
    return quorveline::endOfMain(status);
}
