#include <gmock/gmock.h>  // before the using-directive below: a later test in one unity file uses it
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <iostream>
#include <thread>

#include "QuorvelineCore/common/files.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/identity/trust_store.h"
#include "fakes/hanging_sync.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

using namespace quorveline;
using quorveline::testing::LogCapture;
using quorveline::testing::TempDir;

namespace {

Bytes fingerprintOf(std::uint8_t seed) {
    return Bytes(32, seed);
}

TrustedPeer peer(std::uint8_t seed, std::string name, std::string deviceId = "") {
    TrustedPeer p;
    p.fingerprint = DeviceIdentifier::base64URLEncode(fingerprintOf(seed));
    p.deviceId = deviceId.empty() ? DeviceIdentifier::deviceId(fingerprintOf(seed)) : deviceId;
    p.displayName = std::move(name);
    p.platform = Platform::android;
    p.pairedAt = 1'700'000'000'000 + seed;
    return p;
}

std::string readText(const std::filesystem::path& path) {
    const auto bytes = files::readIfExists(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Every write replaces the file, so a new inode means the file was written.
ino_t inodeOf(const std::filesystem::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

mode_t modeOf(const std::filesystem::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

}  // namespace

TEST(TrustStore, StartsEmptyAndTheFirstChangeWritesTheFile) {
    TempDir dir;
    const auto folder = dir / "state/Quorveline";
    TrustStore store(folder);
    EXPECT_TRUE(store.peers().empty());
    EXPECT_FALSE(std::filesystem::exists(store.filePath()));
    EXPECT_EQ(modeOf(folder), 0700u);

    TrustedPeer full = peer(1, "Pixel");
    full.lastSeenAt = 1'700'000'123'456;
    full.usbSerials = std::vector<std::string>{"R58M123"};
    full.screenUsbAuto = true;
    EXPECT_EQ(store.add(full), full);
    EXPECT_EQ(modeOf(store.filePath()), 0600u);

    const std::string text = readText(store.filePath());
    const json::Json root = json::parse(text);
    EXPECT_EQ(root["version"], 1);
    EXPECT_LT(text.find("\"peers\""), text.find("\"version\""));
    EXPECT_NE(text.find("\n  \"peers\": ["), std::string::npos) << text;  // pretty-printed
    const std::string keys[] = {"deviceId", "displayName", "fingerprint",   "lastSeenAt",
                                "pairedAt", "platform",    "screenUsbAuto", "usbSerials"};
    std::size_t last = 0;
    for (const auto& key : keys) {
        const std::size_t at = text.find("\"" + key + "\"");
        ASSERT_NE(at, std::string::npos) << key;
        EXPECT_GT(at, last) << key;
        last = at;
    }
    EXPECT_EQ(root["peers"][0]["platform"], "android");

    // A new store reads back every field.
    TrustStore reloaded(folder);
    EXPECT_EQ(reloaded.peers(), std::vector<TrustedPeer>{full});
    EXPECT_EQ(reloaded.trustedPeer(fingerprintOf(1)), full);
    EXPECT_TRUE(reloaded.isTrusted(fingerprintOf(1)));
    EXPECT_FALSE(reloaded.isTrusted(fingerprintOf(2)));
    EXPECT_EQ(full.fingerprintBytes(), fingerprintOf(1));
}

TEST(TrustStore, AnUndecodableFileIsMovedAsideAndTheStoreStartsEmpty) {
    const std::string fp = DeviceIdentifier::base64URLEncode(fingerprintOf(1));
    const std::string rows[] = {
        "{",
        "[]",
        R"({"peers": [{"deviceId": "A", "fingerprint": ")" + fp +
            R"(", "displayName": "x", "platform": "ios"}], "version": 1})",
        R"({"peers": [{"deviceId": 5, "fingerprint": ")" + fp +
            R"(", "displayName": "x", "platform": "ios", "pairedAt": 1}], "version": 1})",
        R"({"peers": [], "version": "1"})",
    };
    for (const std::string& contents : rows) {
        SCOPED_TRACE(contents);
        TempDir dir;
        writeText(dir / "trusted-peers.json.corrupted", "older");
        writeText(dir / "trusted-peers.json", contents);
        LogCapture logs;
        TrustStore store(dir.path());
        EXPECT_TRUE(store.peers().empty());
        ASSERT_FALSE(logs.lines().empty());
        EXPECT_TRUE(logs.lines()[0].message.starts_with("trust store ilegível: "))
            << logs.lines()[0].message;
        EXPECT_EQ(logs.lines()[0].level, LogLevel::error);
        EXPECT_EQ(readText(dir / "trusted-peers.json.corrupted"), contents);
        EXPECT_FALSE(std::filesystem::exists(dir / "trusted-peers.json"));

        store.add(peer(9, "Novo"));
        EXPECT_EQ(TrustStore(dir.path()).peers(), std::vector<TrustedPeer>{peer(9, "Novo")});
    }
}

