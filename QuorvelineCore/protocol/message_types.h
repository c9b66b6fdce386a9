/*
 * Gives each message's wire string a compile-time name. The text before the dot keeps features
 * apart where identifiers repeat: MessageType::hello is "session.hello", while
 * ScreenMessageType::hello is "screen.hello". The strings are what the other device sees, so
 * changing one breaks peers that still use the old text, whereas renaming a constant changes
 * nothing on the wire. The compiler accepts two constants with equal text, so compare a new value
 * with all the namespaces here.
 */
#pragma once

#include <string_view>

// The wire type of every control message, grouped as the features that send them.

namespace quorveline::MessageType {

inline constexpr std::string_view hello = "session.hello";
inline constexpr std::string_view helloAck = "session.hello_ack";
inline constexpr std::string_view error = "session.error";

inline constexpr std::string_view pairRequest = "pair.request";
inline constexpr std::string_view pairInvite = "pair.invite";
// Answers a request as well as an invitation, so the type alone does not tell which of the two it
// settles.
inline constexpr std::string_view pairResult = "pair.result";

inline constexpr std::string_view deviceState = "device.state";

inline constexpr std::string_view clipboardPush = "clipboard.push";
inline constexpr std::string_view clipboardRequest = "clipboard.request";
inline constexpr std::string_view clipboardResponse = "clipboard.response";
inline constexpr std::string_view clipboardAck = "clipboard.ack";

inline constexpr std::string_view transferOffer = "transfer.offer";
inline constexpr std::string_view transferResponse = "transfer.response";
inline constexpr std::string_view transferComplete = "transfer.complete";
inline constexpr std::string_view transferCancel = "transfer.cancel";
// Part of the vocabulary only: this side neither sends nor handles it.
inline constexpr std::string_view transferProgress = "transfer.progress";

inline constexpr std::string_view mirrorRequest = "mirror.request";
inline constexpr std::string_view mirrorResponse = "mirror.response";
// The offer and the answer share one payload, MirrorSdpPayload, so the type string is what tells
// them apart.
inline constexpr std::string_view mirrorOffer = "mirror.offer";
inline constexpr std::string_view mirrorAnswer = "mirror.answer";
inline constexpr std::string_view mirrorIce = "mirror.ice";
inline constexpr std::string_view mirrorStats = "mirror.stats";
inline constexpr std::string_view mirrorStop = "mirror.stop";

inline constexpr std::string_view controlRequest = "control.request";
inline constexpr std::string_view controlResponse = "control.response";
inline constexpr std::string_view controlInput = "control.input";
inline constexpr std::string_view controlStop = "control.stop";

}  // namespace quorveline::MessageType

namespace quorveline::ClipboardMessageType {

// Defined from the MessageType constants rather than spelled out again, so the two sets of names
// cannot drift apart.
inline constexpr std::string_view push = MessageType::clipboardPush;
inline constexpr std::string_view request = MessageType::clipboardRequest;
inline constexpr std::string_view response = MessageType::clipboardResponse;
inline constexpr std::string_view ack = MessageType::clipboardAck;

}  // namespace quorveline::ClipboardMessageType

namespace quorveline::DragMessageType {

inline constexpr std::string_view start = "drag.start";
inline constexpr std::string_view edge = "drag.edge";
inline constexpr std::string_view launch = "drag.launch";
inline constexpr std::string_view cancel = "drag.cancel";
inline constexpr std::string_view refuse = "drag.refuse";

}  // namespace quorveline::DragMessageType

namespace quorveline::DragComputerMessageType {

// Shares the "drag." prefix with DragMessageType and DragColorMessageType; code that deals with
// the whole prefix has to cover all three namespaces.
inline constexpr std::string_view arrange = "drag.arrange";

}  // namespace quorveline::DragComputerMessageType

namespace quorveline::DragColorMessageType {

inline constexpr std::string_view color = "drag.color";

}  // namespace quorveline::DragColorMessageType

namespace quorveline::NotificationMessageType {

// Belongs to the notification messages, not to the "mirror." family above, despite the shared
// word.
inline constexpr std::string_view mirror = "notification.mirror";
inline constexpr std::string_view removed = "notification.removed";

}  // namespace quorveline::NotificationMessageType

namespace quorveline::ScreenMessageType {

// On the control channel.
inline constexpr std::string_view invite = "screen.invite";
// Words are joined by an underscore on the wire where the C++ name has a capital, as in
// "session.hello_ack".
inline constexpr std::string_view inviteResponse = "screen.invite_response";
inline constexpr std::string_view cableHint = "screen.cable_hint";
// On the screen channel.
inline constexpr std::string_view hello = "screen.hello";
inline constexpr std::string_view session = "screen.session";
inline constexpr std::string_view state = "screen.state";

}  // namespace quorveline::ScreenMessageType
