/*
 * Checks the messages that run a file transfer: offer, response, completion, cancellation and
 * progress. One set of complete messages serves most tests, which read them, compare them with
 * values built by hand, or spoil a single member and expect a refusal. The later tests cover the
 * limits that code relying on these values needs: the form of the transfer id, and sizes and
 * offsets that are not negative and whose sum fits 64 bits. Whether a message makes sense as a
 * whole, such as a total that matches its files, is not decided on reading.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "QuorvelineCore/protocol/transfer_messages.h"
#include "QuorvelineCore/tests/protocol_payload_check.h"

using namespace quorveline;
using json::Json;
using quorveline::testsupport::expectPresenceRules;
using quorveline::testsupport::isMalformed;
using quorveline::testsupport::receive;

namespace {

const std::string kId = "3f2504e0-4f89-41d3-9a0c-0305e82c3301";
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// The total is passed separately and not summed here, so a test can make it disagree with the
// sizes.
Json offerOf(std::vector<std::int64_t> sizes, std::int64_t total) {
    Json files = Json::array();
    for (auto size : sizes)
        files.push_back({{"name", "a.bin"}, {"size", size}});
    return {{"transferId", kId}, {"files", files}, {"totalBytes", total}};
}

// Every transfer payload with all its members, keyed by the record it reads as.
struct Complete {
    // The raw literal is closed and reopened around kId, so the id sits between the quotes of the
    // JSON string.
    Json offer = Json::parse(R"({"transferId":")" + kId + R"(","files":[{"name":"foto.jpg",
        "size":10,"mimeType":"image/jpeg","sha256":"x"}],"totalBytes":10,"purpose":"drag",
        "dragId":"d1"})");
    // The resume key "x" is no number on purpose: reading keeps keys as plain text and does not
    // refuse it.
    Json response = Json::parse(R"({"accept":true,"transferId":")" + kId +
                                R"(","resume":{"1":4096,"x":5},"bulkToken":"t","reason":"r"})");
    Json complete = Json::parse(R"({"transferId":")" + kId + R"(","fileIndex":1,"sha256":"h"})");
    Json cancel = Json::parse(R"({"transferId":")" + kId +
                              R"(","reason":"io_error","detail":"antivirus: found"})");
    Json progress = Json::parse(R"({"transferId":")" + kId +
                                R"(","bytesTransferred":5,"totalBytes":9,"currentFileIndex":0})");
};

}  // namespace

TEST(TransferPayloads, PresenceRules) {
    const Complete c;
    expectPresenceRules<TransferOfferPayload>(c.offer, {"transferId", "files", "totalBytes"},
                                              {"purpose", "dragId"});
    // The file entry is also a payload of its own, so it is taken out of the offer and checked
    // separately.
    expectPresenceRules<OfferedFilePayload>(c.offer["files"][0], {"name", "size"},
                                            {"mimeType", "sha256"});
    expectPresenceRules<TransferResponsePayload>(c.response, {"accept", "transferId"},
                                                 {"resume", "bulkToken", "reason"});
    expectPresenceRules<TransferCompletePayload>(c.complete, {"transferId", "fileIndex", "sha256"},
                                                 {});
    expectPresenceRules<TransferCancelPayload>(c.cancel, {"transferId", "reason"}, {"detail"});
    expectPresenceRules<TransferProgressPayload>(
        c.progress, {"transferId", "bytesTransferred", "totalBytes", "currentFileIndex"}, {});
}

TEST(TransferPayloads, ReadBackWhatWasWritten) {
    const Complete c;
    const auto offer = receive<TransferOfferPayload>(c.offer);
    // Comparing with a value built by hand shows that each member reached the right field. The
    // round trip below could not show that alone, since two members swapped in both directions
    // would still match.
    EXPECT_EQ(offer,
              (TransferOfferPayload{
                  kId, {{"foto.jpg", 10, "image/jpeg", "x"}}, 10, TransferPurpose::drag, "d1"}));
    EXPECT_EQ(receive<TransferOfferPayload>(offer.toJson()), offer);

    const auto response = receive<TransferResponsePayload>(c.response);
    // Both keys survive as text; turning a key into a file index is left to the code that uses the
    // map.
    EXPECT_EQ(response.resume, (std::map<std::string, std::int64_t>{{"1", 4096}, {"x", 5}}));
    EXPECT_EQ(receive<TransferResponsePayload>(response.toJson()), response);

    const TransferCompletePayload complete{kId, 1, "h"};
    EXPECT_EQ(receive<TransferCompletePayload>(c.complete), complete);
    const TransferCancelPayload cancel{kId, "io_error", "antivirus: found"};
    EXPECT_EQ(receive<TransferCancelPayload>(c.cancel), cancel);
    const TransferProgressPayload progress{kId, 5, 9, 0};
    EXPECT_EQ(receive<TransferProgressPayload>(c.progress), progress);
}

TEST(TransferPayloads, ShapesThisSideWrites) {
    // The second file has neither a type nor a hash, and the offer no purpose or drag id; all of
    // these must be missing from the output.
    const TransferOfferPayload offer{
        kId, {{"a.txt", 10, "text/plain", {}}, {"b", 20, {}, {}}}, 30, {}, {}};
    EXPECT_EQ(offer.toJson(), Json::parse(R"({"transferId":")" + kId + R"(","totalBytes":30,
        "files":[{"name":"a.txt","size":10,"mimeType":"text/plain"},{"name":"b","size":20}]})"));

    const std::string token(43, 'A');
    // Accepting with nothing to resume still writes an empty resume object, while declining leaves
    // out both resume and the token.
    EXPECT_EQ(TransferResponsePayload::accepted(kId, {}, token).toJson(),
              Json::parse(R"({"accept":true,"transferId":")" + kId + R"(","resume":{},
                  "bulkToken":")" +
                          token + R"("})"));
    EXPECT_EQ(
        TransferResponsePayload::declined(kId, "too_many_files").toJson(),
        Json::parse(R"({"accept":false,"transferId":")" + kId + R"(","reason":"too_many_files"})"));
}

TEST(TransferPayloads, PurposeIsStrict) {
    Json offer = offerOf({1}, 1);
    offer["purpose"] = "clipboard";
    EXPECT_EQ(receive<TransferOfferPayload>(offer).purpose, TransferPurpose::clipboard);
    // The purpose may be absent, but when present it must match a known text exactly, including
    // its case.
    for (const char* bad : {"Drag", "files", ""}) {
        offer["purpose"] = bad;
        EXPECT_TRUE(isMalformed<TransferOfferPayload>(offer)) << bad;
    }
}

// The transfer id later names files on disk: every payload takes only the
// canonical UUID form.
TEST(TransferPayloads, TransferIdMustBeACanonicalUuid) {
    const Complete c;
    const std::vector<Json> payloads{c.offer, c.response, c.complete, c.cancel, c.progress};
    // The payload types are template arguments and can't be picked at run time, so an index
    // selects the call. The cases must follow the order of the payloads list; a payload appended
    // there without its own case would be read as progress.
    const auto malformedAs = [](std::size_t kind, const Json& j) {
        switch (kind) {
            case 0:
                return isMalformed<TransferOfferPayload>(j);
            case 1:
                return isMalformed<TransferResponsePayload>(j);
            case 2:
                return isMalformed<TransferCompletePayload>(j);
            case 3:
                return isMalformed<TransferCancelPayload>(j);
            default:
                return isMalformed<TransferProgressPayload>(j);
        }
    };
    for (std::size_t kind = 0; kind < payloads.size(); ++kind) {
        Json upper = payloads[kind];
        // Upper case digits are accepted, so the rule concerns the layout of the id and not its
        // case.
        upper["transferId"] = "3F2504E0-4F89-41D3-9A0C-0305E82C3301";
        EXPECT_FALSE(malformedAs(kind, upper)) << kind;
        // Besides the empty text and a path, these are near misses: one digit short, a valid id
        // followed by a path, no hyphens, braces around it, and a last character that is no hex
        // digit.
        for (const char* bad :
             {"", "../../etc/passwd", "3f2504e0-4f89-41d3-9a0c-0305e82c330",
              "3f2504e0-4f89-41d3-9a0c-0305e82c3301/..", "3f2504e04f8941d39a0c0305e82c3301",
              "{3f2504e0-4f89-41d3-9a0c-0305e82c3301}", "3f2504e0-4f89-41d3-9a0c-0305e82c330g"}) {
            Json j = payloads[kind];
            j["transferId"] = bad;
            EXPECT_TRUE(malformedAs(kind, j)) << kind << " " << bad;
        }
    }
}

// Sizes, totals and offsets feed arithmetic later: negative values and sums
// beyond 64 bits are refused when read.
TEST(TransferPayloads, SizesAndOffsetsCannotBeNegativeOrOverflow) {
    // An offer with no files and a total of 0 can be read. The two after it reach the largest
    // 64-bit value exactly, alone and as a sum, and are still accepted.
    EXPECT_FALSE(isMalformed<TransferOfferPayload>(offerOf({}, 0)));
    EXPECT_FALSE(isMalformed<TransferOfferPayload>(offerOf({kMax}, kMax)));
    EXPECT_FALSE(isMalformed<TransferOfferPayload>(offerOf({kMax - 1, 1}, kMax)));
    // Whether the total agrees with the sizes is the coordinator's call.
    EXPECT_FALSE(isMalformed<TransferOfferPayload>(offerOf({10, 20}, 7)));

    EXPECT_TRUE(isMalformed<TransferOfferPayload>(offerOf({-1}, 0)));
    EXPECT_TRUE(isMalformed<TransferOfferPayload>(offerOf({10}, -10)));
    EXPECT_TRUE(isMalformed<TransferOfferPayload>(offerOf({kMax, 1}, kMax)));
    // Each size is 2^62, so the sum is 2^63, one more than fits. The stated total is 0, which
    // shows that the sizes themselves are added up and checked.
    EXPECT_TRUE(isMalformed<TransferOfferPayload>(offerOf({kMax / 2 + 1, kMax / 2 + 1}, 0)));
    // Beyond signed 64 bits, or not an integer at all.
    for (const char* size :
         {"9223372036854775808", "18446744073709551615", "1e3", "10.0", "\"10\""}) {
        // The first text is 2^63, just past the signed range; the second is the largest unsigned
        // value, which would turn into -1 if converted to signed. 1e3 and 10.0 are whole in value
        // but not written as integers, and the last is a string.
        Json offer = offerOf({0}, 0);
        offer["files"][0]["size"] = Json::parse(size);
        EXPECT_TRUE(isMalformed<TransferOfferPayload>(offer)) << size;
    }

    const Complete c;
    Json response = c.response;
    // Offsets may run from 0 to the largest signed value; a negative one or a number given as text
    // fails the whole response.
    response["resume"] = {{"0", 0}, {"1", kMax}};
    EXPECT_FALSE(isMalformed<TransferResponsePayload>(response));
    response["resume"] = {{"0", -1}};
    EXPECT_TRUE(isMalformed<TransferResponsePayload>(response));
    response["resume"] = {{"0", "5"}};
    EXPECT_TRUE(isMalformed<TransferResponsePayload>(response));

    for (const char* key : {"bytesTransferred", "totalBytes"}) {
        // A fresh copy for each key, so the -1 from one round can't cause the refusal in the next.
        Json progress = c.progress;
        progress[key] = -1;
        EXPECT_TRUE(isMalformed<TransferProgressPayload>(progress)) << key;
    }
}
