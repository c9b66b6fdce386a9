/*
 * Assembles a control server with a real identity, trust store and pairing window, and gives tests
 * the means to play the device's side. The constructor creates the server without starting it; a
 * test may call start, or hand it an in-memory link through connect, where the given fingerprint
 * stands for the device's certificate. Events reach the collector on the thread that emits them,
 * so a test waits for them with waitForEvents before looking at results.
 */
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelineCore/common/uuid.h"
#include "QuorvelineCore/identity/certificate_identity.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/identity/trust_store.h"
#include "QuorvelineCore/protocol/control_message.h"
#include "QuorvelineCore/protocol/message_types.h"
#include "QuorvelineCore/protocol/session_messages.h"
#include "QuorvelineCore/session/control_server.h"
#include "fakes/fake_transfer_coordinator.h"
#include "fakes/frame_peer.h"
#include "fakes/pipe_connection.h"
#include "fakes/recording_advertiser.h"
#include "fakes/test_io.h"

namespace quorveline::testing {

// A control server on its own io_context with a fresh identity and trust store
// in a temporary folder, an advertiser and a transfer coordinator that record,
// and every event collected.
class ServerHarness {
  public:
    // With `realTransfers`, the server works with those instead of the
    // recording fake; with `syncTrustFile` and `syncTrustFolder`, the trust
    // store syncs its file and its folder with those (a disk that hangs,
    // say).
    explicit ServerHarness(ControlServer::Config config = defaultConfig(),
                           std::shared_ptr<const Clock> clock = nullptr,
                           std::shared_ptr<TransferCoordinating> realTransfers = nullptr,
                           std::function<int(int fd)> syncTrustFile = {},
                           std::function<int(int fd)> syncTrustFolder = {})
        : directory_(std::filesystem::temp_directory_path() /
                     ("quorveline-server-" + newLowercaseUuid())),
          identity(CertificateIdentity::generate("Quorveline", std::chrono::system_clock::now())) {
        std::filesystem::create_directories(directory_);
        trustStore = std::make_shared<TrustStore>(directory_, std::move(syncTrustFile),
                                                  std::move(syncTrustFolder));
        // The pairing window falls back to the system clock, while the dependencies below receive
        // the clock as given, null included.
        pairingWindow =
            std::make_shared<PairingWindow>(identity.deviceId(), identity.fingerprint(), "Estúdio",
                                            clock ? clock : SystemClock::shared());
        // With real transfers, the public `transfers` fake still exists but the server does not
        // use it, so it records nothing.
        std::shared_ptr<TransferCoordinating> used = transfers;
        if (realTransfers)
            used = std::move(realTransfers);
        ControlServer::Dependencies deps{identity, trustStore, advertiser,   used,
                                         invites,  clock,      pairingWindow};
        server = ControlServer::create(threads.io().get_executor(), deps, std::move(config));
        // Attached before the constructor returns, so no event from a later start or accept is
        // missed.
        server->events().attach(inlinePoster(), events.sink());
    }
    // The order matters: the server stops while its threads can still run the work, and the
    // threads are joined before the members go, since the event sink points into `events`. The
    // folder is deleted last, when no work on those threads can still use it.
    ~ServerHarness() {
        server->stop();
        server->sessionCount();  // lets the stop run
        // The closed channels report their end before the io_context goes.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        server.reset();
        threads.stop();
        // The error-code form keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }

    static ControlServer::Config defaultConfig() {
        ControlServer::Config config;
        config.displayName = "Estúdio";
        config.appVersion = "1.2.3";
        config.extraCapabilities = {Capability::screenHost, Capability::drag};
        return config;
    }

    // A paired device, as the trust store knows it.
    void trust(const Bytes& fingerprint, const std::string& name = "Telefone") {
        // Id and stored fingerprint come from the same bytes, so the record fits a link from
        // connect() and a greeting from hello() made with that fingerprint.
        TrustedPeer peer;
        peer.deviceId = DeviceIdentifier::deviceId(fingerprint);
        peer.fingerprint = DeviceIdentifier::base64URLEncode(fingerprint);
        peer.displayName = name;
        peer.platform = Platform::android;
        peer.pairedAt = 1'700'000'000'000;
        trustStore->add(peer);
    }

    // A link from a device whose certificate has this fingerprint.
    std::shared_ptr<FramePeer> connect(const Bytes& fingerprint, std::size_t maxChunk = 65536) {
        PipeConnection::Options serverSide;
        // Only the server's end gets these options. With maxChunk 1 the server reads a frame byte
        // by byte, while the test's end keeps the default of 65536.
        serverSide.peerFingerprint = fingerprint;
        serverSide.maxChunk = maxChunk;
        auto [local, remote] = PipeConnection::makePair(threads.io(), serverSide, {});
        // Anything the server writes before the FramePeer exists waits in the remote end's inbox.
        server->accept(local, ConnectionOrigin::network());
        return FramePeer::over(remote);
    }

    // Passing another fingerprint than the one given to connect() makes a greeting whose device id
    // does not belong to the link.
    static HelloPayload hello(const Bytes& fingerprint, ChannelRole role = ChannelRole::control) {
        HelloPayload hello;
        hello.versions = {1};
        hello.role = role;
        hello.deviceId = DeviceIdentifier::deviceId(fingerprint);
        hello.displayName = "Telefone";
        hello.platform = Platform::android;
        hello.appVersion = "9.9";
        hello.capabilities = {Capability::filesReceive};
        return hello;
    }

    template <typename Payload>
    static Bytes message(std::string_view type, const Payload& payload, std::int64_t v = 1) {
        Bytes bytes;
        // Raw JSON takes its own path, so a test can send payloads that no payload type would
        // produce.
        if constexpr (std::is_same_v<Payload, json::Json>) {
            bytes = ControlMessage::detail::encodeWithPayload(type, payload, std::nullopt,
                                                              std::chrono::system_clock::now());
        } else {
            bytes = ControlMessage::encode(type, payload, std::nullopt,
                                           std::chrono::system_clock::now());
        }
        // The encoders are given no version, so another one is put in by parsing the finished
        // message, replacing "v" and writing it again. With the default of 1 the encoder's bytes
        // stay untouched.
        if (v != 1) {
            auto j = json::parse(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            j["v"] = v;
            const auto text = json::write(j);
            bytes.assign(text.begin(), text.end());
        }
        return bytes;
    }

    // The i-th frame the peer received, as a decoded envelope.
    static ControlMessage::DecodedEnvelope received(FramePeer& peer, std::size_t index) {
        // Indexes start at 0, so index 2 waits until three frames are there; a time-out throws
        // instead of reading past the end.
        if (!peer.frames().waitForCount(index + 1))
            throw std::runtime_error("no frame arrived");
        return ControlMessage::peek(peer.frames().items()[index].payload);
    }

    template <typename T>
    std::vector<T> eventsOf() {
        // Works on a copy of the events, in order of arrival; later ones are not included.
        std::vector<T> out;
        for (const auto& e : events.items()) {
            if (const auto* v = std::get_if<T>(&e))
                out.push_back(*v);
        }
        return out;
    }
    template <typename T>
    bool waitForEvents(std::size_t count) {
        // Counts all events still held, not those since the last wait: after one Listening event,
        // waiting for the next needs a count of 2. The check runs under the collector's lock, so
        // it must not call back into `events`.
        return events.waitFor([count](const std::vector<ControlServerEvent>& items) {
            std::size_t n = 0;
            for (const auto& e : items)
                n += std::holds_alternative<T>(e) ? 1 : 0;
            return n >= count;
        });
    }

    // Declared first, so the io_context is destroyed last, after the members that may still hold
    // objects bound to it.
    IoThreads threads;
    std::filesystem::path directory_;
    CertificateIdentity identity;
    std::shared_ptr<TrustStore> trustStore;
    std::shared_ptr<RecordingAdvertiser> advertiser = std::make_shared<RecordingAdvertiser>();
    std::shared_ptr<FakeTransferCoordinator> transfers =
        std::make_shared<FakeTransferCoordinator>();
    std::shared_ptr<ScreenInviteTokens> invites = std::make_shared<ScreenInviteTokens>();
    std::shared_ptr<PairingWindow> pairingWindow;
    std::shared_ptr<ControlServer> server;
    Collector<ControlServerEvent> events;
};

// Builds a repeatable 32-byte fingerprint of consecutive values, wrapping at 256: seed 1 gives 31
// to 62, seed 9 starts at 279 - 256 = 23. Since 31 is odd, different seeds give different first
// bytes.
inline Bytes fingerprintOf(std::uint8_t seed) {
    Bytes fp(32);
    for (std::size_t i = 0; i < fp.size(); ++i)
        fp[i] = static_cast<std::uint8_t>(seed * 31 + i);
    return fp;
}

}  // namespace quorveline::testing
