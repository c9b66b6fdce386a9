#include "QuorvelineApp/model/app_services.h"
#include "QuorvelineCore/session/control_server.h"

namespace quorveline::app {

// A server that offers no screens: what a test double or a reduced build is.
void ServerPort::sendScreenInvite(const std::string& /*to*/, ::quorveline::ScreenMode /*mode*/,
                                  std::function<void(std::exception_ptr)> done) {
    done(std::make_exception_ptr(ControlServer::ScreenInviteError::notScreenHost()));
}

void ServerPort::startLoopbackListener(
    std::function<void(std::uint16_t port, std::exception_ptr error)> done) {
    done(0, std::make_exception_ptr(
                ControlServer::LoopbackListenerError("este servidor não abre o ouvinte local")));
}

}  // namespace quorveline::app
