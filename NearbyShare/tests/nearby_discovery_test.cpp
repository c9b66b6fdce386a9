// The send side's discovery: browse results decoded into devices, the QR-code
// keys (checked against Python), and the discovery count.

#include <gtest/gtest.h>

#include "NearbyShare/engine/byte_strings.h"
#include "NearbyShare/manager/found_device.h"
#include "NearbyShare/manager/qr_code_key.h"
#include "NearbyShare/model/endpoint_info.h"
#include "nearby_testing.h"
#include "sender_harness.h"

namespace quorveline::nearby {
namespace {

using testing::receiverResult;

// Checks discovery at two levels. The table test hands single browse results straight to
// decodeFoundDevice, while the later tests drive a whole manager through SenderHarness, which
// feeds it browse reports and records what its clients hear. The sealed and token-bearing names
// come from a Python script given the key's QR text, so an agreement does not rest on the C++ code
// alone. infoOf builds the plain names: it serializes an EndpointInfo and encodes it as the TXT
// record's n value.
std::string infoOf(std::uint8_t flags, const std::string& name) {
    EndpointInfo info;
    info.name = name;
    // The device type sits in bits 1 and 2 of the flags: 0x02 gives 1 and 0x04 gives 2.
    info.deviceType = static_cast<DeviceType>((flags >> 1) & 3);
    return urlSafeBase64Encode(info.serialize());
}

TEST(NearbyDiscovery, QrCodeKeyMatchesPythonsDerivations) {
    const QrCodeKey key = QrCodeKey::generate();
    const std::string text = key.qrText();
    // 3 prefix bytes and a 32-byte x make 35 bytes, or 280 bits; at 6 bits a character that is 47
    // characters without padding.
    EXPECT_EQ(text.size(), 47u);
    EXPECT_EQ(text.find('='), std::string::npos);
    const auto data = urlSafeBase64Decode(text);
    ASSERT_TRUE(data);
    // The X9.63 form is a 0x04 byte, then 32 bytes of x and 32 of y, so x lies at offsets 1 to 32
    // and the last byte carries y's parity.
    const Bytes point = key.privateKey.publicKeyX963();
    EXPECT_EQ(Bytes(data->begin(), data->begin() + 3), (Bytes{0, 0, 2}));
    EXPECT_EQ(Bytes(data->begin() + 3, data->end()), Bytes(point.begin() + 1, point.begin() + 33));
    // The QR text holds x alone, so a reader rebuilds y from the 02 prefix. A key with an odd y
    // would give it another point, and as keys are random, that would show only in some runs.
    EXPECT_EQ(point.back() & 1, 0) << "02 promises an even y";

    const auto python = testing::runPython("qr_vectors.py", {text, "Pixel Oculto"});
    EXPECT_EQ(testing::fromHex(python["token"]), key.advertisingToken);
    EXPECT_EQ(testing::fromHex(python["name_key"]), key.nameEncryptionKey);
    EXPECT_NE(QrCodeKey::generate().qrText(), text);
}

TEST(NearbyDiscovery, DecodesBrowseResultsIntoDevices) {
    const QrCodeKey key = QrCodeKey::generate();
    const auto python = testing::runPython("qr_vectors.py", {key.qrText(), "Pixel Oculto"});
    const QrCodeSecrets qr{key.advertisingToken, key.nameEncryptionKey};

    struct Row {
        const char* what;
        BrowseResult result;
        std::optional<QrCodeSecrets> qr;
        std::vector<std::string> names;  // records stored, in order
        bool answersQr;
    };
    auto result = [](const std::string& id, std::optional<std::string> n, int interface = 2) {
        return receiverResult(id, 5000, std::move(n), interface);
    };
    // Ten bytes like a valid record, but the service bytes end in 0x5F instead of 0x5E, so the
    // service id alone is wrong.
    BrowseResult renamed = result("ABCD", infoOf(0x02, "Pixel"));
    renamed.endpoint.name =
        urlSafeBase64Encode(Bytes{0x23, 'A', 'B', 'C', 'D', 0xFC, 0x9F, 0x5F, 0, 0});
    // The right service bytes with one trailing byte fewer: 1 + 4 + 3 + 1 = 9, so the length alone
    // is wrong.
    BrowseResult shortName = result("ABCD", infoOf(0x02, "Pixel"));
    shortName.endpoint.name =
        urlSafeBase64Encode(Bytes{0x23, 'A', 'B', 'C', 'D', 0xFC, 0x9F, 0x5E, 0});
    // No TXT record at all, as against the row whose TXT record is there but lacks n.
    BrowseResult noTxt = result("ABCD", std::nullopt);
    noTxt.txt.reset();
    BrowseResult local = result("ABCD", infoOf(0x02, "Pixel"));
    local.local = true;

    // Rejected rows expect no names and no QR answer. "AAAA" is valid base64url but decodes to
    // only three bytes, so it gets past the decoding that stops "%%%%". With the bare token a
    // device counts only if it also gives its name; a hidden one needs a sealed name that opens
    // with the key.
    const std::vector<Row> rows{
        {"named phone", result("ABCD", infoOf(0x02, "Pixel")), std::nullopt, {"Pixel"}, false},
        {"other service id", renamed, std::nullopt, {}, false},
        {"9-byte record", shortName, std::nullopt, {}, false},
        {"no TXT record", noTxt, std::nullopt, {}, false},
        {"TXT without n", result("ABCD", std::nullopt), std::nullopt, {}, false},
        {"n not base64url", result("ABCD", std::string("%%%%")), std::nullopt, {}, false},
        {"n too short", result("ABCD", std::string("AAAA")), std::nullopt, {}, false},
        {"published on this machine", local, std::nullopt, {}, false},
        {"on loopback", result("ABCD", infoOf(0x02, "Pixel"), 1), std::nullopt, {}, false},
        {"hidden, sealed name",
         result("ABCD", python["hidden_sealed"].get<std::string>()),
         qr,
         {"Pixel Oculto"},
         true},
        {"hidden, one bit flipped",
         result("ABCD", python["hidden_flipped"].get<std::string>()),
         qr,
         {},
         false},
        {"hidden, no QR shown",
         result("ABCD", python["hidden_sealed"].get<std::string>()),
         std::nullopt,
         {},
         false},
        {"named with the bare token",
         result("ABCD", python["named_token"].get<std::string>()),
         qr,
         {"Pixel Nomeado"},
         true},
        {"hidden with the bare token",
         result("ABCD", python["hidden_token"].get<std::string>()),
         qr,
         {},
         false},
    };
    for (const Row& row : rows) {
        const auto found = decodeFoundDevice(row.result, row.qr);
        // Stays empty when nothing was decoded, which is what the rejected rows compare against.
        std::vector<std::string> names;
        if (found) {
            EXPECT_EQ(found->endpointId, "ABCD") << row.what;
            for (const auto& device : found->records) {
                names.push_back(device.name);
                EXPECT_EQ(device.id, "ABCD") << row.what;
            }
        }
        EXPECT_EQ(names, row.names) << row.what;
        EXPECT_EQ(found && found->answersQrCode, row.answersQr) << row.what;
    }
}

TEST(NearbyDiscovery, ReportsAppearingAndDisappearingDevicesToEveryClient) {
    testing::SenderHarness h;
    h.find({receiverResult("AAAA", 5000, infoOf(0x02, "Pixel A")),
            receiverResult("BBBB", 5001, infoOf(0x04, "Tablet B"))});
    ASSERT_TRUE(h.client->events.waitForCount(2));

    // A late client hears of both; the first one hears nothing again.
    auto late = std::make_shared<testing::RecordingClient>();
    h.manager->addShareExtensionDelegate(late);
    ASSERT_TRUE(late->events.waitForCount(2));
    EXPECT_EQ(late->events.items(),
              (std::vector<std::string>{"appear Pixel A", "appear Tablet B"}));

    // A device found again on another interface is announced again (the newer
    // find replaces the older); it leaves only once it is gone from all of them.
    BrowseResult otherInterface = receiverResult("AAAA", 5000, infoOf(0x02, "Pixel A"), 3);
    // Each report is the full set of current results. This one lacks BBBB and adds a second
    // interface for AAAA: one appear, one disappear. The next drops only one of AAAA's two
    // interfaces and tells nothing; the empty one brings the last disappear, five events in all.
    h.report({receiverResult("AAAA", 5000, infoOf(0x02, "Pixel A")), otherInterface});
    h.report({otherInterface});
    h.report({});
    ASSERT_TRUE(late->events.waitForCount(5));
    ASSERT_TRUE(h.client->events.waitForCount(5));
    EXPECT_EQ(h.client->events.items(),
              (std::vector<std::string>{"appear Pixel A", "appear Tablet B", "appear Pixel A",
                                        "disappear BBBB", "disappear AAAA"}));
    h.manager->removeShareExtensionDelegate(late);
    h.report({receiverResult("CCCC", 5002, infoOf(0x02, "Pixel C"))});
    // The remaining client's sixth event shows that the report has been handled, so the removed
    // client's unchanged count means something.
    EXPECT_TRUE(h.client->events.waitForCount(6));
    EXPECT_EQ(late->events.items().size(), 5u);
}

TEST(NearbyDiscovery, CountsStartsAndStopsAndIgnoresAStrayStop) {
    testing::SenderHarness h;
    h.manager->stopDeviceDiscovery();  // stray: the count stays at 0
    h.find({receiverResult("AAAA", 5000, infoOf(0x02, "Pixel A"))});
    ASSERT_TRUE(h.client->events.waitForCount(1));
    // The find above counts as the first start, so this makes two; the stop after it goes back to
    // one and must leave the browser running. Only the stop that reaches zero cancels it.
    h.manager->startDeviceDiscovery();
    h.manager->stopDeviceDiscovery();
    EXPECT_EQ(h.manager->foundDeviceCount(), 1u);
    EXPECT_EQ(h.browsers->cancels, 0);
    h.manager->stopDeviceDiscovery();
    EXPECT_EQ(h.manager->foundDeviceCount(), 1u) << "found devices stay until the next start";
    EXPECT_EQ(h.browsers->cancels, 1);

    h.manager->startDeviceDiscovery();
    EXPECT_EQ(h.manager->foundDeviceCount(), 0u) << "a start from zero forgets them";
    std::lock_guard lock(h.browsers->mutex);
    // One browser for each start from zero; the start made while discovery was already running
    // added none.
    EXPECT_EQ(h.browsers->created.size(), 2u);
    // The type's first six hex digits, FC9F5E, are the three service bytes that the endpoint names
    // carry.
    EXPECT_EQ(h.browsers->requests.front(), "_FC9F5ED42C8A._tcp local");
}

TEST(NearbyDiscovery, AHiddenDeviceAnsweringTheQrCodeIsReportedByItsSealedName) {
    testing::SenderHarness h;
    // The key must exist before the search begins, and the script seals the name with this same
    // key's text.
    const std::string text = h.manager->generateQrCodeKey();
    const auto python = testing::runPython("qr_vectors.py", {text, "Pixel Oculto"});
    h.find({receiverResult("HIDE", 5000, python["hidden_sealed"].get<std::string>()),
            receiverResult("FLIP", 5001, python["hidden_flipped"].get<std::string>())});
    ASSERT_TRUE(h.client->events.waitForCount(2));
    // Nothing signals that an event will not come, so the pause gives a wrong one for FLIP time to
    // arrive. HIDE alone accounts for both expected events.
    std::this_thread::sleep_for(std::chrono::milliseconds{50});
    EXPECT_EQ(h.client->events.items(),
              (std::vector<std::string>{"appear Pixel Oculto", "qr Pixel Oculto"}));

    h.manager->clearQrCodeKey();
    // HIDE was found while the key was there and still counts. HID2 carries the same sealed name
    // but is new, so without the key it cannot be opened and the count stays at 1.
    h.report({receiverResult("HIDE", 5000, python["hidden_sealed"].get<std::string>()),
              receiverResult("FLIP", 5001, python["hidden_flipped"].get<std::string>()),
              receiverResult("HID2", 5002, python["hidden_sealed"].get<std::string>())});
    std::this_thread::sleep_for(std::chrono::milliseconds{50});
    EXPECT_EQ(h.manager->foundDeviceCount(), 1u) << "without the key the name stays sealed";
}

}  // namespace
}  // namespace quorveline::nearby
