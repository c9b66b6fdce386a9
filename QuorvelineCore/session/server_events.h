/*
 * Defines plain value structs for what happens on the server and joins them in one variant, so a
 * consumer picks its case by type with std::visit or std::get_if. Events about a device carry its
 * deviceId beside the decoded payload, while later transfer events carry a transferId instead. A
 * default-constructed ControlServerEvent is a Listening with port 0, because that alternative
 * comes first. ScreenChannel has no equality, so two whole variants cannot be compared with ==;
 * compare the alternatives they hold. Elsewhere the defaulted == works only while each field's
 * type has one too.
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "QuorvelineCore/identity/pairing_window.h"
#include "QuorvelineCore/identity/trusted_peer.h"
#include "QuorvelineCore/protocol/clipboard_messages.h"
#include "QuorvelineCore/protocol/device_state_message.h"
#include "QuorvelineCore/protocol/drag_arrange_messages.h"
#include "QuorvelineCore/protocol/drag_messages.h"
#include "QuorvelineCore/protocol/mirror_messages.h"
#include "QuorvelineCore/protocol/notification_messages.h"
#include "QuorvelineCore/protocol/remote_control_messages.h"
#include "QuorvelineCore/screen/screen_channel_offer.h"
#include "QuorvelineCore/screen/screen_invite_messages.h"
#include "QuorvelineCore/session/pending_pairing.h"
#include "QuorvelineCore/transfer/transfer_coordinator.h"

namespace quorveline {

// Everything the control server tells the application, one value per happening,
// on one event stream. The order of the alternatives is part of the type.
namespace server_event {

struct Listening {
    std::uint16_t port = 0;
    friend bool operator==(const Listening&, const Listening&) = default;
};
// The reason is text to show or log, not a code to branch on.
struct ListenFailed {
    std::string reason;
    friend bool operator==(const ListenFailed&, const ListenFailed&) = default;
};
struct ConnectionAttempt {
    std::string from;
    friend bool operator==(const ConnectionAttempt&, const ConnectionAttempt&) = default;
};
// Names the origin, not a device: a screen channel can be refused before its hello was even
// readable. That path puts "canal screen: " before the reason and uses "desconhecido" when the
// origin is unknown.
struct ConnectionRejected {
    std::string from;
    std::string reason;
    friend bool operator==(const ConnectionRejected&, const ConnectionRejected&) = default;
};
// After a new pairing this follows PairingCompleted for the same device, so a handler can count on
// the pairing being known by then.
struct SessionOpened {
    std::string deviceId;
    std::string displayName;
    friend bool operator==(const SessionOpened&, const SessionOpened&) = default;
};
struct SessionClosed {
    std::string deviceId;
    std::string reason;
    friend bool operator==(const SessionClosed&, const SessionClosed&) = default;
};
// The user's answer goes back through respondToPairing with pairing.deviceId. A code is present
// when another computer invited this one and absent for a phone's request. The event can repeat
// for one device: a request on a newer link takes the older one's place, so a handler should
// update its question, not add a second.
struct PairingConfirmationNeeded {
    PendingPairing pairing;
    friend bool operator==(const PairingConfirmationNeeded&,
                           const PairingConfirmationNeeded&) = default;
};
// Emitted by pairingRecorded only when recording reported no failure; after a failure the request
// stays pending and can be answered again. The peer is the same record that was given to the trust
// store.
struct PairingCompleted {
    TrustedPeer peer;
    friend bool operator==(const PairingCompleted&, const PairingCompleted&) = default;
};
// Carries no device, only the reason. It is emitted for a proof the window rejects and for the
// user's own refusal; a request turned away because others already wait is answered to the peer
// without this event.
struct PairingRejected {
    PairingWindow::Rejection reason;
    friend bool operator==(const PairingRejected&, const PairingRejected&) = default;
};
// The link of a pairing request still waiting for the user's answer ended: the
// request is void.
struct PairingWithdrawn {
    // Matches pairing.deviceId of the PairingConfirmationNeeded whose question should now be taken
    // down.
    std::string deviceId;
    friend bool operator==(const PairingWithdrawn&, const PairingWithdrawn&) = default;
};
struct DeviceStateReceived {
    std::string deviceId;
    DeviceStatePayload state;
    friend bool operator==(const DeviceStateReceived&, const DeviceStateReceived&) = default;
};
struct ClipboardReceived {
    std::string deviceId;
    std::string displayName;
    std::string text;
    bool truncated = false;
    friend bool operator==(const ClipboardReceived&, const ClipboardReceived&) = default;
};
// Differs from ClipboardReceived by an id and a sensitive flag, which a handler should look at
// before showing or keeping the text.
struct ClipboardManualReceived {
    std::string deviceId;
    std::string displayName;
    std::string clipboardId;
    std::string text;
    bool truncated = false;
    bool sensitive = false;
    friend bool operator==(const ClipboardManualReceived&,
                           const ClipboardManualReceived&) = default;
};
struct ClipboardAck {
    std::string deviceId;
    ClipboardAckPayload ack;
    friend bool operator==(const ClipboardAck&, const ClipboardAck&) = default;
};
// Names an item by id and carries no text, so the handler has to find the content itself.
struct ClipboardRequested {
    std::string deviceId;
    std::string clipboardId;
    friend bool operator==(const ClipboardRequested&, const ClipboardRequested&) = default;
};
struct Drag {
    std::string deviceId;
    DragMessage message;
    friend bool operator==(const Drag&, const Drag&) = default;
};
struct DragArrange {
    std::string deviceId;
    DragArrangePayload arrangement;
    friend bool operator==(const DragArrange&, const DragArrange&) = default;
};
struct NotificationMirrored {
    std::string deviceId;
    std::string displayName;
    NotificationMirrorPayload notification;
    friend bool operator==(const NotificationMirrored&, const NotificationMirrored&) = default;
};
// Only the key comes, not the notification. Match deviceId as well, since nothing here makes a key
// unique across devices.
struct NotificationRemoved {
    std::string deviceId;
    std::string key;
    friend bool operator==(const NotificationRemoved&, const NotificationRemoved&) = default;
};
struct IncomingTransfer {
    TransferCoordinator::IncomingOffer offer;
    friend bool operator==(const IncomingTransfer&, const IncomingTransfer&) = default;
};
// Ties the transferId to a device; the progress-independent events below, such as TransferFailed,
// carry only the id, so a handler that needs the device must remember it from here.
struct OutgoingTransfer {
    std::string transferId;
    std::string deviceId;
    std::vector<std::string> fileNames;
    // 64 bits because a sum of files easily passes 32: five files of 1,000,000,000 bytes make
    // 5,000,000,000, above 4,294,967,295.
    std::int64_t totalBytes = 0;
    friend bool operator==(const OutgoingTransfer&, const OutgoingTransfer&) = default;
};
struct TransferProgress {
    TransferCoordinator::TransferProgressSnapshot snapshot;
    friend bool operator==(const TransferProgress&, const TransferProgress&) = default;
};
// Here url is a filesystem path, not URL text. The original name travels separately, so the path's
// last part need not equal it.
struct FileReceived {
    std::string transferId;
    std::filesystem::path url;
    std::string originalName;
    friend bool operator==(const FileReceived&, const FileReceived&) = default;
};
struct TransferFinished {
    std::string transferId;
    friend bool operator==(const TransferFinished&, const TransferFinished&) = default;
};
struct TransferFailed {
    std::string transferId;
    std::string reason;
    friend bool operator==(const TransferFailed&, const TransferFailed&) = default;
};
struct MirrorResponse {
    std::string deviceId;
    MirrorResponsePayload response;
    friend bool operator==(const MirrorResponse&, const MirrorResponse&) = default;
};
struct MirrorOffer {
    std::string deviceId;
    MirrorSdpPayload offer;
    friend bool operator==(const MirrorOffer&, const MirrorOffer&) = default;
};
// Has no session id of its own beside the payload; deviceId is what links it to a MirrorOffer at
// this level.
struct MirrorIce {
    std::string deviceId;
    MirrorIcePayload candidate;
    friend bool operator==(const MirrorIce&, const MirrorIce&) = default;
};
struct MirrorStats {
    std::string deviceId;
    MirrorStatsPayload stats;
    friend bool operator==(const MirrorStats&, const MirrorStats&) = default;
};
struct MirrorStopped {
    std::string deviceId;
    MirrorStopPayload stop;
    friend bool operator==(const MirrorStopped&, const MirrorStopped&) = default;
};
// Shaped like MirrorResponse but a type of its own, so an answer about control cannot be taken for
// one about mirroring.
struct ControlResponse {
    std::string deviceId;
    ControlResponsePayload response;
    friend bool operator==(const ControlResponse&, const ControlResponse&) = default;
};
struct ControlStopped {
    std::string deviceId;
    ControlStopPayload stop;
    friend bool operator==(const ControlStopped&, const ControlStopped&) = default;
};
// Carries a live connection: not comparable.
struct ScreenChannel {
    // Move it out rather than copy it: the receiver takes over the stream. The control server has
    // already erased its session and written helloAck by the time this is emitted.
    ScreenChannelOffer offer;
};
struct ScreenInviteResponse {
    std::string deviceId;
    ScreenInviteResponsePayload response;
    friend bool operator==(const ScreenInviteResponse&, const ScreenInviteResponse&) = default;
};
// The event itself is the message: there is no payload beyond the device it came from.
struct ScreenCableHint {
    std::string deviceId;
    friend bool operator==(const ScreenCableHint&, const ScreenCableHint&) = default;
};

}  // namespace server_event

using ControlServerEvent = std::variant<
    server_event::Listening, server_event::ListenFailed, server_event::ConnectionAttempt,
    server_event::ConnectionRejected, server_event::SessionOpened, server_event::SessionClosed,
    server_event::PairingConfirmationNeeded, server_event::PairingCompleted,
    server_event::PairingRejected, server_event::PairingWithdrawn,
    server_event::DeviceStateReceived, server_event::ClipboardReceived,
    server_event::ClipboardManualReceived, server_event::ClipboardAck,
    server_event::ClipboardRequested, server_event::Drag, server_event::DragArrange,
    server_event::NotificationMirrored, server_event::NotificationRemoved,
    server_event::IncomingTransfer, server_event::OutgoingTransfer, server_event::TransferProgress,
    server_event::FileReceived, server_event::TransferFinished, server_event::TransferFailed,
    server_event::MirrorResponse, server_event::MirrorOffer, server_event::MirrorIce,
    server_event::MirrorStats, server_event::MirrorStopped, server_event::ControlResponse,
    server_event::ControlStopped, server_event::ScreenChannel, server_event::ScreenInviteResponse,
    server_event::ScreenCableHint>;

}  // namespace quorveline
