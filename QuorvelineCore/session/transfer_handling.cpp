// The transfer messages of the dispatch table. Until the transfer handlers
// land, they are answered like any type this computer does not read.
#include "QuorvelineCore/session/control_server.h"

namespace quorveline {

void ControlServer::handleTransferMessage(const ControlMessage::DecodedEnvelope& decoded,
                                          const std::shared_ptr<Session>& session) {
    replyUnsupportedType(*session, decoded);
}

}  // namespace quorveline