TEST(TrustStore, CopiesLeftByAWriteThatDiedAreRemovedAtStart) {
    TempDir dir;
    TrustStore(dir.path()).add(peer(1, "Telefone"));
    writeText(dir / ".trusted-peers.json.tmp-0123456789abcdef", "{\"peers\": [");
    writeText(dir / ".trusted-peers.json.tmp-", "not one of ours: no suffix");
    writeText(dir / ".outro.json.tmp-00", "not ours either");
    TrustStore store(dir.path());
    EXPECT_EQ(store.peers(), std::vector<TrustedPeer>{peer(1, "Telefone")});
    EXPECT_FALSE(std::filesystem::exists(dir / ".trusted-peers.json.tmp-0123456789abcdef"));
    EXPECT_TRUE(std::filesystem::exists(dir / ".trusted-peers.json.tmp-"));
    EXPECT_TRUE(std::filesystem::exists(dir / ".outro.json.tmp-00"));
}

TEST(TrustStore, AFileOfAnotherVersionIsKeptAsABackupBeforeBeingReplaced) {
    TempDir dir;
    const std::string future = R"({"peers": {"layout": "new"}, "version": 2})";
    writeText(dir / "trusted-peers.json", future);
    {
        LogCapture logs;
        TrustStore store(dir.path());
        EXPECT_TRUE(store.peers().empty());
        EXPECT_TRUE(logs.contains("trust store de versão 2 desconhecida; ignorando"));
        EXPECT_EQ(readText(dir / "trusted-peers.json"), future);

        store.add(peer(1, "Pixel"));
        EXPECT_EQ(readText(dir / "trusted-peers.json.v2"), future);
        EXPECT_EQ(TrustStore(dir.path()).peers().size(), 1u);
        store.add(peer(2, "Tab"));  // only the first write backs up
        EXPECT_EQ(readText(dir / "trusted-peers.json.v2"), future);
    }
    // A second such file never overwrites the first backup.
    writeText(dir / "trusted-peers.json", future + " ");
    TrustStore again(dir.path());
    again.removeAll();
    EXPECT_EQ(readText(dir / "trusted-peers.json.v2"), future);
    EXPECT_EQ(readText(dir / "trusted-peers.json.v2.1"), future + " ");
}

TEST(TrustStore, AFileThatCannotBeReadIsReportedAndLeftAlone) {
    TempDir dir;
    std::filesystem::create_directory(dir / "trusted-peers.json");
    writeText(dir / "trusted-peers.json" / "inside", "x");
    EXPECT_THROW(TrustStore store(dir.path()), FileError);
    EXPECT_EQ(readText(dir / "trusted-peers.json" / "inside"), "x");
    EXPECT_FALSE(std::filesystem::exists(dir / "trusted-peers.json.corrupted"));
}

