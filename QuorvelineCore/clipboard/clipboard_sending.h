#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "QuorvelineCore/clipboard/clipboard_do_mac.h"
#include "QuorvelineCore/clipboard/clipboard_do_sistema.h"
#include "QuorvelineCore/clipboard/clipboard_universal.h"
#include "QuorvelineCore/protocol/capability.h"
#include "QuorvelineCore/protocol/clipboard_messages.h"

namespace quorveline {

// The control server's clipboard sends to a paired device, as the clipboard code
// needs them. Sends go to the device's newest trusted control session, return at
// once and never report whether the message left.
class ClipboardSending {
  public:
    virtual ~ClipboardSending() = default;

    // "clipboard.push" with the text cut to the protocol's limit; returns the new
    // clipboard id, whether or not the push can leave.
    virtual std::string sendClipboard(const std::string& to, const std::string& text, bool manual,
                                      bool sensitive) = 0;
    virtual void sendClipboardAck(const std::string& to, const std::string& clipboardId, bool ok,
                                  std::optional<ClipboardAckReason> reason) = 0;
    virtual void respondToClipboard(const std::string& to, const std::string& clipboardId,
                                    std::optional<std::string> text,
                                    std::optional<ClipboardUnavailableReason> reason) = 0;
    // What the device announced; empty without a trusted control session.
    virtual std::set<Capability> capabilities(const std::string& of) = 0;
};

// An automatic push decided by the poll: plain, non-sensitive, to each device.
void enviarAutomatico(const ClipboardDoMac::Envio& envio, ClipboardSending& servidor);

// A manual push: applied by the policy and acknowledged with its clipboard id.
ClipboardDoMac::Chegada receberManual(ClipboardDoMac& politica, const std::string& de,
                                      const std::string& clipboardId, const std::string& texto,
                                      bool sensivel, const ClipboardUniversal& regras,
                                      ClipboardDoSistema& clipboard, ClipboardSending& servidor);

// A device asks for this computer's clipboard.
void responderPedido(const ClipboardDoMac& politica, const std::string& de,
                     const std::string& clipboardId, const ClipboardUniversal& regras,
                     const ClipboardDoSistema& clipboard, ClipboardSending& servidor);

// The text of a one-shot send to one device: remembered by the policy, then
// pushed as manual. The clipboard id to wait for, or none when the device is
// switched off here.
std::optional<std::string> enviarTextoAvulso(ClipboardDoMac& politica, const std::string& texto,
                                             bool sensivel, const std::string& para,
                                             const ClipboardUniversal& regras,
                                             std::int64_t changeCount,
                                             const ClipboardDoSistema& clipboard,
                                             ClipboardSending& servidor);

}  // namespace quorveline
