#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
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
// Every change rewrites the whole file (atomically, 0600) before it returns; a
// failed write is thrown and the change stays in memory. But for touch(): a
// device says hello on the network's strand, which never waits on the disk,
// so the time it was last seen is written soon after, on a disk thread
// (several touches in one write), or with the next change, or when the store
// goes.
//
// Thread-safe: one lock guards the map, another the file. A write takes the
// text under the first and writes it under the second only, so that looking a
// peer up never waits on the disk, not even while a change waits for a write
// stuck there; a write that hangs holds up only the writes after it.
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
    // Writes a touch not written yet.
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
    // Never waits on the disk.
    void touch(std::span<const std::uint8_t> fingerprint, Clock::WallTime at);
    // Writes what touch() left unwritten now (tests; the disk thread's write
    // too). A failure is logged and kept for the next write.
    void writeTouches();
    void bindUsbSerial(const std::string& serial, std::string_view deviceId);
    void setScreenUsbAuto(bool value, std::string_view deviceId);
    void forgetUsbSerials(std::string_view deviceId);
    void removeAll();

    const std::filesystem::path& filePath() const { return filePath_; }

  private:
    void removeStaleTemporaries(const std::filesystem::path& directory);
    void load();
    // The file's text as the entries stand now, numbered in the order texts
    // were made.
    struct Text {
        std::string text;
        std::uint64_t generation = 0;
    };
    std::string textLocked() const;
    // The text to write for a change, which holds every touch made so far.
    Text takeTextLocked();
    // Writes `text` unless a newer text reached the file first. Never under
    // mutex_: it waits for the file's lock, which a write stuck on the disk
    // holds.
    void writeOut(const Text& text);
    // The write of touches, on a disk thread; it finds the store through
    // this, cut when the store goes.
    struct TouchWriter {
        std::mutex mutex;
        TrustStore* store = nullptr;
    };
    // Under fileMutex_.
    void backUpUnknownVersion();
    TrustedPeer* findByDeviceIdLocked(std::string_view deviceId);
    const TrustedPeer* findByDeviceIdLocked(std::string_view deviceId) const;

    Log log_ = Log::core("truststore");
    mutable std::mutex mutex_;
    // Held while the file is written, never together with mutex_.
    std::mutex fileMutex_;
    std::uint64_t generation_ = 0;  // of the last text made; under mutex_
    std::uint64_t written_ = 0;     // of the last text written; under fileMutex_
    std::filesystem::path filePath_;
    std::function<int(int fd)> syncFile_;
    std::map<std::string, TrustedPeer> peersByFingerprint_;
    // The version of a loaded file this build does not know, until backed
    // up; under fileMutex_.
    std::optional<std::int64_t> unknownVersion_;
    bool touchUnwritten_ = false;  // a touch the file does not hold yet
    bool touchWriteAsked_ = false;
    std::shared_ptr<TouchWriter> touchWriter_ = std::make_shared<TouchWriter>();
};

}  // namespace quorveline