TEST(TrustStore, LoadingKeepsTheFirstOfAFingerprintAndReadsUnknownPlatforms) {
    TempDir dir;
    const std::string fp = DeviceIdentifier::base64URLEncode(fingerprintOf(1));
    writeText(dir / "trusted-peers.json",
              R"({"peers": [
        {"deviceId": "FIRST", "fingerprint": ")" +
                  fp +
                  R"(", "displayName": "um", "platform": "beos", "pairedAt": 1, "extra": 1},
        {"deviceId": "SECOND", "fingerprint": ")" +
                  fp +
                  R"(", "displayName": "dois", "platform": "ios", "pairedAt": 2}],
        "version": 1, "other": true})");
    TrustStore store(dir.path());
    ASSERT_EQ(store.peers().size(), 1u);
    EXPECT_EQ(store.peers()[0].deviceId, "FIRST");
    EXPECT_EQ(store.peers()[0].platform, Platform::unknown);
}

TEST(TrustStore, OrdersThePeersByNameAndTheFileByDeviceId) {
    TempDir dir;
    TrustStore store(dir.path());
    store.add(peer(1, "celular", "CCC"));
    store.add(peer(2, "Tablet", "BBB"));
    store.add(peer(3, "Tablet", "AAA"));
    const auto peers = store.peers();
    ASSERT_EQ(peers.size(), 3u);
    EXPECT_EQ(peers[0].deviceId, "AAA");
    EXPECT_EQ(peers[1].deviceId, "BBB");
    EXPECT_EQ(peers[2].displayName, "celular");

    const json::Json root = json::parse(readText(store.filePath()));
    EXPECT_EQ(root["peers"][0]["deviceId"], "AAA");
    EXPECT_EQ(root["peers"][1]["deviceId"], "BBB");
    EXPECT_EQ(root["peers"][2]["deviceId"], "CCC");
}

TEST(TrustStore, AddReplacesByFingerprintAndDropsOldIdentitiesOfTheDevice) {
    TempDir dir;
    TrustStore store(dir.path());
    TrustedPeer first = peer(1, "Pixel");
    first.usbSerials = std::vector<std::string>{"S1"};
    first.screenUsbAuto = true;
    first.lastSeenAt = 5;
    store.add(first);
    store.add(peer(2, "Outro"));

    // Same fingerprint: the new record replaces the old one whole.
    store.add(peer(1, "Pixel 8"));
    EXPECT_EQ(store.trustedPeer(fingerprintOf(1)), peer(1, "Pixel 8"));

    // Same device id under a new fingerprint: the old entry goes.
    LogCapture logs;
    const std::string id = peer(1, "").deviceId;
    store.add(peer(3, "Pixel novo", id));
    EXPECT_TRUE(logs.contains("substituindo identidade anterior de " + id));
    EXPECT_FALSE(store.isTrusted(fingerprintOf(1)));
    EXPECT_EQ(store.peerForDeviceId(id), peer(3, "Pixel novo", id));
    EXPECT_TRUE(store.isTrusted(fingerprintOf(2)));
    EXPECT_EQ(TrustStore(dir.path()).peers().size(), 2u);
}

