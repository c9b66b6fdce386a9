#include "QuorvelineCore/identity/trust_store.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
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

TrustStore::TrustStore(std::filesystem::path directory, std::function<int(int fd)> syncFile)
    : syncFile_(std::move(syncFile)) {
    ensurePrivateDirectory(directory);
    filePath_ = directory / fileName;
    removeStaleTemporaries(directory);
    load();
    touchWriter_->store = this;
}

TrustStore::~TrustStore() {
    {
        // A write under way finishes first; none starts after.
        std::lock_guard writer(touchWriter_->mutex);
        touchWriter_->store = nullptr;
    }
    writeTouches();
}

void TrustStore::writeTouches() {
    std::optional<Text> text;
    {
        std::lock_guard lock(mutex_);
        touchWriteAsked_ = false;
        if (!touchUnwritten_)
            return;
        text = takeTextLocked();
    }
    try {
        writeOut(*text);
    } catch (const std::exception& error) {
        // Kept in memory; the next change or touch writes it.
        {
            std::lock_guard lock(mutex_);
            touchUnwritten_ = true;
        }
        log_.error(std::string("falha ao gravar a última vez que um par foi visto: ") +
                   error.what());
    }
}

void TrustStore::removeStaleTemporaries(const std::filesystem::path& directory) {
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
            log_.notice("cópia temporária abandonada removida: " + name);
    }
}

void TrustStore::load() {
    const std::optional<Bytes> data = files::readIfExists(filePath_);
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
                unknownVersion_ = version->get<std::int64_t>();
                log_.error("trust store de versão " + std::to_string(*unknownVersion_) +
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
        log_.error("trust store ilegível: " + error.message());
        // rename() replaces an older copy of that name in one step. When the
        // file cannot be moved aside it must not be overwritten later either.
        const std::filesystem::path aside = withSuffix(filePath_, ".corrupted");
        if (::rename(filePath_.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
            const int code = errno;
            throw FileError("não foi possível mover " + filePath_.string() + " para " +
                                aside.string() + ": " + std::strerror(code),
                            code);
        }
        return;
    }
    for (TrustedPeer& peer : stored) {
        // The first entry of a fingerprint wins.
        const std::string key = peer.fingerprint;
        peersByFingerprint_.try_emplace(key, std::move(peer));
    }
}

void TrustStore::backUpUnknownVersion() {
    if (!unknownVersion_)
        return;
    // A hard link keeps the old file under a new name without ever replacing an
    // earlier backup; the atomic write then swaps in the new file.
    const std::string base = ".v" + std::to_string(*unknownVersion_);
    for (int attempt = 0;; ++attempt) {
        const std::filesystem::path backup =
            withSuffix(filePath_, attempt == 0 ? base : base + "." + std::to_string(attempt));
        if (::link(filePath_.c_str(), backup.c_str()) == 0)
            break;
        const int code = errno;
        if (code == ENOENT)
            break;  // the file is gone already: nothing left to keep
        if (code != EEXIST || attempt >= 1000) {
            throw FileError("não foi possível guardar " + filePath_.string() + " em " +
                                backup.string() + ": " + std::strerror(code),
                            code);
        }
    }
    unknownVersion_.reset();
}

std::string TrustStore::textLocked() const {
    std::vector<const TrustedPeer*> sorted;
    sorted.reserve(peersByFingerprint_.size());
    for (const auto& [key, peer] : peersByFingerprint_)
        sorted.push_back(&peer);
    std::stable_sort(sorted.begin(), sorted.end(), [](const TrustedPeer* a, const TrustedPeer* b) {
        return a->deviceId < b->deviceId;
    });
    json::Json peers = json::Json::array();
    for (const TrustedPeer* peer : sorted)
        peers.push_back(peer->toJson());
    json::Json root = json::Json::object();
    root["peers"] = std::move(peers);
    root["version"] = fileVersion;
    return root.dump(2, ' ', false, json::Json::error_handler_t::replace) + "\n";
}

TrustStore::Text TrustStore::takeTextLocked() {
    touchUnwritten_ = false;
    return Text{textLocked(), ++generation_};
}

void TrustStore::writeOut(const Text& text) {
    std::lock_guard file(fileMutex_);
    if (text.generation <= written_)
        return;  // a newer text is in the file already
    backUpUnknownVersion();
    files::writeAtomically(
        filePath_,
        std::span(reinterpret_cast<const std::uint8_t*>(text.text.data()), text.text.size()),
        files::Permissions::ownerOnly, syncFile_);
    written_ = text.generation;
}

TrustedPeer* TrustStore::findByDeviceIdLocked(std::string_view deviceId) {
    for (auto& [key, peer] : peersByFingerprint_) {
        if (peer.deviceId == deviceId)
            return &peer;
    }
    return nullptr;
}

const TrustedPeer* TrustStore::findByDeviceIdLocked(std::string_view deviceId) const {
    for (const auto& [key, peer] : peersByFingerprint_) {
        if (peer.deviceId == deviceId)
            return &peer;
    }
    return nullptr;
}

std::vector<TrustedPeer> TrustStore::peers() const {
    std::vector<TrustedPeer> out;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [key, peer] : peersByFingerprint_)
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
    std::lock_guard lock(mutex_);
    const auto found = peersByFingerprint_.find(key);
    if (found == peersByFingerprint_.end())
        return std::nullopt;
    return found->second;
}

