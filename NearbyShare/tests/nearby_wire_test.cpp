/*
 * Pins the bytes and limits that peers depend on: protobuf frames, url-safe base64, the mDNS
 * service name and the endpoint info record. Expected values are mostly written out as hex or
 * literal text, so an encoder and decoder that share a mistake can't agree their way past a test.
 * The helpers at the top build message shells and turn text and messages into Bytes for
 * comparison. The tests share no state and may run in any order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "NearbyShare/engine/byte_strings.h"
#include "NearbyShare/manager/service_name.h"
#include "NearbyShare/model/endpoint_info.h"
#include "NearbyShare/proto/offline_wire_formats.pb.h"
#include "NearbyShare/proto/securegcm.pb.h"
#include "NearbyShare/proto/ukey.pb.h"
#include "NearbyShare/proto/wire_format.pb.h"
#include "QuorvelineCore/common/unicode_text.h"

namespace quorveline::nearby {
namespace {

namespace nc = location::nearby::connections;
namespace sn = sharing::nearby;

// Drops spaces, then reads two digits at a time: "08 1A" becomes "081A" and then {0x08, 0x1A}. An
// odd digit at the end is ignored, and std::stoi throws on a pair that doesn't start as a number.
Bytes hex(const std::string& text) {
    Bytes out;
    std::string digits;
    for (char c : text) {
        if (c != ' ')
            digits += c;
    }
    // Written as i + 1 < size because size() - 1 would wrap round to a huge value for empty text.
    for (std::size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes serialized(const google::protobuf::MessageLite& message) {
    const std::string s = message.SerializeAsString();
    return Bytes(s.begin(), s.end());
}

// Fills only the version and type, which encode as 08 01 12 .. 08 type. Nothing ties the type to a
// body, so the caller has to fill the submessage that belongs to it.
nc::OfflineFrame offline(nc::V1Frame::FrameType type) {
    nc::OfflineFrame frame;
    frame.set_version(nc::OfflineFrame::V1);
    frame.mutable_v1()->set_type(type);
    return frame;
}

sn::Frame sharing(sn::V1Frame::FrameType type) {
    sn::Frame frame;
    frame.set_version(sn::Frame::V1);
    frame.mutable_v1()->set_type(type);
    return frame;
}

// Our .proto files must put every field under the number and wire type peers use.
TEST(NearbyWire, MessagesEncodeToTheGoldenBytes) {
    struct Case {
        const char* name;
        Bytes actual;
        const char* expected;
    };
    std::vector<Case> cases;

    // Length bytes count what follows them: 0C is 12 bytes, made of the type (08 02), the body's
    // tag and length (1A 08) and 8 bytes of body. Status 0 is set explicitly and still goes out as
    // 08 00.
    auto response = offline(nc::V1Frame::CONNECTION_RESPONSE);
    auto* body = response.mutable_v1()->mutable_connection_response();
    body->set_status(0);
    body->set_response(nc::ConnectionResponseFrame::ACCEPT);
    body->mutable_os_info()->set_type(nc::OsInfo::APPLE);
    cases.push_back({"connection response", serialized(response),
                     "08 01 12 0C 08 02 1A 08 08 00 18 01 22 02 08 04"});

    auto keepAlive = offline(nc::V1Frame::KEEP_ALIVE);
    keepAlive.mutable_v1()->mutable_keep_alive()->set_ack(true);
    cases.push_back({"keep-alive", serialized(keepAlive), "08 01 12 06 08 05 32 02 08 01"});

    auto disconnection = offline(nc::V1Frame::DISCONNECTION);
    // Touching the submessage is enough to make it present, which gives 3A 00. Without this call
    // the frame would carry only its type.
    disconnection.mutable_v1()->mutable_disconnection();
    cases.push_back({"disconnection", serialized(disconnection), "08 01 12 04 08 06 3A 00"});

    // The closing chunk has no data: its offset equals the total size, 100 (hex 64), and flags is
    // 1. The explicit false for is_sensitive must appear as 20 00.
    auto lastChunk = offline(nc::V1Frame::PAYLOAD_TRANSFER);
    auto* transfer = lastChunk.mutable_v1()->mutable_payload_transfer();
    transfer->set_packet_type(nc::PayloadTransferFrame::DATA);
    auto* header = transfer->mutable_payload_header();
    header->set_id(5);
    header->set_type(nc::PayloadTransferFrame::PayloadHeader::FILE);
    header->set_total_size(100);
    header->set_is_sensitive(false);
    transfer->mutable_payload_chunk()->set_flags(1);
    transfer->mutable_payload_chunk()->set_offset(100);
    cases.push_back(
        {"last chunk", serialized(lastChunk),
         "08 01 12 16 08 03 22 12 08 01 12 08 08 05 10 02 18 64 20 00 1A 04 08 01 10 64"});

    // message_data is a bytes field, so the alert is serialized first and then wrapped. Its 08 64
    // (BAD_VERSION is 100) ends up behind 12 02.
    securegcm::Ukey2Alert alert;
    alert.set_type(securegcm::Ukey2Alert::BAD_VERSION);
    securegcm::Ukey2Message alertMessage;
    alertMessage.set_message_type(securegcm::Ukey2Message::ALERT);
    alertMessage.set_message_data(alert.SerializeAsString());
    cases.push_back({"alert", serialized(alertMessage), "08 01 12 02 08 64"});

    securegcm::GcmMetadata metadata;
    metadata.set_type(securegcm::DEVICE_TO_DEVICE_MESSAGE);
    metadata.set_version(1);
    cases.push_back({"gcm metadata", serialized(metadata), "08 0D 10 01"});

    auto pairedKeyResult = sharing(sn::V1Frame::PAIRED_KEY_RESULT);
    pairedKeyResult.mutable_v1()->mutable_paired_key_result()->set_status(
        sn::PairedKeyResultFrame::UNABLE);
    cases.push_back(
        {"paired-key result", serialized(pairedKeyResult), "08 01 12 06 08 04 2A 02 08 03"});

    auto accept = sharing(sn::V1Frame::RESPONSE);
    accept.mutable_v1()->mutable_connection_response()->set_status(
        sn::ConnectionResponseFrame::ACCEPT);
    cases.push_back({"accept", serialized(accept), "08 01 12 06 08 02 1A 02 08 01"});

    // A cancel is told by its type alone, with no body, so v1 is just the two bytes 08 06.
    cases.push_back({"cancel", serialized(sharing(sn::V1Frame::CANCEL)), "08 01 12 02 08 06"});

    // EXPECT rather than ASSERT lets the remaining cases run after a mismatch, and the name says
    // which one differed.
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, hex(c.expected)) << c.name;
}

TEST(NearbyWire, UrlSafeBase64RoundTripsAndRefusesImpossibleLengths) {
    // FB FF splits into the six-bit values 62, 63 and 60, the last filled up with two zero bits.
    // 62 and 63 are where this alphabet has - and _ instead of + and /.
    EXPECT_EQ(urlSafeBase64Encode(Bytes{0xFB, 0xFF}), "-_8");
    EXPECT_EQ(urlSafeBase64Decode("-_8"), (Bytes{0xFB, 0xFF}));
    EXPECT_EQ(urlSafeBase64Decode("-_8="), (Bytes{0xFB, 0xFF}));
    // Five characters leave one over after a group of four, and its 6 bits can't make a byte.
    EXPECT_EQ(urlSafeBase64Decode("abcde"), std::nullopt);
    EXPECT_EQ(suffixOfAtMost(Bytes(33, 1), 32).size(), 32u);
    EXPECT_EQ(suffixOfAtMost(Bytes(31, 1), 32).size(), 31u);
}

TEST(NearbyWire, ServiceNameRecordCarriesTheEndpointId) {
    // The record is 10 bytes: 23, the four ASCII bytes of the id, FC 9F 5E and two zeros. 80 bits
    // need 14 base64 characters without padding.
    EXPECT_EQ(serviceNameRecord("Ab3Z"), hex("23 41 62 33 5A FC 9F 5E 00 00"));
    EXPECT_EQ(serviceName("Ab3Z"), "I0FiM1r8n14AAA");
    EXPECT_EQ(endpointIdFromServiceName("I0FiM1r8n14AAA"), "Ab3Z");
    // One changed byte after the id (5F for 5E), or a record one byte short, must give no id
    // rather than a wrong one.
    EXPECT_EQ(endpointIdFromServiceName(urlSafeBase64Encode(hex("23 41 62 33 5A FC 9F 5F 00 00"))),
              std::nullopt);
    EXPECT_EQ(endpointIdFromServiceName(urlSafeBase64Encode(hex("23 41 62 33 5A FC 9F 5E 00"))),
              std::nullopt);

    for (int i = 0; i < 50; ++i) {
        const std::string id = generateEndpointId();
        ASSERT_EQ(id.size(), 4u);
        // The cast matters because std::isalnum is undefined for a negative char.
        for (char c : id)
            EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << id;
        EXPECT_EQ(serviceName(id).size(), 14u);
    }
}

TEST(NearbyEndpointInfo, SerializesAndParsesTheRecord) {
    EndpointInfo mac{"Mac", DeviceType::computer, std::nullopt};
    const Bytes bytes = mac.serialize();
    // 21 bytes are one flags byte, 16 bytes this test doesn't compare, one length byte and the 3
    // bytes of "Mac".
    ASSERT_EQ(bytes.size(), 21u);
    EXPECT_EQ(bytes[0], 0x06);
    EXPECT_EQ(bytes[17], 3);
    EXPECT_EQ(Bytes(bytes.begin() + 18, bytes.end()), hex("4D 61 63"));
    EXPECT_EQ(EndpointInfo::parse(bytes), mac);

    // A long name is cut to 255 bytes on a character boundary.
    std::string longName(254, 'a');
    // The name is now 258 bytes. Byte 255 would be the first half of a two-byte character, so the
    // cut falls back to 254, while the plain ASCII name below fills all 255 that the length byte
    // can hold.
    longName += "\xC3\xA9\xC3\xA9";
    const Bytes cut = EndpointInfo{longName, DeviceType::computer, std::nullopt}.serialize();
    EXPECT_EQ(cut[17], 254);
    const EndpointInfo longAscii{std::string(300, 'x'), DeviceType::phone, std::nullopt};
    EXPECT_EQ(longAscii.serialize()[17], 255);

    const Bytes prefix(17, 0);
    // Builds a record from its flags and whatever follows the 17 fixed bytes, so each case below
    // spells out only the part it tests.
    auto with = [&](std::uint8_t flags, const Bytes& rest) {
        Bytes out = prefix;
        out[0] = flags;
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    };
    // A record that ends before the name length is refused, as is a name shorter than its length
    // or not valid UTF-8. Length 0 is valid and gives an empty name, which differs from no name.
    EXPECT_EQ(EndpointInfo::parse(Bytes(17, 0)), std::nullopt);
    EXPECT_EQ(EndpointInfo::parse(with(0, {0}))->name, "");
    EXPECT_EQ(EndpointInfo::parse(with(0, {2, 'a'})), std::nullopt);
    EXPECT_EQ(EndpointInfo::parse(with(0, {1, 0xFF})), std::nullopt);
    // After the name comes a type, a length and a value. When the length runs past the end (5 with
    // 2 bytes left), only the QR data is lost and the record still parses.
    EXPECT_EQ(EndpointInfo::parse(with(0, {0, 1, 2, 0xAA, 0xBB}))->qrCodeData, hex("AA BB"));
    EXPECT_EQ(EndpointInfo::parse(with(0, {0, 1, 5, 0xAA, 0xBB}))->qrCodeData, std::nullopt);
    // 0x16 is the computer's 0x06 plus the bit 0x10, which means no name. There is no name length
    // byte then, so the QR entry starts right after the fixed bytes.
    const auto hidden = EndpointInfo::parse(with(0x16, {1, 2, 0xAA, 0xBB}));
    ASSERT_TRUE(hidden);
    EXPECT_EQ(hidden->name, std::nullopt);
    EXPECT_EQ(hidden->deviceType, DeviceType::computer);
    EXPECT_EQ(hidden->qrCodeData, hex("AA BB"));
    EXPECT_EQ(deviceTypeFromRaw(7), std::nullopt);
    EXPECT_EQ(deviceTypeFromRawValue(7), DeviceType::unknown);
}

TEST(NearbyEndpointInfo, AdvertisedNameFitsOneTxtString) {
    // 300 bytes of two-byte characters: cut whole, at most 171 bytes.
    std::string name;
    for (int i = 0; i < 150; ++i)
        name += "\xC3\xA9";
    const std::string value = advertisedEndpointInfo(name);
    // The 2 is for "n=", which shares the 255 bytes of a TXT string with the value. A 171-byte
    // name makes 189 bytes and 252 characters, 254 in all; one byte more would make 256. Two-byte
    // characters fit only up to 170.
    EXPECT_LE(2 + value.size(), 255u);
    const auto info = EndpointInfo::parse(*urlSafeBase64Decode(value));
    ASSERT_TRUE(info && info->name);
    EXPECT_LE(info->name->size(), 171u);
    EXPECT_EQ(info->name->size(), 170u);
    EXPECT_TRUE(unicode::isValidUtf8(*info->name));
    EXPECT_EQ(info->deviceType, DeviceType::computer);
}

}  // namespace
}  // namespace quorveline::nearby
