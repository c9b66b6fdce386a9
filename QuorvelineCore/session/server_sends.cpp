// What the server sends on its own to a paired device: mirroring and remote
// control signalling, clipboard messages, drag messages and edge colours, and
// screen invitations. Each send picks the device's newest trusted control
// session on the strand; nothing is queued for later or retried.
#include <asio/post.hpp>

#include "QuorvelineCore/protocol/clipboard_text.h"
#include "QuorvelineCore/protocol/message_types.h"
#include "QuorvelineCore/screen/screen_invite_messages.h"
#include "QuorvelineCore/session/control_server.h"

namespace quorveline {

namespace {

// A linear search, so neither the order of the list nor a capability listed twice changes the
// answer.
bool announces(const std::vector<Capability>& list, Capability capability) {
    return std::find(list.begin(), list.end(), capability) != list.end();
}

}  // namespace

// Finds the session a send goes out on, or returns null after logging why there is none: an error
// when the device has no session, a notice when it has one that lacks the capability. The list
// names alternatives, not a set to be met in full. Callers only have to give up on null, without
// logging again.
std::shared_ptr<ControlServer::Session> ControlServer::destinoDoEnvio(
    const std::string& deviceId, std::string_view type,
    const std::vector<Capability>& exigindoUmaDe) {
    auto session = sessaoDeControle(deviceId);
    if (!session) {
        logger_.error("nenhuma sessão ativa com " + deviceId);
        return nullptr;
    }
    // An empty list asks for nothing beyond a session, which is how sendDrag sends without an
    // announcement.
    if (exigindoUmaDe.empty())
        return session;
    // The first match is enough: for drag and dragComputer, a peer that announces only the second
    // still gets the message.
    for (const auto wanted : exigindoUmaDe) {
        if (announces(session->capabilities, wanted))
            return session;
    }
    std::string names;
    // The separator is left out while names is still empty, so two missing capabilities a and b
    // read "a nem b" and a single one stands alone.
    for (const auto wanted : exigindoUmaDe)
        names += (names.empty() ? "" : " nem ") + std::string(json::enumToString(wanted));
    logger_.notice(std::string(type) + " não enviado: " + deviceId + " não anuncia " + names);
    return nullptr;
}

// ---- mirroring and remote control ------------------------------------------

void ControlServer::requestMirror(const std::string& from, const std::string& mirrorId,
                                  MirrorQuality quality, MirrorSource source,
                                  std::optional<MirrorFacing> facing) {
    postToTrusted(from, MessageType::mirrorRequest,
                  MirrorRequestPayload(mirrorId, quality, source, facing));
}

void ControlServer::sendMirrorAnswer(const std::string& to, const std::string& mirrorId,
                                     const std::string& sdp) {
    postToTrusted(to, MessageType::mirrorAnswer, MirrorSdpPayload{mirrorId, sdp});
}

void ControlServer::sendMirrorIce(const std::string& to, const MirrorIcePayload& candidate) {
    postToTrusted(to, MessageType::mirrorIce, candidate);
}

void ControlServer::stopMirror(const std::string& on, const std::string& mirrorId,
                               MirrorStopReason reason) {
    postToTrusted(on, MessageType::mirrorStop,
                  MirrorStopPayload{mirrorId, reason, std::nullopt, std::nullopt});
}

void ControlServer::requestControl(const std::string& from, const std::string& controlId,
                                   const std::string& mirrorId) {
    postToTrusted(from, MessageType::controlRequest, ControlRequestPayload{controlId, mirrorId});
}

void ControlServer::sendControlInput(const std::string& to, const std::string& controlId,
                                     const std::vector<ControlEvent>& events) {
    // Each batch becomes a message of its own, posted in the order inBatches returns them, so a
    // long run of events reaches the peer in sequence. No batches means no message.
    for (auto& batch : ControlInputPayload::inBatches(controlId, events))
        postToTrusted(to, MessageType::controlInput, std::move(batch));
}

void ControlServer::stopControl(const std::string& on, const std::string& controlId,
                                ControlStopReason reason) {
    postToTrusted(on, MessageType::controlStop,
                  ControlStopPayload{controlId, reason, std::nullopt});
}

// ---- clipboard ----------------------------------------------------------------

std::string ControlServer::sendClipboard(const std::string& to, const std::string& text,
                                         bool manual, bool sensitive) {
    // The cut text and its truncated flag come from the same call and travel together, so the peer
    // can tell a shortened text from a whole one.
    auto cut = cutClipboardText(text);
    std::string clipboardId = newLowercaseUuid();
    postToTrusted(
        to, MessageType::clipboardPush,
        ClipboardPushPayload{clipboardId, std::move(cut.text), cut.truncated, manual, sensitive});
    // The id is returned whatever becomes of the send, so holding one is no sign that the peer
    // received the text.
    return clipboardId;
}

void ControlServer::sendClipboardAck(const std::string& to, const std::string& clipboardId, bool ok,
                                     std::optional<ClipboardAckReason> reason) {
    postToTrusted(to, MessageType::clipboardAck, ClipboardAckPayload{clipboardId, ok, reason});
}

void ControlServer::requestClipboard(const std::string& from, const std::string& clipboardId) {
    postToTrusted(from, MessageType::clipboardRequest, ClipboardRequestPayload{clipboardId});
}

// Text and reason are passed on independently of each other. Only nullopt leaves the text unset:
// an empty string is still a text and goes through the cut like any other.
void ControlServer::respondToClipboard(const std::string& to, const std::string& clipboardId,
                                       std::optional<std::string> text,
                                       std::optional<ClipboardUnavailableReason> reason) {
    ClipboardResponsePayload response{clipboardId, std::nullopt, false, reason};
    if (text) {
        auto cut = cutClipboardText(*text);
        response.text = std::move(cut.text);
        response.truncated = cut.truncated;
    }
    postToTrusted(to, MessageType::clipboardResponse, std::move(response));
}

// ---- queries --------------------------------------------------------------------

std::set<Capability> ControlServer::capabilities(const std::string& of) {
    // Read from the copy kept at hello and session end: the main thread asks
    // on every refresh and must not wait behind a busy strand.
    std::lock_guard trava(capacidadesMutex_);
    // Looked up with find, as operator[] would add an entry for every unknown device asked about.
    // The set is returned by copy because the lock ends with this call.
    const auto it = capacidades_.find(of);
    return it == capacidades_.end() ? std::set<Capability>{} : it->second;
}

std::optional<std::string> ControlServer::appVersion(const std::string& of) {
    // The result comes back by value, so the lambda has run before this returns, and capturing the
    // argument by reference is enough. The return type is spelled out because the two returns
    // differ in type.
    return inspect([this, &of]() -> std::optional<std::string> {
        if (auto session = sessaoDeControle(of))
            return session->appVersion;
        return std::nullopt;
    });
}

CorDaBorda ControlServer::corDaBorda(const std::string& de) {
    return inspect([this, &de] {
        auto session = sessaoDeControle(de);
        // White also stands for "no session", so a caller cannot tell that case from a session
        // whose received colour is white.
        return session ? session->corRecebida : CorDaBorda::white;
    });
}

// ---- drag -------------------------------------------------------------------------

void ControlServer::sendDrag(const std::string& to, const DragMessage& message,
                             bool exigindoAnuncio) {
    std::vector<Capability> required;
    // A horizontal side demands dragEdges even when exigindoAnuncio is false, and drag or
    // dragComputer do not replace it. For other messages the flag decides: true asks for either of
    // those two, false leaves the list empty.
    if (const auto side = message.lado(); side && horizontal(*side))
        required = {Capability::dragEdges};
    else if (exigindoAnuncio)
        required = {Capability::drag, Capability::dragComputer};
    // The work runs after the caller has returned, so it owns copies of its arguments. The server
    // is held weakly: a queued send does not keep it alive, and does nothing once it is gone.
    asio::post(strand_, [weak = weak_from_this(), to, message, required = std::move(required)] {
        auto self = weak.lock();
        if (!self)
            return;
        auto session = self->destinoDoEnvio(to, message.type(), required);
        if (!session)
            return;
        Bytes bytes;
        try {
            // The clock is read here on the strand, so the time passed to encode is that of the
            // send, not of the call that asked for it. Only the encoding is inside the try.
            bytes = message.encode(std::nullopt, self->deps_.clock->now());
        } catch (const std::exception&) {
            return;  // a message that cannot be written is not sent
        }
        session->channel->sendControl(bytes);
    });
}

void ControlServer::sendDrag(const std::string& to, const DragArrangePayload& arrangement) {
    asio::post(strand_, [weak = weak_from_this(), to, arrangement] {
        auto self = weak.lock();
        if (!self)
            return;
        auto session = self->sessaoDeControle(to);
        if (!session) {
            self->logger_.error("nenhuma sessão ativa com " + to);
            return;
        }
        // Stricter than the other overload: announcing drag alone is not enough for an
        // arrangement.
        if (!announces(session->capabilities, Capability::dragComputer)) {
            self->logger_.notice("drag.arrange não enviado: " + to + " não anuncia drag.computer");
            return;
        }
        // The colour needs both ends: our own dragColor and a peer whose capabilities pass
        // espelhaCorDaBorda. If either fails, the arrangement still goes out, through semCor().
        const bool withColour =
            self->hasExtra(Capability::dragColor) && espelhaCorDaBorda(session->capabilities);
        self->sendMessage(*session, DragComputerMessageType::arrange,
                          withColour ? arrangement : arrangement.semCor(), std::nullopt);
    });
}

void ControlServer::definirCoresDoArrasto(std::map<std::string, CorDaBorda> cores) {
    // The lambda is mutable so that the captured map can be moved into the server rather than
    // copied.
    asio::post(strand_, [weak = weak_from_this(), cores = std::move(cores)]() mutable {
        auto self = weak.lock();
        if (!self)
            return;
        // This replaces the whole map and must come before the pushes, which read it. A device
        // left out of the new map falls back to white.
        self->coresDoArrasto_ = std::move(cores);
        // Ids are gathered first, so a device with several sessions is handled once and no send
        // happens while sessions_ is being walked.
        std::set<std::string> devices;
        for (const auto& [id, session] : self->sessions_) {
            if (session->isTrusted && session->deviceId)
                devices.insert(*session->deviceId);
        }
        for (const auto& device : devices) {
            // Looked up again because the trusted session found above need not be the control
            // session; a device without one is skipped.
            if (auto session = self->sessaoDeControle(device))
                self->empurrarCor(*session);
        }
    });
}

// Brings one session up to date with coresDoArrasto_, sending only when the colour differs from
// the last one sent on it. It touches strand state without a lock, so it must run on the strand.
void ControlServer::empurrarCor(Session& session) {
    if (!hasExtra(Capability::dragColor) || !hasExtra(Capability::dragComputer))
        return;
    if (!session.isTrusted || session.channelRole != ChannelRole::control || !session.deviceId)
        return;
    // Compared by address: an older control session of the same device is passed over, and only
    // the one sessaoDeControle picks gets the colour.
    if (sessaoDeControle(*session.deviceId).get() != &session)
        return;
    if (!recebeCorDaBorda(session.capabilities))
        return;
    const auto found = coresDoArrasto_.find(*session.deviceId);
    // With a map holding only device A, device B resolves to white; if B was last sent another
    // colour, white now goes out and takes it back.
    const CorDaBorda colour = found == coresDoArrasto_.end() ? CorDaBorda::white : found->second;
    if (session.corEnviada == colour)
        return;
    // Kept per session, so a repeated call with an unchanged map sends nothing.
    session.corEnviada = colour;
    sendMessage(session, DragColorMessageType::color, DragColorPayload{colour}, std::nullopt);
}

// ---- screen invitations -------------------------------------------------------------

ControlServer::ScreenInviteError ControlServer::ScreenInviteError::noSession(
    const std::string& deviceId) {
    return ScreenInviteError(Kind::noSession, deviceId, "nenhuma sessão ativa com " + deviceId);
}

ControlServer::ScreenInviteError ControlServer::ScreenInviteError::peerNotScreenClient(
    const std::string& deviceId) {
    return ScreenInviteError(Kind::peerNotScreenClient, deviceId,
                             deviceId + " não sabe ser monitor (Quorveline anterior ao 1.1.0)");
}

ControlServer::ScreenInviteError ControlServer::ScreenInviteError::notScreenHost() {
    // No device id here: the refusal concerns this computer, whoever was to be invited.
    return ScreenInviteError(Kind::notScreenHost, std::nullopt,
                             "este computador não hospeda o Quorveline Screen");
}

// Must run on the strand; both sendScreenInvite overloads post it there and carry its exceptions
// back to their callers.
ScreenInvitePayload ControlServer::inviteToScreen(const std::string& to, ScreenMode mode) {
    if (!hasExtra(Capability::screenHost))
        throw ScreenInviteError::notScreenHost();
    auto session = sessaoDeControle(to);
    if (!session)
        throw ScreenInviteError::noSession(to);
    if (!announces(session->capabilities, Capability::screenClient))
        throw ScreenInviteError::peerNotScreenClient(to);
    // Issued only after all three checks have passed, so a refused invitation leaves nothing
    // behind in screenInvites.
    const ScreenInvitePayload invite = deps_.screenInvites->issue(to, mode);
    sendMessage(*session, ScreenMessageType::invite, invite, std::nullopt);
    logger_.notice("screen.invite " + invite.screenId + " para " + to);
    return invite;
}

std::future<ScreenInvitePayload> ControlServer::sendScreenInvite(const std::string& to,
                                                                 ScreenMode mode) {
    // Shared because std::promise cannot be copied, and because a promise captured by value would
    // be const inside this lambda.
    auto promise = std::make_shared<std::promise<ScreenInvitePayload>>();
    auto future = promise->get_future();
    // Waiting on the future from the strand itself would deadlock, since this work could not run
    // until the wait ended.
    asio::post(strand_, [weak = weak_from_this(), to, mode, promise] {
        auto self = weak.lock();
        if (!self) {
            // A server already gone is reported as noSession; without this the caller would get a
            // broken promise instead.
            promise->set_exception(std::make_exception_ptr(ScreenInviteError::noSession(to)));
            return;
        }
        try {
            promise->set_value(self->inviteToScreen(to, mode));
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    return future;
}

void ControlServer::sendScreenInvite(const std::string& to, ScreenMode mode,
                                     std::function<void(std::exception_ptr)> done) {
    // done runs on the strand, not on the caller's thread, and must hold a function, as it is
    // called without a check.
    asio::post(strand_, [weak = weak_from_this(), to, mode, done = std::move(done)] {
        auto self = weak.lock();
        if (!self) {
            done(std::make_exception_ptr(ScreenInviteError::noSession(to)));
            return;
        }
        std::exception_ptr erro;
        try {
            self->inviteToScreen(to, mode);
        } catch (...) {
            erro = std::current_exception();
        }
        // Null means the invitation was sent. Called outside the try, so an exception thrown by
        // done is not caught here and done is not called a second time.
        done(erro);
    });
}

}  // namespace quorveline
