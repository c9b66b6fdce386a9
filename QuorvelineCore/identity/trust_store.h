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
// A pairing is different: its phone must hear "ok" only once the record is in
// the file, so record() keeps the peer out of the look-ups until it is written
// and says so, and withdraw() takes it back so that no file ever holds it.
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
    // `syncFile` syncs each write (fsync by default; tests give one that
    // hangs).
    explicit TrustStore(std::filesystem::path directory, std::function<int(int fd)> syncFile = {});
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
    // it, but look-ups find it only once a write holding it is in the file;
    // then `done` runs with no failure. A failed write runs it with the
    // failure instead and drops the record. `done` runs on a disk thread,
    // outside the store's lock, at most once.
    using RecordId = std::uint64_t;
    using Recorded = std::function<void(std::optional<std::string> failure)>;
    RecordId record(const TrustedPeer& peer, Recorded done);
    // Takes the record back, true, unless its outcome is decided already
    // (false: `done` ran or is about to run). Taken back, it is in no file
    // from then on: a write holding it that has not reached the file yet
    // never does, and one that did is followed by a write without it; `done`
    // never runs.
    bool withdraw(RecordId id);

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