bool TrustStore::isTrusted(std::span<const std::uint8_t> fingerprint) const {
    return trustedPeer(fingerprint).has_value();
}

std::optional<TrustedPeer> TrustStore::peerForDeviceId(std::string_view deviceId) const {
    std::lock_guard lock(mutex_);
    if (const TrustedPeer* peer = findByDeviceIdLocked(deviceId))
        return *peer;
    return std::nullopt;
}

std::optional<TrustedPeer> TrustStore::peerForUsbSerial(std::string_view serial) const {
    std::lock_guard lock(mutex_);
    for (const auto& [key, peer] : peersByFingerprint_) {
        if (peer.usbSerials && std::find(peer.usbSerials->begin(), peer.usbSerials->end(),
                                         serial) != peer.usbSerials->end()) {
            return peer;
        }
    }
    return std::nullopt;
}

std::set<std::string> TrustStore::screenUsbAutoSerials() const {
    std::lock_guard lock(mutex_);
    std::set<std::string> out;
    for (const auto& [key, peer] : peersByFingerprint_) {
        if (peer.screenUsbAuto == true && peer.usbSerials)
            out.insert(peer.usbSerials->begin(), peer.usbSerials->end());
    }
    return out;
}

TrustedPeer TrustStore::add(const TrustedPeer& peer) {
    std::unique_lock lock(mutex_);
    for (auto it = peersByFingerprint_.begin(); it != peersByFingerprint_.end();) {
        if (it->second.deviceId == peer.deviceId && it->first != peer.fingerprint) {
            log_.notice("substituindo identidade anterior de " + escapePeerText(peer.deviceId));
            it = peersByFingerprint_.erase(it);
        } else {
            ++it;
        }
    }
    peersByFingerprint_.insert_or_assign(peer.fingerprint, peer);
    const Text text = takeTextLocked();
    lock.unlock();
    writeOut(text);
    return peer;
}

bool TrustStore::remove(std::string_view deviceId) {
    std::unique_lock lock(mutex_);
    for (auto it = peersByFingerprint_.begin(); it != peersByFingerprint_.end(); ++it) {
        if (it->second.deviceId == deviceId) {
            peersByFingerprint_.erase(it);
            const Text text = takeTextLocked();
            lock.unlock();
            writeOut(text);
            log_.notice("par removido: " + escapePeerText(deviceId));
            return true;
        }
    }
    return false;
}

void TrustStore::touch(std::span<const std::uint8_t> fingerprint, Clock::WallTime at) {
    const std::string key = fingerprintKey(fingerprint);
    std::lock_guard lock(mutex_);
    const auto found = peersByFingerprint_.find(key);
    if (found == peersByFingerprint_.end())
        return;
    found->second.lastSeenAt = epochMillis(at);
    touchUnwritten_ = true;
    if (std::exchange(touchWriteAsked_, true))
        return;  // the write asked already takes this one too
    disk_threads::post([writer = touchWriter_] {
        std::lock_guard guard(writer->mutex);
        if (TrustStore* store = writer->store)
            store->writeTouches();
    });
}

void TrustStore::bindUsbSerial(const std::string& serial, std::string_view deviceId) {
    std::unique_lock lock(mutex_);
    TrustedPeer* target = findByDeviceIdLocked(deviceId);
    if (target == nullptr)
        throw UnknownPeerError(std::string(deviceId));

    bool changed = false;
    for (auto& [key, peer] : peersByFingerprint_) {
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
        log_.notice("serial USB passou de " + escapePeerText(peer.deviceId) + " para " +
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
    const Text text = takeTextLocked();
    lock.unlock();
    writeOut(text);
}

void TrustStore::setScreenUsbAuto(bool value, std::string_view deviceId) {
    std::unique_lock lock(mutex_);
    TrustedPeer* target = findByDeviceIdLocked(deviceId);
    if (target == nullptr)
        throw UnknownPeerError(std::string(deviceId));
    if (target->screenUsbAuto == value)
        return;
    target->screenUsbAuto = value;
    const Text text = takeTextLocked();
    lock.unlock();
    writeOut(text);
}

void TrustStore::forgetUsbSerials(std::string_view deviceId) {
    std::unique_lock lock(mutex_);
    TrustedPeer* target = findByDeviceIdLocked(deviceId);
    if (target == nullptr)
        throw UnknownPeerError(std::string(deviceId));
    if (!target->usbSerials && !target->screenUsbAuto)
        return;
    target->usbSerials.reset();
    target->screenUsbAuto.reset();
    const Text text = takeTextLocked();
    lock.unlock();
    writeOut(text);
}

void TrustStore::removeAll() {
    std::unique_lock lock(mutex_);
    peersByFingerprint_.clear();
    const Text text = takeTextLocked();
    lock.unlock();
    writeOut(text);
}

}  // namespace quorveline
