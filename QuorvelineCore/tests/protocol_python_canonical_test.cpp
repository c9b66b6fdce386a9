/*
 * Encodes session, pairing, device state and transfer payloads as complete control messages and
 * checks that the text matches what Python would write for the same data: sorted keys, no spaces,
 * and non-ASCII characters left unescaped. The message helper builds each text with a fixed time,
 * the test gathers them in a table, and expectPythonCanonical judges the table in one call. A
 * first test makes sure the checker itself can say no.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "QuorvelineCore/protocol/control_message.h"
#include "QuorvelineCore/protocol/device_state_message.h"
#include "QuorvelineCore/protocol/message_types.h"
#include "QuorvelineCore/protocol/pairing_messages.h"
#include "QuorvelineCore/protocol/session_messages.h"
#include "QuorvelineCore/protocol/transfer_messages.h"
#include "QuorvelineCore/tests/python_json_check.h"

using namespace quorveline;
using quorveline::testsupport::asText;
using quorveline::testsupport::expectPythonCanonical;
using quorveline::testsupport::isPythonCanonical;

namespace {

// A constant time keeps the stamped part of each message the same from run to run.
const Clock::WallTime kStampedAt{std::chrono::milliseconds{1'712'345'678'901}};
const std::string kCanonicalId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
// 9223372036854775807 lies far beyond 2^53, so a number that passed through a double on the way
// would come out changed.
constexpr std::int64_t kCanonicalMax = std::numeric_limits<std::int64_t>::max();

// Text that exercises every escaping choice: quotes, backslash, solidus,
// control characters, DEL, non-ASCII letters, a line separator and an emoji.
const std::string kTricky =
    "Área \"de\" trabalho \\ a/b \x01\x1f\t\n\r\b\f \x7f \xe2\x80\xa8 \xc2\xa0 ação ✓ 😀";

// Wraps the payload in an envelope through the same encode call for each type. replyTo is left
// empty unless the message answers another one.
template <json::Record T>
std::string message(std::string_view type, const T& payload,
                    std::optional<std::string> replyTo = std::nullopt) {
    return asText(ControlMessage::encode(type, payload, replyTo, kStampedAt));
}

}  // namespace

TEST(PythonCanonical, CheckerRejectsWhatPythonWouldWriteOtherwise) {
    // The accepted form in one line: sorted keys, no spaces, and é as itself.
    EXPECT_TRUE(isPythonCanonical({R"({"a":1,"b":[true,null,"é"]})"}));
    // One deviation per string: unsorted keys, a space after the colon, é written as an escape, an
    // escaped solidus, two values on two lines, and a trailing zero that Python would drop. If the
    // checker let one through, the test below would prove little.
    for (const char* differs : {R"({"b":1,"a":2})", R"({"a": 1})", R"({"a":"\u00e9"})",
                                R"({"a":"\/"})", "{\"a\":1}\n{\"a\":1}", R"([1.50])"}) {
        EXPECT_FALSE(isPythonCanonical({differs})) << differs;
    }
}

TEST(PythonCanonical, EveryPayloadOfTheSessionPairingAndTransferMessages) {
    const auto caps = supportedCapabilities();
    // Payloads with optional members appear in both filled and bare forms where the text differs,
    // such as the two hello entries. Sizes go from 0 to the largest 64-bit value, and one device
    // state carries -7. The keys "10", "2", "Z", "a" and "é" of the accepted transfer are in
    // string order, where "10" comes before "2"; sorting them as numbers or ignoring case would
    // give another text.
    std::vector<std::string> table{
        message(MessageType::hello, HelloPayload{{1},
                                                 ChannelRole::control,
                                                 "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
                                                 kTricky,
                                                 Platform::macos,
                                                 "1.0 (42)",
                                                 caps,
                                                 {},
                                                 {},
                                                 {}}),
        message(MessageType::hello, HelloPayload{{1, kCanonicalMax},
                                                 ChannelRole::bulk,
                                                 "D",
                                                 "n",
                                                 Platform::unknown,
                                                 "v",
                                                 {Capability::unknown, Capability::dragColor},
                                                 "tok",
                                                 BulkDirection::download,
                                                 "scr"}),
        message(
            MessageType::helloAck,
            HelloAckPayload{1, kCanonicalId, "MAC", kTricky, Platform::macos, "1.0", caps, false},
            std::optional<std::string>(kCanonicalId)),
        message(MessageType::error,
                ErrorPayload{ErrorCode::unsupportedType, "tipo desconhecido: x.y", false}),
        message(MessageType::pairRequest, PairRequestPayload{"DEV",
                                                             "Telefone",
                                                             Platform::android,
                                                             "2.0",
                                                             {Capability::filesReceive},
                                                             std::string(43, '-'),
                                                             std::string(43, '_')}),
        message(MessageType::pairInvite, PairInvitePayload{"MAC", "Mesa", Platform::macos, "1.0",
                                                           caps, std::string(43, 'Q')}),
        message(MessageType::pairResult,
                PairResultPayload::success("MAC", "Mesa", Platform::macos, "1.0", caps)),
        message(MessageType::pairResult, PairResultPayload::failure("rejected_by_user")),
        message(MessageType::deviceState,
                DeviceStatePayload{kTricky, Platform::ios, "3", -7, false, "Rede\u00a0Casa"}),
        message(MessageType::deviceState,
                DeviceStatePayload{"d", Platform::windows, "3", {}, {}, {}}),
        message(MessageType::transferOffer,
                TransferOfferPayload{kCanonicalId,
                                     {{kTricky, 0, "text/plain; charset=utf-8", {}},
                                      {"b.bin", kCanonicalMax, {}, std::string(43, 'h')}},
                                     kCanonicalMax,
                                     TransferPurpose::drag,
                                     "drag-1"}),
        message(MessageType::transferResponse,
                TransferResponsePayload::accepted(
                    kCanonicalId, {{"10", 1}, {"2", 2}, {"Z", 3}, {"a", 4}, {"é", 5}},
                    std::string(43, 'T')),
                std::optional<std::string>(kCanonicalId)),
        message(MessageType::transferResponse,
                TransferResponsePayload::accepted(kCanonicalId, {}, "t")),
        message(MessageType::transferResponse,
                TransferResponsePayload::declined(kCanonicalId, "too_many_files")),
        message(MessageType::transferComplete,
                TransferCompletePayload{kCanonicalId, 3,
                                        "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU"}),
        message(MessageType::transferCancel,
                TransferCancelPayload{kCanonicalId, "io_error", "antivirus: " + kTricky}),
        message(MessageType::transferCancel, TransferCancelPayload{kCanonicalId, "user", {}}),
        message(MessageType::transferProgress,
                TransferProgressPayload{kCanonicalId, 0, kCanonicalMax, 0}),
    };
    // The whole table goes in at once, so a message added to the list above is checked without
    // further code.
    expectPythonCanonical(table);
}
