/*
 * Writes and reads the JSON payloads of a file transfer, from the offer and its response to
 * progress, completion or cancellation. Reading checks more than JSON types: transfer ids go
 * through requiredTransferId and byte counts through requiredByteCount, and a bad value throws
 * json::JsonReadError, so no payload is returned. Writing checks nothing, so code that fills a
 * payload must keep to the same rules for it to be readable again.
 */
#include "QuorvelineCore/protocol/transfer_messages.h"

#include "QuorvelineCore/common/uuid.h"

namespace quorveline {

namespace {

// The transfer id later names files on disk: only the canonical UUID form passes.
std::string requiredTransferId(const json::Json& j) {
    auto id = json::required<std::string>(j, "transferId");
    if (!Uuid::isCanonical(id))
        throw json::JsonReadError("transferId: não é um UUID canônico");
    return id;
}

// Zero passes, so an empty file can be offered. The key goes into the error text to tell which
// count was negative.
std::int64_t requiredByteCount(const json::Json& j, const char* key) {
    const auto value = json::required<std::int64_t>(j, key);
    if (value < 0)
        throw json::JsonReadError(std::string(key) + ": valor negativo");
    return value;
}

}  // namespace

json::Json OfferedFilePayload::toJson() const {
    json::Json j = json::Json::object();
    json::put(j, "name", name);
    json::put(j, "size", size);
    json::put(j, "mimeType", mimeType);
    json::put(j, "sha256", sha256);
    return j;
}

OfferedFilePayload OfferedFilePayload::fromJson(const json::Json& j) {
    return OfferedFilePayload{
        .name = json::required<std::string>(j, "name"),
        .size = requiredByteCount(j, "size"),
        .mimeType = json::optional<std::string>(j, "mimeType"),
        .sha256 = json::optional<std::string>(j, "sha256"),
    };
}

json::Json TransferOfferPayload::toJson() const {
    json::Json j = json::Json::object();
    json::put(j, "transferId", transferId);
    json::put(j, "files", files);
    json::put(j, "totalBytes", totalBytes);
    json::put(j, "purpose", purpose);
    json::put(j, "dragId", dragId);
    return j;
}

TransferOfferPayload TransferOfferPayload::fromJson(const json::Json& j) {
    TransferOfferPayload offer{
        .transferId = requiredTransferId(j),
        .files = json::required<std::vector<OfferedFilePayload>>(j, "files"),
        .totalBytes = requiredByteCount(j, "totalBytes"),
        .purpose = json::optional<TransferPurpose>(j, "purpose"),
        .dragId = json::optional<std::string>(j, "dragId"),
    };
    // The sum is worked out only to prove that it fits and is then dropped. It isn't compared with
    // totalBytes: sizes adding up to 300 beside a total of 500 are still read.
    std::int64_t sum = 0;
    for (const auto& file : offer.files) {
        // Returns true when the result doesn't fit, where a plain signed addition would be
        // undefined behaviour. Sizes read by OfferedFilePayload::fromJson are never negative, so
        // the sum can only grow: the largest 64-bit value followed by a file of 1 byte throws.
        if (__builtin_add_overflow(sum, file.size, &sum))
            throw json::JsonReadError("files: a soma dos tamanhos excede 64 bits");
    }
    return offer;
}

// Together with declined, keeps the optional fields in line with `accept`: an acceptance has a
// resume map and a token but no reason, a refusal the reverse. An empty map still counts as
// present, so accepting with nothing to resume differs from having no map.
TransferResponsePayload TransferResponsePayload::accepted(
    std::string transferId, std::map<std::string, std::int64_t> resume, std::string bulkToken) {
    return TransferResponsePayload{
        .accept = true,
        .transferId = std::move(transferId),
        .resume = std::move(resume),
        .bulkToken = std::move(bulkToken),
        .reason = std::nullopt,
    };
}

TransferResponsePayload TransferResponsePayload::declined(std::string transferId,
                                                          std::string reason) {
    return TransferResponsePayload{
        .accept = false,
        .transferId = std::move(transferId),
        .resume = std::nullopt,
        .bulkToken = std::nullopt,
        .reason = std::move(reason),
    };
}

json::Json TransferResponsePayload::toJson() const {
    json::Json j = json::Json::object();
    json::put(j, "accept", accept);
    json::put(j, "transferId", transferId);
    json::put(j, "resume", resume);
    json::put(j, "bulkToken", bulkToken);
    json::put(j, "reason", reason);
    return j;
}

TransferResponsePayload TransferResponsePayload::fromJson(const json::Json& j) {
    // Unlike the two factories, reading doesn't tie the optional fields to `accept`. An acceptance
    // may come without a bulkToken, so the caller must test for it before use.
    TransferResponsePayload response{
        .accept = json::required<bool>(j, "accept"),
        .transferId = requiredTransferId(j),
        .resume = json::optional<std::map<std::string, std::int64_t>>(j, "resume"),
        .bulkToken = json::optional<std::string>(j, "bulkToken"),
        .reason = json::optional<std::string>(j, "reason"),
    };
    // A missing map is fine. The keys stay text, and an offset beyond the end of its file can't be
    // noticed here, because the response doesn't carry the sizes; that takes the offer.
    if (response.resume) {
        for (const auto& [index, offset] : *response.resume) {
            if (offset < 0)
                throw json::JsonReadError("resume: deslocamento negativo");
        }
    }
    return response;
}

json::Json TransferCompletePayload::toJson() const {
    json::Json j = json::Json::object();
    json::put(j, "transferId", transferId);
    json::put(j, "fileIndex", fileIndex);
    json::put(j, "sha256", sha256);
    return j;
}

TransferCompletePayload TransferCompletePayload::fromJson(const json::Json& j) {
    // The file index may be any 64-bit integer, negative ones included; its range can only be
    // checked where the offer's file list is known.
    return TransferCompletePayload{
        .transferId = requiredTransferId(j),
        .fileIndex = json::required<std::int64_t>(j, "fileIndex"),
        .sha256 = json::required<std::string>(j, "sha256"),
    };
}

json::Json TransferCancelPayload::toJson() const {
    json::Json j = json::Json::object();
    json::put(j, "transferId", transferId);
    json::put(j, "reason", reason);
    json::put(j, "detail", detail);
    return j;
}

TransferCancelPayload TransferCancelPayload::fromJson(const json::Json& j) {
    // The reason is plain text, not an enumeration as in ControlStopPayload, so an unfamiliar one
    // is still read.
    return TransferCancelPayload{
        .transferId = requiredTransferId(j),
        .reason = json::required<std::string>(j, "reason"),
        .detail = json::optional<std::string>(j, "detail"),
    };
}

json::Json TransferProgressPayload::toJson() const {
    json::Json j = json::Json::object();
    json::put(j, "transferId", transferId);
    json::put(j, "bytesTransferred", bytesTransferred);
    json::put(j, "totalBytes", totalBytes);
    json::put(j, "currentFileIndex", currentFileIndex);
    return j;
}

TransferProgressPayload TransferProgressPayload::fromJson(const json::Json& j) {
    // Each count is checked on its own: bytesTransferred may exceed totalBytes, and a total of 0
    // passes, so code that works out a percentage must handle both.
    return TransferProgressPayload{
        .transferId = requiredTransferId(j),
        .bytesTransferred = requiredByteCount(j, "bytesTransferred"),
        .totalBytes = requiredByteCount(j, "totalBytes"),
        .currentFileIndex = json::required<std::int64_t>(j, "currentFileIndex"),
    };
}

}  // namespace quorveline
