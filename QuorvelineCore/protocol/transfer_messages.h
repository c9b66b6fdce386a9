#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuorvelineCore/common/json.h"

// Payloads of the messages that negotiate a file transfer; the bytes travel on
// a bulk connection. Byte counts and offsets are signed 64-bit.
//
// Peer input that later names files or feeds arithmetic is refused here, so no
// later stage has to trust it: every transferId must be a canonical UUID, and
// sizes, totals and resume offsets must be non-negative with a sum of file
// sizes that fits 64 bits. Anything else makes the payload malformed. Whether
// the values agree with each other (total against sizes, indexes against the
// file list) is judged by the transfer coordinator.
namespace quorveline {

// Why a transfer was started; an offer without one is an ordinary send.
// Read strictly.
enum class TransferPurpose {
    clipboard,  // a clipboard image as a one-file transfer
    drag,       // the files of an edge drag
};

}  // namespace quorveline

template <>
struct quorveline::json::EnumStrings<quorveline::TransferPurpose> {
    static constexpr std::array<std::pair<quorveline::TransferPurpose, std::string_view>, 2> values{
        {
            {quorveline::TransferPurpose::clipboard, "clipboard"},
            {quorveline::TransferPurpose::drag, "drag"},
        }};
};

namespace quorveline {

// One entry of an offer's file list.
struct OfferedFilePayload {
    // Last path component only; the receiver sanitises it before use.
    std::string name;
    std::int64_t size = 0;
    std::optional<std::string> mimeType;
    // A digest announced in advance; never written by this side nor relied on.
    std::optional<std::string> sha256;

    json::Json toJson() const;
    static OfferedFilePayload fromJson(const json::Json& j);
    friend bool operator==(const OfferedFilePayload&, const OfferedFilePayload&) = default;
};

// "transfer.offer".
struct TransferOfferPayload {
    std::string transferId;
    std::vector<OfferedFilePayload> files;
    std::int64_t totalBytes = 0;
    std::optional<TransferPurpose> purpose;
    // With purpose drag: the drag this transfer delivers.
    std::optional<std::string> dragId;

    json::Json toJson() const;
    static TransferOfferPayload fromJson(const json::Json& j);
    friend bool operator==(const TransferOfferPayload&, const TransferOfferPayload&) = default;
};

// "transfer.response", from the receiving side.
struct TransferResponsePayload {
    bool accept = false;
    std::string transferId;
    // With an acceptance: file index in decimal -> bytes already held.
    std::optional<std::map<std::string, std::int64_t>> resume;
    // With an acceptance: the token the bulk connection's hello presents.
    std::optional<std::string> bulkToken;
    // With a refusal.
    std::optional<std::string> reason;

    static TransferResponsePayload accepted(std::string transferId,
                                            std::map<std::string, std::int64_t> resume,
                                            std::string bulkToken);
    static TransferResponsePayload declined(std::string transferId, std::string reason);

    json::Json toJson() const;
    static TransferResponsePayload fromJson(const json::Json& j);
    friend bool operator==(const TransferResponsePayload&,
                           const TransferResponsePayload&) = default;
};

// "transfer.complete": one per file, once its last byte has been sent.
struct TransferCompletePayload {
    std::string transferId;
    std::int64_t fileIndex = 0;
    // SHA-256 of the whole file, base64url without padding.
    std::string sha256;

    json::Json toJson() const;
    static TransferCompletePayload fromJson(const json::Json& j);
    friend bool operator==(const TransferCompletePayload&,
                           const TransferCompletePayload&) = default;
};

// "transfer.cancel", sent by a device.
struct TransferCancelPayload {
    std::string transferId;
    std::string reason;
    std::optional<std::string> detail;

    json::Json toJson() const;
    static TransferCancelPayload fromJson(const json::Json& j);
    friend bool operator==(const TransferCancelPayload&, const TransferCancelPayload&) = default;
};

// "transfer.progress": part of the vocabulary; this side neither sends nor handles it.
struct TransferProgressPayload {
    std::string transferId;
    std::int64_t bytesTransferred = 0;
    std::int64_t totalBytes = 0;
    std::int64_t currentFileIndex = 0;

    json::Json toJson() const;
    static TransferProgressPayload fromJson(const json::Json& j);
    friend bool operator==(const TransferProgressPayload&,
                           const TransferProgressPayload&) = default;
};

}  // namespace quorveline
