#include <gmock/gmock.h>  // before the using-directive below: a later test in one unity file uses it
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <random>
#include <thread>

#include "QuorvelineCore/common/disk_threads.h"
#include "QuorvelineCore/common/files.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/identity/trust_store.h"
#include "fakes/gated_sync.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"
#include "support/trusted_at_start.h"

using namespace quorveline;
using quorveline::testing::GatedSync;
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

// A folder's store as a later start finds it, once `peers` were added and
// written.
void seed(const std::filesystem::path& folder, const std::vector<TrustedPeer>& peers) {
    TrustStore store(folder);
    for (const TrustedPeer& p : peers)
        store.add(p);
    ASSERT_TRUE(store.waitUntilWritten()) << "the seeded store was not written within 60 s";
}

// What a record was told, as its `done` reports it.
struct RecordOutcome {
    std::mutex mutex;
    std::condition_variable came;
    std::vector<std::optional<std::string>> told;
    TrustStore::Recorded done() {
        return [this](std::optional<std::string> failure) {
            std::lock_guard lock(mutex);
            told.push_back(std::move(failure));
            came.notify_all();
        };
    }
    bool waitForOne() {
        std::unique_lock lock(mutex);
        return came.wait_for(lock, std::chrono::seconds{10}, [&] { return !told.empty(); });
    }
};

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
    ASSERT_TRUE(store.waitUntilWritten());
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
        ASSERT_TRUE(store.waitUntilWritten());
        EXPECT_EQ(TrustStore(dir.path()).peers(), std::vector<TrustedPeer>{peer(9, "Novo")});
    }
}

TEST(TrustStore, CopiesLeftByAWriteThatDiedAreRemovedAtStart) {
    TempDir dir;
    seed(dir.path(), {peer(1, "Telefone")});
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
        ASSERT_TRUE(store.waitUntilWritten());
        EXPECT_EQ(readText(dir / "trusted-peers.json.v2"), future);
        EXPECT_EQ(TrustStore(dir.path()).peers().size(), 1u);
        store.add(peer(2, "Tab"));  // only the first write backs up
        ASSERT_TRUE(store.waitUntilWritten());
        EXPECT_EQ(readText(dir / "trusted-peers.json.v2"), future);
    }
    // A second such file never overwrites the first backup.
    writeText(dir / "trusted-peers.json", future + " ");
    TrustStore again(dir.path());
    again.removeAll();
    ASSERT_TRUE(again.waitUntilWritten());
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

    ASSERT_TRUE(store.waitUntilWritten());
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
    ASSERT_TRUE(store.waitUntilWritten());
    EXPECT_EQ(TrustStore(dir.path()).peers().size(), 2u);
}

