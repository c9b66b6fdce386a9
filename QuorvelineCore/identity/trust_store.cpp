#include "QuorvelineCore/identity/trust_store.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "QuorvelineCore/common/disk_threads.h"
#include "QuorvelineCore/common/files.h"
#include "QuorvelineCore/common/private_directory.h"
#include "QuorvelineCore/identity/device_identifier.h"

namespace quorveline {

namespace {

std::string fingerprintKey(std::span<const std::uint8_t> fingerprint) {
    return DeviceIdentifier::base64URLEncode(fingerprint);
}

std::filesystem::path withSuffix(const std::filesystem::path& path, const std::string& suffix) {
    std::filesystem::path out = path;
    out += suffix;
    return out;
}

}  // namespace

class TrustStore::State {
  public:
    State(std::filesystem::path filePath, std::function<int(int fd)> syncFile,
          std::function<int(int fd)> syncFolder)
        : filePath(std::move(filePath)),
          syncFile(std::move(syncFile)),
          syncFolder(std::move(syncFolder)) {}

    void removeStaleTemporaries(const std::filesystem::path& directory);
    void load();

    // Counts a change made under `lock` and sees that a write takes it;
    // unlocks.
    static void changed(const std::shared_ptr<State>& self, std::unique_lock<std::mutex>& lock);
    // Writes until the file holds the last change, one write at a time, on a
    // disk thread.
    static void writeLoop(const std::shared_ptr<State>& self);
    // A write's records as it goes to rename the file: false when one of them
    // was taken back meanwhile; otherwise they are kept from now on.
    bool goingToRename(const std::vector<RecordId>& carried);
    // The records a rename put in the file: trusted from now on, and told so
    // once the folder is synced, or at once when their answer is due.
    void renamedInto(const std::vector<RecordId>& carried);

    // Entries of `peers` the peer replaces, as add() does: its own
    // fingerprint and any other entry of its device.
    static void putInto(std::map<std::string, TrustedPeer>& peers, const TrustedPeer& peer,
                        const Log* log);
    TrustedPeer* findByDeviceIdLocked(std::string_view deviceId);
    const TrustedPeer* findByDeviceIdLocked(std::string_view deviceId) const;

    Log log = Log::core("truststore");
    const std::filesystem::path filePath;
    const std::function<int(int fd)> syncFile;
    const std::function<int(int fd)> syncFolder;

    mutable std::mutex mutex;
    mutable std::condition_variable settled;  // a write ended
    std::map<std::string, TrustedPeer> peers;
    struct Record {
        TrustedPeer peer;
        Recorded done;
        bool renaming = false;   // its write is renaming the file: kept, unless the rename fails
        bool answerDue = false;  // asked for by withdraw() while renaming: told once renamed
    };
    std::map<RecordId, Record> records;  // pairings not in the file yet
    // Pairings in the file whose folder's sync has not returned yet, each
    // with what it is told once it has.
    std::map<RecordId, Recorded> awaitingFolderSync;
    RecordId lastRecord = 0;
    std::uint64_t changes = 0;  // made so far
    std::uint64_t written = 0;  // the last change the file holds
    // The last change a write ended with, in the file or failed; a write
    // stopped before its rename ends with none.
    std::uint64_t attempted = 0;
    bool writing = false;  // a write runs or waits for a disk thread

    // The writer's alone (one write at a time): the version of a loaded file
    // this build does not know, until backed up.
    std::optional<std::int64_t> unknownVersion;