TEST(TrustStore, TouchAndRemoveWriteOnlyWhenSomethingChanged) {
    TempDir dir;
    TrustStore store(dir.path());
    store.add(peer(1, "Pixel"));
    const ino_t before = inodeOf(store.filePath());

    store.touch(fingerprintOf(7), Clock::WallTime{std::chrono::milliseconds{99}});
    EXPECT_FALSE(store.remove("NOBODY"));
    EXPECT_EQ(inodeOf(store.filePath()), before);

    store.touch(fingerprintOf(1),
                Clock::WallTime{std::chrono::microseconds{1'700'000'000'123'999}});
    EXPECT_EQ(store.trustedPeer(fingerprintOf(1))->lastSeenAt, 1'700'000'000'123);
    // Written on a disk thread, soon after; here, now.
    store.writeTouches();
    EXPECT_EQ(TrustStore(dir.path()).trustedPeer(fingerprintOf(1))->lastSeenAt, 1'700'000'000'123);

    // One the store did not write yet is written when it goes.
    {
        TrustStore other(dir.path());
        other.touch(fingerprintOf(1),
                    Clock::WallTime{std::chrono::milliseconds{1'800'000'000'000}});
    }
    EXPECT_EQ(TrustStore(dir.path()).trustedPeer(fingerprintOf(1))->lastSeenAt, 1'800'000'000'000);
    store.touch(fingerprintOf(1), Clock::WallTime{std::chrono::milliseconds{1'900'000'000'000}});

    LogCapture logs;
    EXPECT_TRUE(store.remove(peer(1, "").deviceId));
    EXPECT_TRUE(logs.contains("par removido: " + peer(1, "").deviceId));
    EXPECT_TRUE(TrustStore(dir.path()).peers().empty());
}

// A hello looks its peer up on the network's strand: a write of touches stuck
// on the disk must not hold it, nor must a change (a pairing) that comes
// meanwhile and waits for the disk in turn; the change is not undone by the
// older text once the disk is back.
TEST(TrustStore, LookingAPeerUpNeverWaitsForAWriteStuckOnTheDisk) {
    using namespace std::chrono_literals;
    TempDir dir;
    TrustStore(dir.path()).add(peer(1, "Pixel"));
    quorveline::testing::HangingSync disk;
    auto store = std::make_unique<TrustStore>(dir.path(), disk.function());
    store->touch(fingerprintOf(1), Clock::WallTime{std::chrono::milliseconds{1'800'000'000'000}});
    ASSERT_TRUE(disk.waitUntilHanging(10s)) << "no write of touches began";

    auto change = std::async(std::launch::async, [&] { store->add(peer(2, "Galaxy")); });
    // Looked up over and over until the change is in memory: each answer
    // comes while the disk still hangs and the change waits for it.
    std::chrono::steady_clock::duration slowest{};
    bool changed = false;
    for (int i = 0; i < 1000 && !changed; ++i) {
        const auto asked = std::chrono::steady_clock::now();
        auto lookUp = std::async(std::launch::async, [&] {
            return std::pair(store->trustedPeer(fingerprintOf(1)),
                             store->isTrusted(fingerprintOf(2)));
        });
        if (lookUp.wait_for(10s) != std::future_status::ready) {
            disk.release();  // so that the look-up and the change end
            FAIL() << "looking a peer up waited for the disk, a change waiting behind it";
        }
        const auto [found, added] = lookUp.get();
        slowest = std::max(slowest, std::chrono::steady_clock::now() - asked);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->lastSeenAt, 1'800'000'000'000);
        changed = added;
        if (!changed)
            std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(changed) << "the change never reached the store's memory";
    EXPECT_TRUE(disk.hanging());
    EXPECT_EQ(change.wait_for(0s), std::future_status::timeout)
        << "the change returned before its write";
    std::cout << "look-up beside a hung write and a change: slowest answer in "
              << std::chrono::duration<double, std::milli>(slowest).count() << " ms\n";

    disk.release();
    ASSERT_EQ(change.wait_for(60s), std::future_status::ready)
        << "the change never reached the file";
    change.get();
    store.reset();
    const TrustStore reloaded(dir.path());
    EXPECT_EQ(reloaded.peers().size(), 2u);
    EXPECT_EQ(reloaded.trustedPeer(fingerprintOf(1))->lastSeenAt, 1'800'000'000'000);
}

TEST(TrustStore, UsbSerialsMoveBetweenDevicesAndAreForgotten) {
    TempDir dir;
    TrustStore store(dir.path());
    const TrustedPeer phone = store.add(peer(1, "Pixel"));
    const TrustedPeer tablet = store.add(peer(2, "Tab"));

    store.bindUsbSerial("S1", phone.deviceId);
    store.bindUsbSerial("S2", phone.deviceId);
    EXPECT_EQ(store.peerForUsbSerial("S1")->deviceId, phone.deviceId);

    // Binding again to the same device neither duplicates nor writes.
    const ino_t before = inodeOf(store.filePath());
    store.bindUsbSerial("S1", phone.deviceId);
    EXPECT_EQ(inodeOf(store.filePath()), before);
    EXPECT_EQ(store.peerForDeviceId(phone.deviceId)->usbSerials,
              (std::vector<std::string>{"S1", "S2"}));

    // Moving a serial takes it from the other device; a list left empty is absent.
    LogCapture logs;
    store.bindUsbSerial("S1", tablet.deviceId);
    store.bindUsbSerial("S2", tablet.deviceId);
    EXPECT_TRUE(
        logs.contains("serial USB passou de " + phone.deviceId + " para " + tablet.deviceId));
    EXPECT_FALSE(store.peerForDeviceId(phone.deviceId)->usbSerials.has_value());
    EXPECT_EQ(store.peerForDeviceId(tablet.deviceId)->usbSerials,
              (std::vector<std::string>{"S1", "S2"}));

    store.setScreenUsbAuto(true, tablet.deviceId);
    EXPECT_EQ(store.screenUsbAutoSerials(), (std::set<std::string>{"S1", "S2"}));
    store.setScreenUsbAuto(false, phone.deviceId);  // absent -> explicit false
    EXPECT_EQ(TrustStore(dir.path()).peerForDeviceId(phone.deviceId)->screenUsbAuto, false);

    store.forgetUsbSerials(tablet.deviceId);
    const TrustedPeer forgotten = *store.peerForDeviceId(tablet.deviceId);
    EXPECT_FALSE(forgotten.usbSerials.has_value());
    EXPECT_FALSE(forgotten.screenUsbAuto.has_value());
    EXPECT_TRUE(store.screenUsbAutoSerials().empty());

    const ino_t quiet = inodeOf(store.filePath());
    store.forgetUsbSerials(tablet.deviceId);  // nothing to forget: no write
    EXPECT_EQ(inodeOf(store.filePath()), quiet);

    // A device with only the flag set still gets it cleared.
    store.setScreenUsbAuto(true, tablet.deviceId);
    store.forgetUsbSerials(tablet.deviceId);
    EXPECT_FALSE(store.peerForDeviceId(tablet.deviceId)->screenUsbAuto.has_value());

    for (auto operation :
         std::vector<std::function<void()>>{[&] { store.bindUsbSerial("S9", "NOBODY"); },
                                            [&] { store.setScreenUsbAuto(true, "NOBODY"); },
                                            [&] { store.forgetUsbSerials("NOBODY"); }}) {
        try {
            operation();
            ADD_FAILURE();
        } catch (const TrustStore::UnknownPeerError& error) {
            EXPECT_EQ(error.message(), "par desconhecido: NOBODY");
            EXPECT_EQ(error.deviceId, "NOBODY");
        }
    }
}

TEST(TrustStore, LookupsUseTheUnpaddedBase64urlText) {
    TempDir dir;
    const Bytes fp(32, 0xFB);
    const std::string standard = DeviceIdentifier::base64Encode(fp);  // "+" and "/" and "="
    writeText(dir / "trusted-peers.json", R"({"peers": [{"deviceId": "D", "fingerprint": ")" +
                                              standard +
                                              R"(", "displayName": "x", "platform": "ios",
                                              "pairedAt": 1}], "version": 1})");
    TrustStore store(dir.path());
    EXPECT_EQ(store.peers().size(), 1u);
    EXPECT_FALSE(store.isTrusted(fp));
}

TEST(TrustStore, AFailedWriteIsThrownAndTheChangeStaysInMemory) {
    TempDir dir;
    TrustStore store(dir.path());
    std::filesystem::create_directory(store.filePath());
    writeText(store.filePath() / "blocker", "x");
    EXPECT_THROW(store.add(peer(1, "Pixel")), FileError);
    EXPECT_TRUE(store.isTrusted(fingerprintOf(1)));
    // The lock was released: the store still answers and changes.
    EXPECT_THROW(store.removeAll(), FileError);
    EXPECT_TRUE(store.peers().empty());
}