TEST(TrustStore, TouchAndRemoveWriteOnlyWhenSomethingChanged) {
    TempDir dir;
    TrustStore store(dir.path());
    store.add(peer(1, "Pixel"));
    ASSERT_TRUE(store.waitUntilWritten());
    const ino_t before = inodeOf(store.filePath());

    store.touch(fingerprintOf(7), Clock::WallTime{std::chrono::milliseconds{99}});
    EXPECT_FALSE(store.remove("NOBODY"));
    ASSERT_TRUE(store.waitUntilWritten());
    EXPECT_EQ(inodeOf(store.filePath()), before);

    store.touch(fingerprintOf(1),
                Clock::WallTime{std::chrono::microseconds{1'700'000'000'123'999}});
    EXPECT_EQ(store.trustedPeer(fingerprintOf(1))->lastSeenAt, 1'700'000'000'123);
    ASSERT_TRUE(store.waitUntilWritten());
    EXPECT_EQ(TrustStore(dir.path()).trustedPeer(fingerprintOf(1))->lastSeenAt, 1'700'000'000'123);

    // A change the store had no time to write before it went still lands.
    {
        TrustStore other(dir.path());
        other.touch(fingerprintOf(1),
                    Clock::WallTime{std::chrono::milliseconds{1'800'000'000'000}});
    }
    disk_threads::drain();
    EXPECT_EQ(TrustStore(dir.path()).trustedPeer(fingerprintOf(1))->lastSeenAt, 1'800'000'000'000);

    LogCapture logs;
    EXPECT_TRUE(store.remove(peer(1, "").deviceId));
    EXPECT_TRUE(logs.contains("par removido: " + peer(1, "").deviceId));
    ASSERT_TRUE(store.waitUntilWritten());
    EXPECT_TRUE(TrustStore(dir.path()).peers().empty());
}

// A hello records when its phone was last seen on the network's strand, a
// pairing changes the store there too, and "Esquecer" on the GUI thread: with
// the disk stuck in a write, each change returns at once with the store in
// memory changed, and every look-up answers. Changes made meanwhile go out in
// one write once the disk is back, the last of them winning; a store that
// goes meanwhile does not wait for the disk either.
TEST(TrustStore, NoChangeLookUpOrEndWaitsForAWriteStuckOnTheDisk) {
    using namespace std::chrono_literals;
    TempDir dir;
    seed(dir.path(), {peer(1, "Pixel"), peer(3, "Tab")});
    GatedSync disk;
    auto store = std::make_unique<TrustStore>(dir.path(), disk.function());
    store->touch(fingerprintOf(1), Clock::WallTime{std::chrono::milliseconds{1'800'000'000'000}});
    ASSERT_TRUE(disk.waitForBegun(1)) << "no write of the touch began";

    // Each on a thread of its own, so that one that waits for the disk fails
    // here instead of hanging the test.
    const std::vector<std::pair<std::string, std::function<void()>>> calls{
        {"add", [&] { store->add(peer(2, "Galaxy")); }},
        {"remove", [&] { store->remove(peer(3, "").deviceId); }},
        {"touch",
         [&] {
             store->touch(fingerprintOf(1),
                          Clock::WallTime{std::chrono::milliseconds{1'900'000'000'000}});
         }},
        {"look-ups",
         [&] {
             store->trustedPeer(fingerprintOf(1));
             store->peers();
             store->peerForDeviceId(peer(2, "").deviceId);
         }},
        {"usb serial", [&] { store->bindUsbSerial("S1", peer(1, "").deviceId); }},
    };
    std::chrono::steady_clock::duration slowest{};
    for (const auto& [name, call] : calls) {
        const auto asked = std::chrono::steady_clock::now();
        auto done = std::async(std::launch::async, call);
        if (done.wait_for(10s) != std::future_status::ready) {
            disk.openAll();  // so that the call ends
            FAIL() << name << " waited for the disk";
        }
        slowest = std::max(slowest, std::chrono::steady_clock::now() - asked);
    }
    std::cout << "changes and look-ups beside a hung write: slowest in "
              << std::chrono::duration<double, std::milli>(slowest).count() << " ms\n";
    EXPECT_TRUE(store->isTrusted(fingerprintOf(2)));
    EXPECT_FALSE(store->isTrusted(fingerprintOf(3)));
    EXPECT_EQ(disk.begun(), 1) << "a second write began while the first hung";

    // Going does not wait for the hung write either.
    auto going = std::async(std::launch::async, [&] { store.reset(); });
    if (going.wait_for(10s) != std::future_status::ready) {
        disk.openAll();
        FAIL() << "the store's end waited for the disk";
    }

    disk.openAll();
    disk_threads::drain();
    EXPECT_EQ(disk.begun(), 2) << "the changes made meanwhile went in one write";
    const TrustStore reloaded(dir.path());
    EXPECT_EQ(reloaded.peers().size(), 2u);
    EXPECT_FALSE(reloaded.isTrusted(fingerprintOf(3)));
    EXPECT_EQ(reloaded.trustedPeer(fingerprintOf(1))->lastSeenAt, 1'900'000'000'000);
    EXPECT_EQ(reloaded.peerForUsbSerial("S1")->deviceId, peer(1, "").deviceId);
}

// Threads changing the store at once while each sync takes its time: the file
// ends as the memory does, with no change lost to an older text written last.
TEST(TrustStore, ChangesFromManyThreadsLandInOrder) {
    constexpr int rounds = 20, threads = 6, changesEach = 8;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        TrustStore store(dir.path(), [round](int fd) {
            std::this_thread::sleep_for(std::chrono::microseconds{(round % 4) * 300});
            return ::fsync(fd) == 0 ? 0 : errno;
        });
        std::vector<std::thread> changers;
        for (int t = 0; t < threads; ++t) {
            changers.emplace_back([&store, t] {
                for (int i = 0; i < changesEach; ++i) {
                    const auto seed = static_cast<std::uint8_t>(t * changesEach + i + 1);
                    store.add(peer(seed, "p" + std::to_string(seed)));
                    // Every other one goes again: the file must not keep it.
                    if (i % 2 == 1)
                        store.remove(peer(seed, "").deviceId);
                }
            });
        }
        for (auto& changer : changers)
            changer.join();
        ASSERT_TRUE(store.waitUntilWritten());
        EXPECT_EQ(store.peers().size(), static_cast<std::size_t>(threads * changesEach / 2));
        EXPECT_EQ(TrustStore(dir.path()).peers(), store.peers());
    }
}

// A pairing's record: its phone is told "ok" only once it is in the file, and
// a record taken back is in no file after, even when its write was already
// waiting for the disk.
TEST(TrustStore, ARecordIsTrustedOnceWrittenAndOneTakenBackIsInNoFile) {
    using namespace std::chrono_literals;
    const TrustedPeer phone = peer(2, "Galaxy");

    {
        SCOPED_TRACE("a disk that answers");
        TempDir dir;
        TrustStore store(dir.path());
        RecordOutcome outcome;
        const auto id = store.record(phone, outcome.done());
        ASSERT_TRUE(outcome.waitForOne()) << "the record was never told written";
        EXPECT_EQ(outcome.told, (std::vector<std::optional<std::string>>{std::nullopt}));
        EXPECT_TRUE(store.isTrusted(fingerprintOf(2)));
        EXPECT_EQ(store.withdraw(id), TrustStore::Withdrawal::decided)
            << "a written record cannot be taken back";
        ASSERT_TRUE(store.waitUntilWritten());
        EXPECT_TRUE(TrustStore(dir.path()).isTrusted(fingerprintOf(2)));
    }
    {
        SCOPED_TRACE("a disk that fails");
        TempDir dir;
        GatedSync disk;
        disk.failWith(EIO);
        disk.openAll();
        TrustStore store(dir.path(), disk.function());
        RecordOutcome outcome;
        LogCapture logs;
        const auto id = store.record(phone, outcome.done());
        ASSERT_TRUE(outcome.waitForOne()) << "the failure was never told";
        ASSERT_EQ(outcome.told.size(), 1u);
        ASSERT_TRUE(outcome.told[0].has_value());
        EXPECT_NE(outcome.told[0]->find("não foi possível sincronizar"), std::string::npos)
            << *outcome.told[0];
        EXPECT_FALSE(store.isTrusted(fingerprintOf(2)));
        EXPECT_EQ(store.withdraw(id), TrustStore::Withdrawal::decided);
        store.waitUntilWritten();
        EXPECT_FALSE(std::filesystem::exists(store.filePath()));
    }

    // Taken back while the disk holds an earlier write, or while the record's
    // own write hangs in its sync: the write after it hangs for good, as a
    // quit would leave it, and the file still holds no trace of the record.
    for (const bool ownWrite : {false, true}) {
        SCOPED_TRACE(ownWrite ? "taken back during its own write" : "taken back while queued");
        TempDir dir;
        seed(dir.path(), {peer(1, "Pixel")});
        GatedSync disk;
        TrustStore store(dir.path(), disk.function());
        if (!ownWrite) {
            store.touch(fingerprintOf(1), Clock::WallTime{1'800'000'000'000ms});
            ASSERT_TRUE(disk.waitForBegun(1));
        }
        RecordOutcome outcome;
        const auto id = store.record(phone, outcome.done());
        if (ownWrite) {
            ASSERT_TRUE(disk.waitForBegun(1));
        }
        EXPECT_FALSE(store.isTrusted(fingerprintOf(2))) << "trusted before it was written";
        EXPECT_EQ(store.withdraw(id), TrustStore::Withdrawal::takenBack);
        disk.open(1);  // the hung write ends; the next one hangs
        ASSERT_TRUE(disk.waitForBegun(2)) << "no write followed the one that hung";
        EXPECT_EQ(readText(dir / "trusted-peers.json").find(phone.deviceId), std::string::npos)
            << "the record taken back reached the file";
        disk.openAll();
        ASSERT_TRUE(store.waitUntilWritten());
        EXPECT_FALSE(TrustStore(dir.path()).isTrusted(fingerprintOf(2)));
        EXPECT_TRUE(outcome.told.empty()) << "a record taken back was told an outcome";
    }
}

// The folder's sync hangs after each rename, as a quit or a crash would
// leave it: whenever a withdrawal meets the record's write, what it answers
// (and so what the phone hears) is what a store loaded from the folder finds,
// at that moment and once the disk is back.
TEST(TrustStore, AWithdrawalAnswersWhatAStartFindsWhenTheFolderSyncHangs) {
    using namespace std::chrono_literals;
    using Withdrawal = TrustStore::Withdrawal;
    const TrustedPeer phone = peer(2, "Galaxy");
    auto aStartTrusts = [](const TempDir& dir) {
        return quorveline::testing::trustedAtStart(dir.path(), fingerprintOf(2));
    };

    // The file's sync answers at once, so that a write takes about as long
    // from one round to the next; the least it took, warm, spreads the
    // withdrawals of the race below over it.
    const auto syncAtOnce = [](int) { return 0; };
    auto writeTakes = std::chrono::steady_clock::duration::max();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("withdrawn once renamed into place");
        TempDir dir;
        GatedSync folder;
        TrustStore store(dir.path(), syncAtOnce, folder.function());
        RecordOutcome outcome;
        const auto recorded = std::chrono::steady_clock::now();
        const auto id = store.record(phone, outcome.done());
        ASSERT_TRUE(folder.waitForBegun(1)) << "the record's write never reached its folder's sync";
        writeTakes = std::min(writeTakes, std::chrono::steady_clock::now() - recorded);
        EXPECT_TRUE(store.isTrusted(fingerprintOf(2))) << "in the file, yet not trusted";
        EXPECT_EQ(store.withdraw(id), Withdrawal::kept);
        EXPECT_TRUE(aStartTrusts(dir));
        folder.openAll();
        ASSERT_TRUE(store.waitUntilWritten());
        EXPECT_TRUE(aStartTrusts(dir));
        EXPECT_TRUE(outcome.told.empty()) << "a record kept by its withdrawal was told again";
    }

    // The withdrawal comes at any moment of the write: before its rename,
    // during it, or after it.
    std::map<Withdrawal, int> answers;
    std::mt19937 random(83);
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        TempDir dir;
        GatedSync folder;
        TrustStore store(dir.path(), syncAtOnce, folder.function());
        RecordOutcome outcome;
        const auto id = store.record(phone, outcome.done());
        const auto until = std::chrono::steady_clock::now() +
                           writeTakes * std::uniform_real_distribution<>(0, 4)(random);
        while (std::chrono::steady_clock::now() < until) {
        }
        const Withdrawal answer = store.withdraw(id);
        ++answers[answer];
        bool kept = answer == Withdrawal::kept;
        if (answer == Withdrawal::decided) {
            // Its rename was under way: told without waiting for the folder.
            ASSERT_TRUE(outcome.waitForOne()) << "a decided record was never told";
            ASSERT_EQ(outcome.told.size(), 1u);
            kept = !outcome.told[0].has_value();
        }
        ASSERT_EQ(aStartTrusts(dir), kept) << "answered " << static_cast<int>(answer);
        folder.openAll();
        ASSERT_TRUE(store.waitUntilWritten());
        ASSERT_EQ(aStartTrusts(dir), kept) << "answered " << static_cast<int>(answer);
    }
    std::cout << "a write to its folder's sync in "
              << std::chrono::duration<double, std::micro>(writeTakes).count()
              << " us; withdrawals: " << answers[Withdrawal::takenBack] << " taken back, "
              << answers[Withdrawal::decided] << " during the rename, " << answers[Withdrawal::kept]
              << " after it\n";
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
    ASSERT_TRUE(store.waitUntilWritten());
    const ino_t before = inodeOf(store.filePath());
    store.bindUsbSerial("S1", phone.deviceId);
    ASSERT_TRUE(store.waitUntilWritten());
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
    ASSERT_TRUE(store.waitUntilWritten());
    EXPECT_EQ(TrustStore(dir.path()).peerForDeviceId(phone.deviceId)->screenUsbAuto, false);

    store.forgetUsbSerials(tablet.deviceId);
    const TrustedPeer forgotten = *store.peerForDeviceId(tablet.deviceId);
    EXPECT_FALSE(forgotten.usbSerials.has_value());
    EXPECT_FALSE(forgotten.screenUsbAuto.has_value());
    EXPECT_TRUE(store.screenUsbAutoSerials().empty());

    ASSERT_TRUE(store.waitUntilWritten());
    const ino_t quiet = inodeOf(store.filePath());
    store.forgetUsbSerials(tablet.deviceId);  // nothing to forget: no write
    ASSERT_TRUE(store.waitUntilWritten());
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

// A write that fails is logged; the change stays in memory and the next
// change's write carries it.
TEST(TrustStore, AFailedWriteIsLoggedAndTheNextWriteCarriesTheChange) {
    TempDir dir;
    TrustStore store(dir.path());
    std::filesystem::create_directory(store.filePath());
    writeText(store.filePath() / "blocker", "x");
    LogCapture logs;
    store.add(peer(1, "Pixel"));
    EXPECT_TRUE(store.isTrusted(fingerprintOf(1)));
    EXPECT_FALSE(store.waitUntilWritten());
    const auto lines = logs.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(lines.back().message.starts_with("falha ao gravar a lista de pares: "))
        << lines.back().message;
    EXPECT_EQ(lines.back().level, LogLevel::error);

    std::filesystem::remove_all(store.filePath());
    store.add(peer(2, "Tab"));
    ASSERT_TRUE(store.waitUntilWritten());
    EXPECT_EQ(TrustStore(dir.path()).peers(), store.peers());
    EXPECT_EQ(store.peers().size(), 2u);
}