  private:
    std::string textLocked() const;
    void backUpUnknownVersion();
};

TrustStore::TrustStore(std::filesystem::path directory, std::function<int(int fd)> syncFile,
                       std::function<int(int fd)> syncFolder) {
    ensurePrivateDirectory(directory);
    state_ =
        std::make_shared<State>(directory / fileName, std::move(syncFile), std::move(syncFolder));
    state_->removeStaleTemporaries(directory);
    state_->load();
}

TrustStore::~TrustStore() = default;

const std::filesystem::path& TrustStore::filePath() const {
    return state_->filePath;
}

void TrustStore::State::removeStaleTemporaries(const std::filesystem::path& directory) {
    // An atomic write that died before its rename leaves its temporary copy
    // behind; nothing else writes this folder, so at start every such copy is
    // stale.
    const std::string prefix = "." + std::string(fileName) + ".tmp-";
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        const std::string name = entry.path().filename().string();
        if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
            continue;
        std::error_code ignored;
        if (!entry.is_symlink(ignored) && !entry.is_regular_file(ignored))
            continue;
        if (::unlink(entry.path().c_str()) == 0)
            log.notice("cópia temporária abandonada removida: " + name);
    }
}

void TrustStore::State::load() {
    const std::optional<Bytes> data = files::readIfExists(filePath);
    if (!data)
        return;

    json::Json root;
    std::vector<TrustedPeer> stored;
    try {
        root = json::parse(
            std::string_view(reinterpret_cast<const char*>(data->data()), data->size()));
        // The version decides first: a later version may lay out "peers"
        // differently, and is kept, not treated as damage.
        if (root.is_object()) {
            const auto version = root.find("version");
            if (version != root.end() && version->is_number_integer() &&
                version->get<std::int64_t>() != fileVersion) {
                unknownVersion = version->get<std::int64_t>();
                log.error("trust store de versão " + std::to_string(*unknownVersion) +
                          " desconhecida; ignorando");
                return;
            }
        } else {
            throw json::JsonReadError("esperado objeto");
        }
        stored = json::required<std::vector<TrustedPeer>>(root, "peers");
        if (json::required<std::int64_t>(root, "version") != fileVersion)
            throw json::JsonReadError("version: versão desconhecida");
    } catch (const json::JsonReadError& error) {
        log.error("trust store ilegível: " + error.message());
        // rename() replaces an older copy of that name in one step. When the
        // file cannot be moved aside it must not be overwritten later either.
        const std::filesystem::path aside = withSuffix(filePath, ".corrupted");
        if (::rename(filePath.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
            const int code = errno;
            throw FileError("não foi possível mover " + filePath.string() + " para " +
                                aside.string() + ": " + std::strerror(code),
                            code);
        }
        return;
    }
    for (TrustedPeer& peer : stored) {
        // The first entry of a fingerprint wins.
        const std::string key = peer.fingerprint;
        peers.try_emplace(key, std::move(peer));
    }
}

void TrustStore::State::backUpUnknownVersion() {
    if (!unknownVersion)
        return;
    // A hard link keeps the old file under a new name without ever replacing an
    // earlier backup; the atomic write then swaps in the new file.
    const std::string base = ".v" + std::to_string(*unknownVersion);
    for (int attempt = 0;; ++attempt) {
        const std::filesystem::path backup =
            withSuffix(filePath, attempt == 0 ? base : base + "." + std::to_string(attempt));
        if (::link(filePath.c_str(), backup.c_str()) == 0)
            break;
        const int code = errno;
        if (code == ENOENT)
            break;  // the file is gone already: nothing left to keep
        if (code != EEXIST || attempt >= 1000) {
            throw FileError("não foi possível guardar " + filePath.string() + " em " +
                                backup.string() + ": " + std::strerror(code),
                            code);
        }
    }
    unknownVersion.reset();
}

std::string TrustStore::State::textLocked() const {
    // What the file holds: the peers, and the pairings waiting to be recorded
    // as add() would put them.
    std::map<std::string, TrustedPeer> kept = peers;
    for (const auto& [id, record] : records)
        putInto(kept, record.peer, nullptr);
    std::vector<const TrustedPeer*> sorted;
    sorted.reserve(kept.size());
    for (const auto& [key, peer] : kept)
        sorted.push_back(&peer);
    std::stable_sort(sorted.begin(), sorted.end(), [](const TrustedPeer* a, const TrustedPeer* b) {
        return a->deviceId < b->deviceId;
    });
    json::Json list = json::Json::array();
    for (const TrustedPeer* peer : sorted)
        list.push_back(peer->toJson());
    json::Json root = json::Json::object();
    root["peers"] = std::move(list);
    root["version"] = fileVersion;
    return root.dump(2, ' ', false, json::Json::error_handler_t::replace) + "\n";
}

void TrustStore::State::changed(const std::shared_ptr<State>& self,
                                std::unique_lock<std::mutex>& lock) {
    ++self->changes;
    const bool start = !std::exchange(self->writing, true);
    lock.unlock();
    if (start)
        disk_threads::post([self] { writeLoop(self); });
}

void TrustStore::State::writeLoop(const std::shared_ptr<State>& self) {
    State& s = *self;
    for (;;) {
        std::unique_lock lock(s.mutex);
        if (s.written == s.changes || s.attempted == s.changes) {
            s.writing = false;
            s.settled.notify_all();
            return;
        }
        const std::uint64_t change = s.changes;
        const std::string text = s.textLocked();
        std::vector<RecordId> carried;
        for (const auto& [id, record] : s.records)
            carried.push_back(id);
        lock.unlock();

        bool landed = false;
        std::optional<std::string> failure;
        try {
            s.backUpUnknownVersion();
            files::AtomicWriteSteps steps;
            steps.syncFile = s.syncFile;
            steps.syncFolder = s.syncFolder;
            // A pairing taken back while its text waited for the disk must
            // not land: the phone was told it was not kept.
            steps.stillWanted = [&] { return s.goingToRename(carried); };
            steps.renamed = [&] { s.renamedInto(carried); };
            landed = files::writeAtomically(
                s.filePath,
                std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                files::Permissions::ownerOnly, steps);
        } catch (const std::exception& error) {
            failure = error.what();
        }

        std::vector<Recorded> told;
        lock.lock();
        if (landed || failure)
            s.attempted = change;
        if (landed) {
            s.written = change;
            for (const RecordId id : carried) {
                const auto found = s.awaitingFolderSync.find(id);
                if (found == s.awaitingFolderSync.end())
                    continue;  // told at its rename, or kept by withdraw()
                told.push_back(std::move(found->second));
                s.awaitingFolderSync.erase(found);
            }
        } else if (failure) {
            for (const RecordId id : carried) {
                const auto found = s.records.find(id);
                if (found == s.records.end())
                    continue;
                told.push_back(std::move(found->second.done));
                s.records.erase(found);
            }
            // What it held stays in memory for the next change's write; a
            // change made meanwhile is tried now.
            s.log.error("falha ao gravar a lista de pares: " + *failure);
        }
        s.settled.notify_all();
        lock.unlock();
        for (Recorded& done : told) {
            if (done)
                done(failure);
        }
    }
}

bool TrustStore::State::goingToRename(const std::vector<RecordId>& carried) {
    std::lock_guard lock(mutex);
    if (!std::all_of(carried.begin(), carried.end(),
                     [&](RecordId id) { return records.contains(id); })) {
        return false;
    }
    // Decided here, under the lock, and never again: a withdrawal from now
    // on finds the record kept, so no phone is told "not kept" of a record
    // the file a start reads may hold.
    for (const RecordId id : carried)
        records.at(id).renaming = true;
    return true;
}

void TrustStore::State::renamedInto(const std::vector<RecordId>& carried) {
    std::vector<Recorded> due;
    {
        std::lock_guard lock(mutex);
        for (const RecordId id : carried) {
            const auto found = records.find(id);
            if (found == records.end())
                continue;
            putInto(peers, found->second.peer, &log);
            if (found->second.answerDue)
                due.push_back(std::move(found->second.done));
            else
                awaitingFolderSync.emplace(id, std::move(found->second.done));
            records.erase(found);
        }
    }
    for (Recorded& done : due) {
        if (done)
            done(std::nullopt);
    }
}

void TrustStore::State::putInto(std::map<std::string, TrustedPeer>& peers, const TrustedPeer& peer,
                                const Log* log) {
    for (auto it = peers.begin(); it != peers.end();) {
        if (it->second.deviceId == peer.deviceId && it->first != peer.fingerprint) {
            if (log)
                log->notice("substituindo identidade anterior de " + escapePeerText(peer.deviceId));
            it = peers.erase(it);
        } else {
            ++it;
        }
    }
    peers.insert_or_assign(peer.fingerprint, peer);
}

TrustedPeer* TrustStore::State::findByDeviceIdLocked(std::string_view deviceId) {
    for (auto& [key, peer] : peers) {
        if (peer.deviceId == deviceId)
            return &peer;
    }
    return nullptr;
}

const TrustedPeer* TrustStore::State::findByDeviceIdLocked(std::string_view deviceId) const {
    for (const auto& [key, peer] : peers) {
        if (peer.deviceId == deviceId)
            return &peer;
    }
    return nullptr;
}

std::vector<TrustedPeer> TrustStore::peers() const {
    std::vector<TrustedPeer> out;
    {
        std::lock_guard lock(state_->mutex);
        for (const auto& [key, peer] : state_->peers)
            out.push_back(peer);
    }
    std::sort(out.begin(), out.end(), [](const TrustedPeer& a, const TrustedPeer& b) {
        if (a.displayName != b.displayName)
            return a.displayName < b.displayName;
        return a.deviceId < b.deviceId;
    });
    return out;
}

std::optional<TrustedPeer> TrustStore::trustedPeer(
    std::span<const std::uint8_t> fingerprint) const {
    const std::string key = fingerprintKey(fingerprint);
    std::lock_guard lock(state_->mutex);
    const auto found = state_->peers.find(key);
    if (found == state_->peers.end())
        return std::nullopt;
    return found->second;
}

bool TrustStore::isTrusted(std::span<const std::uint8_t> fingerprint) const {
    return trustedPeer(fingerprint).has_value();
}

std::optional<TrustedPeer> TrustStore::peerForDeviceId(std::string_view deviceId) const {
    std::lock_guard lock(state_->mutex);
    if (const TrustedPeer* peer = state_->findByDeviceIdLocked(deviceId))
        return *peer;
    return std::nullopt;
}

std::optional<TrustedPeer> TrustStore::peerForUsbSerial(std::string_view serial) const {
    std::lock_guard lock(state_->mutex);
    for (const auto& [key, peer] : state_->peers) {
        if (peer.usbSerials && std::find(peer.usbSerials->begin(), peer.usbSerials->end(),
                                         serial) != peer.usbSerials->end()) {
            return peer;
        }
    }
    return std::nullopt;
}

std::set<std::string> TrustStore::screenUsbAutoSerials() const {
    std::lock_guard lock(state_->mutex);
    std::set<std::string> out;
    for (const auto& [key, peer] : state_->peers) {
        if (peer.screenUsbAuto == true && peer.usbSerials)
            out.insert(peer.usbSerials->begin(), peer.usbSerials->end());
    }
    return out;
}

TrustedPeer TrustStore::add(const TrustedPeer& peer) {
    std::unique_lock lock(state_->mutex);
    State::putInto(state_->peers, peer, &state_->log);
    State::changed(state_, lock);
    return peer;
}

bool TrustStore::remove(std::string_view deviceId) {
    std::unique_lock lock(state_->mutex);
    for (auto it = state_->peers.begin(); it != state_->peers.end(); ++it) {
        if (it->second.deviceId == deviceId) {
            state_->peers.erase(it);
            State::changed(state_, lock);
            state_->log.notice("par removido: " + escapePeerText(deviceId));
            return true;
        }
    }
    return false;
}

void TrustStore::touch(std::span<const std::uint8_t> fingerprint, Clock::WallTime at) {
    const std::string key = fingerprintKey(fingerprint);
    std::unique_lock lock(state_->mutex);
    const auto found = state_->peers.find(key);
    if (found == state_->peers.end())
        return;
    found->second.lastSeenAt = epochMillis(at);
    State::changed(state_, lock);
}

void TrustStore::bindUsbSerial(const std::string& serial, std::string_view deviceId) {
    std::unique_lock lock(state_->mutex);
    TrustedPeer* target = state_->findByDeviceIdLocked(deviceId);
    if (target == nullptr)
        throw UnknownPeerError(std::string(deviceId));

    bool changed = false;
    for (auto& [key, peer] : state_->peers) {
        if (&peer == target || !peer.usbSerials)
            continue;
        auto& serials = *peer.usbSerials;
        const auto kept = std::remove(serials.begin(), serials.end(), serial);
        if (kept == serials.end())
            continue;
        serials.erase(kept, serials.end());
        if (serials.empty())
            peer.usbSerials.reset();
        changed = true;
        state_->log.notice("serial USB passou de " + escapePeerText(peer.deviceId) + " para " +
                           escapePeerText(deviceId));
    }

    if (target->usbSerials && std::find(target->usbSerials->begin(), target->usbSerials->end(),
                                        serial) != target->usbSerials->end()) {
        if (!changed)
            return;
    } else {
        if (!target->usbSerials)
            target->usbSerials.emplace();
        target->usbSerials->push_back(serial);
    }
    State::changed(state_, lock);
}

void TrustStore::setScreenUsbAuto(bool value, std::string_view deviceId) {
    std::unique_lock lock(state_->mutex);
    TrustedPeer* target = state_->findByDeviceIdLocked(deviceId);
    if (target == nullptr)
        throw UnknownPeerError(std::string(deviceId));
    if (target->screenUsbAuto == value)
        return;
    target->screenUsbAuto = value;
    State::changed(state_, lock);
}

void TrustStore::forgetUsbSerials(std::string_view deviceId) {
    std::unique_lock lock(state_->mutex);
    TrustedPeer* target = state_->findByDeviceIdLocked(deviceId);
    if (target == nullptr)
        throw UnknownPeerError(std::string(deviceId));
    if (!target->usbSerials && !target->screenUsbAuto)
        return;
    target->usbSerials.reset();
    target->screenUsbAuto.reset();
    State::changed(state_, lock);
}

void TrustStore::removeAll() {
    std::unique_lock lock(state_->mutex);
    state_->peers.clear();
    State::changed(state_, lock);
}

TrustStore::RecordId TrustStore::record(const TrustedPeer& peer, Recorded done) {
    std::unique_lock lock(state_->mutex);
    const RecordId id = ++state_->lastRecord;
    state_->records.emplace(id, State::Record{peer, std::move(done)});
    State::changed(state_, lock);
    return id;
}

TrustStore::Withdrawal TrustStore::withdraw(RecordId id) {
    std::unique_lock lock(state_->mutex);
    if (const auto found = state_->records.find(id); found != state_->records.end()) {
        if (found->second.renaming) {
            found->second.answerDue = true;
            return Withdrawal::decided;
        }
        state_->records.erase(found);
        // A write holding it waits for the disk and stops before its rename;
        // the next one leaves it out.
        State::changed(state_, lock);
        return Withdrawal::takenBack;
    }
    if (state_->awaitingFolderSync.erase(id) != 0)
        return Withdrawal::kept;
    return Withdrawal::decided;
}

bool TrustStore::waitUntilWritten(std::chrono::milliseconds bound) const {
    std::unique_lock lock(state_->mutex);
    const std::uint64_t change = state_->changes;
    state_->settled.wait_for(lock, bound,
                             [&] { return state_->written >= change || !state_->writing; });
    return state_->written >= change;
}

}  // namespace quorveline
