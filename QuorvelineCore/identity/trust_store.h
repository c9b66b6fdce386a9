#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/common/error.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/identity/trusted_peer.h"

namespace quorveline {

// The list of paired devices, in memory and in "trusted-peers.json". A device is
// trusted exactly when the fingerprint of the certificate it presents is here.
//
// A change never waits on the disk: it returns at once, on whatever thread
// made it (the network's strand, the GUI thread), with the store in memory
// changed, and the file is rewritten whole (atomically, 0600) soon after on a
// disk thread. Writes land in the order of the changes; a change made while a
// write is under way or waiting is taken by the next write, which holds every
// change made before it began. A write that fails is logged; what it held
// stays in memory and goes with the next write. A write that hangs holds up
// only the writes after it: no look-up, no change, no destructor waits for it
// (the program's end waits a bounded time for the disk threads).
//
// A pairing is different: what its phone is told and what the next start
// finds must agree, whatever the disk does. Its outcome is decided once,
// under the store's lock: kept when a write holding it goes to rename the
// file into place, or taken back by withdraw() before that, and then never
// renamed into place. record() keeps the peer out of the look-ups until the
// rename put it in the file.
//
// Thread-safe.
class TrustStore {
  public:
    static constexpr std::string_view fileName = "trusted-peers.json";
    static constexpr std::int64_t fileVersion = 1;

    class UnknownPeerError : public Error {
      public:
        explicit UnknownPeerError(std::string deviceId)
            : Error("par desconhecido: " + deviceId), deviceId(std::move(deviceId)) {}
        std::string deviceId;
    };

    // Creates the folder (0700) and loads the file. A missing file is an empty
    // store. An undecodable one is moved aside to "trusted-peers.json.corrupted";
    // one of another version stays on disk and is kept as a backup before the
    // first write. Any other failure to read throws, touching nothing.
    // `syncFile` syncs each write, `syncFolder` the folder after its rename
    // (fsync by default; tests give ones that hang).
    explicit TrustStore(std::filesystem::path directory, std::function<int(int fd)> syncFile = {},
                        std::function<int(int fd)> syncFolder = {});
    // Waits for nothing: changes not written yet are written on the disk
    // threads all the same.
    ~TrustStore();
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;

    // Sorted by displayName, then deviceId.
    std::vector<TrustedPeer> peers() const;
    std::optional<TrustedPeer> trustedPeer(std::span<const std::uint8_t> fingerprint) const;
    bool isTrusted(std::span<const std::uint8_t> fingerprint) const;
    std::optional<TrustedPeer> peerForDeviceId(std::string_view deviceId) const;
    std::optional<TrustedPeer> peerForUsbSerial(std::string_view serial) const;
    std::set<std::string> screenUsbAutoSerials() const;

    // Stores the peer under its fingerprint, replacing any entry with that
    // fingerprint whole and dropping entries of the same device id.
    TrustedPeer add(const TrustedPeer& peer);
    bool remove(std::string_view deviceId);
    // Sets lastSeenAt of the entry with that fingerprint; unknown: nothing.
    void touch(std::span<const std::uint8_t> fingerprint, Clock::WallTime at);
    void bindUsbSerial(const std::string& serial, std::string_view deviceId);
    void setScreenUsbAuto(bool value, std::string_view deviceId);
    void forgetUsbSerials(std::string_view deviceId);
    void removeAll();

    // A pairing's record. The peer goes into the next write as add() would put
    // it; look-ups find it once that write renamed the file into place, and
    // `done` runs with no failure once the folder is synced as well. A write
    // that fails before its rename runs it with the failure instead and drops
    // the record. `done` runs on a disk thread, outside the store's lock, at
    // most once.
    using RecordId = std::uint64_t;
    using Recorded = std::function<void(std::optional<std::string> failure)>;
    RecordId record(const TrustedPeer& peer, Recorded done);
    // What withdraw() found; after `takenBack` and `kept`, `done` never runs.
    enum class Withdrawal {
        // No write had gone to rename it into place: it is in no file from
        // now on (one holding it stops before its rename, and none later
        // holds it).
        takenBack,
        // Its write renamed it into place and waits for the folder's sync:
        // the file a start reads holds it, so it is kept.
        kept,
        // Decided already: `done` ran, or runs once the failure is told or
        // the rename under way returns, without waiting for a folder's sync.
        decided,
    };
    Withdrawal withdraw(RecordId id);

    // Waits at most `bound` for every change made before the call to be in
    // the file: true when it is, false when a write failed or the disk did
    // not answer in time. For tests and tools that read the file; the
    // program itself never waits.
    bool waitUntilWritten(std::chrono::milliseconds bound = std::chrono::seconds{60}) const;

    const std::filesystem::path& filePath() const;

  private:
    class State;
    std::shared_ptr<State> state_;
};

}  // namespace quorveline
