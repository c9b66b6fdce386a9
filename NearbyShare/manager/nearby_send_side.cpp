// The send side of the manager: discovery of receivers, the QR-code keys and
// the outgoing transfers. Everything but the QR key runs on the strand.

#include <asio/connect.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <future>

#include "NearbyShare/engine/tcp_transport.h"
#include "NearbyShare/manager/found_device.h"
#include "NearbyShare/manager/send_side_state.h"
#include "NearbyShare/manager/service_name.h"
#include "QuorvelineCore/discovery/avahi/avahi_browser.h"

namespace quorveline::nearby {

namespace {

// One instance as the daemon reports it; a TXT or address change keeps it.
auto resultKey(const BrowseResult& r) {
    // The tuple refers into r rather than copying it, so it may only be used while r is alive.
    // Both comparisons below finish within one expression.
    return std::tie(r.endpoint.name, r.endpoint.type, r.endpoint.domain, r.endpoint.interfaceIndex,
                    r.endpoint.family);
}

bool containsResult(const std::vector<BrowseResult>& set, const BrowseResult& result) {
    return std::any_of(set.begin(), set.end(),
                       [&](const BrowseResult& r) { return resultKey(r) == resultKey(result); });
}

// Throws when the address text is not an IP address; connectOutgoing() turns that into a failure
// report. A link-local IPv6 address is ambiguous without its link, so the interface the browser
// saw it on becomes its scope: fe80::1 found on interface 3 is dialled as fe80::1%3.
asio::ip::tcp::endpoint tcpEndpointOf(const ServiceEndpoint& endpoint) {
    asio::ip::address address = asio::ip::make_address(endpoint.address);
    if (address.is_v6() && address.to_v6().is_link_local()) {
        auto v6 = address.to_v6();
        v6.scope_id(static_cast<unsigned>(endpoint.interfaceIndex));
        address = v6;
    }
    return {address, endpoint.port};
}

}  // namespace

// ---- discovery -----------------------------------------------------------------

void NearbyConnectionManager::startDeviceDiscovery() {
    asio::post(strand_, [self = shared_from_this()] {
        SendSide& s = *self->send_;
        // Starts are counted and only the step from 0 to 1 opens a browser. After start, start,
        // stop the count is 1 and browsing goes on.
        if (s.discoveryRefCount++ > 0)
            return;
        // With the last list empty, everything the new browser reports counts as added, so clients
        // are told again. A stop leaves foundServices as it is, so a device found before it can
        // still be sent to until this point.
        s.foundServices.clear();
        s.lastResults.clear();
        const ServiceBrowserFactory factory =
            self->config_.browserFactory ? self->config_.browserFactory : AvahiBrowser::factory();
        s.browser = factory(quickShareServiceType, "local");
        // Ties each list of results to the browser that made it. The first start gives 1, a stop
        // 2, the next start 3: a list from the first browser still queued on the strand carries 1
        // and is dropped.
        const std::uint64_t generation = ++s.browserGeneration;
        // The manager owns the browser, so callbacks holding it strongly could keep both alive for
        // good.
        std::weak_ptr<NearbyConnectionManager> weak = self;
        s.browser->start({
            [weak](const BrowseState& state) {
                if (auto me = weak.lock()) {
                    if (state.kind == BrowseState::Kind::failed)
                        me->log_.error("Browsing for receivers failed: " + state.error);
                }
            },
            [weak, generation](std::vector<BrowseResult> results) {
                if (auto me = weak.lock()) {
                    // Whatever thread the browser calls on, the send side's state is touched on
                    // the strand alone.
                    asio::post(me->strand_,
                               [me, generation, results = std::move(results)]() mutable {
                                   me->handleBrowseResults(generation, std::move(results));
                               });
                }
            },
        });
        self->log_.info("Looking for Quick Share receivers");
    });
}

void NearbyConnectionManager::stopDeviceDiscovery() {
    asio::post(strand_, [self = shared_from_this()] {
        SendSide& s = *self->send_;
        // A stop without a start must not leave the count below zero: the next
        // start would then browse for nobody.
        if (s.discoveryRefCount == 0)
            return;
        if (--s.discoveryRefCount > 0)
            return;
        // Raised along with the cancel, so that lists already posted to the strand no longer match
        // and cannot bring devices back after the stop.
        ++s.browserGeneration;
        if (s.browser)
            s.browser->cancel();
        s.browser.reset();
    });
}

// Each list is the whole current picture, not a change, so it is compared with the previous one by
// resultKey(). From {A, B} to {B, C}, C is added and A removed; B is in neither set and clients
// hear nothing of it.
void NearbyConnectionManager::handleBrowseResults(std::uint64_t generation,
                                                  std::vector<BrowseResult> results) {
    SendSide& s = *send_;
    if (generation != s.browserGeneration)
        return;
    std::vector<BrowseResult> removed;
    for (const auto& old : s.lastResults) {
        if (!containsResult(results, old))
            removed.push_back(old);
    }
    std::vector<BrowseResult> added;
    for (const auto& now : results) {
        if (!containsResult(s.lastResults, now))
            added.push_back(now);
    }
    // A copy, because the removal loop below still searches the new list.
    s.lastResults = results;

    // The QR key may be replaced from any thread. What decoding needs is copied out under the
    // lock, so neither decoding nor the clients' calls run while it is held.
    std::optional<QrCodeSecrets> qr;
    {
        std::lock_guard lock(mutex_);
        if (s.qrCodeKey)
            qr = QrCodeSecrets{s.qrCodeKey->advertisingToken, s.qrCodeKey->nameEncryptionKey};
    }
    for (const auto& result : added) {
        auto found = decodeFoundDevice(result, qr);
        if (!found)
            continue;
        for (const auto& device : found->records) {
            // Entries are keyed by endpoint id, not by instance: a device seen on two interfaces
            // has one entry, and the result handled last is the one a transfer connects to.
            s.foundServices[found->endpointId] = SendSide::FoundService{result, device};
            tellClients([device](ShareExtensionDelegate& d) { d.deviceDidAppear(device); });
        }
        if (found->answersQrCode) {
            tellClients([device = found->records.back()](ShareExtensionDelegate& d) {
                d.qrCodeDeviceDidAppear(device);
            });
        }
    }
    for (const auto& result : removed) {
        const auto id = endpointIdOfResult(result);
        if (!id)
            continue;
        // The same device may still be there on another interface or family.
        const bool stillThere =
            std::any_of(results.begin(), results.end(),
                        [&](const BrowseResult& r) { return endpointIdOfResult(r) == id; });
        // The erase runs only if no instance of the device is left. It yields 0 for a result that
        // never made an entry, and for the second of two instances lost together, so a
        // disappearance is told once.
        if (stillThere || s.foundServices.erase(*id) == 0)
            continue;
        tellClients([id = *id](ShareExtensionDelegate& d) { d.deviceDidDisappear(id); });
    }
}

// The poster may run the call later, so each post owns its delegate and a copy of the call; what
// callers capture must be held by value. Clients that add or remove delegates from within a call
// do not disturb this loop, since those changes are posted to the strand.
void NearbyConnectionManager::tellClients(
    const std::function<void(ShareExtensionDelegate&)>& call) {
    for (const auto& delegate : send_->delegates)
        config_.appPoster([delegate, call] { call(*delegate); });
}

void NearbyConnectionManager::addShareExtensionDelegate(
    std::shared_ptr<ShareExtensionDelegate> delegate) {
    asio::post(strand_, [self = shared_from_this(), delegate = std::move(delegate)] {
        SendSide& s = *self->send_;
        s.delegates.push_back(delegate);
        // Registering and replaying in one strand step leaves no gap: a device found earlier is
        // replayed here, one found later comes through tellClients().
        for (const auto& [id, found] : s.foundServices) {
            self->config_.appPoster(
                [delegate, device = found.device] { delegate->deviceDidAppear(device); });
        }
    });
}

void NearbyConnectionManager::removeShareExtensionDelegate(
    const std::shared_ptr<ShareExtensionDelegate>& delegate) {
    asio::post(strand_, [self = shared_from_this(), delegate] {
        auto& list = self->send_->delegates;
        // Calls already handed to the poster still arrive, as they own the delegate. Transfers
        // keep their own pointer to it and go on reporting.
        list.erase(std::remove(list.begin(), list.end(), delegate), list.end());
    });
}

std::size_t NearbyConnectionManager::foundDeviceCount() const {
    // Blocks until the strand has run the posted step, which makes the captures by reference
    // valid. Called on the strand itself, it would wait forever.
    std::promise<std::size_t> count;
    asio::post(strand_, [&] { count.set_value(send_->foundServices.size()); });
    return count.get_future().get();
}

std::size_t NearbyConnectionManager::outgoingTransferCount() const {
    std::promise<std::size_t> count;
    // Transfers still connecting count too, as their entry is made before the connection.
    asio::post(strand_, [&] { count.set_value(send_->outgoingTransfers.size()); });
    return count.get_future().get();
}

// ---- QR code -------------------------------------------------------------------

std::string NearbyConnectionManager::generateQrCodeKey() {
    QrCodeKey key = QrCodeKey::generate();
    // Taken before the key is moved into the send side below.
    std::string text = key.qrText();
    std::lock_guard lock(mutex_);
    send_->qrCodeKey = std::move(key);
    return text;
}

void NearbyConnectionManager::clearQrCodeKey() {
    // A transfer picks up the key in connected(), so one still connecting now goes on without it.
    std::lock_guard lock(mutex_);
    send_->qrCodeKey.reset();
}

// ---- outgoing transfers --------------------------------------------------------

void NearbyConnectionManager::startOutgoingTransfer(
    const std::string& deviceId, std::shared_ptr<ShareExtensionDelegate> delegate,
    std::vector<ShareItem> items) {
    asio::post(strand_, [self = shared_from_this(), deviceId, delegate = std::move(delegate),
                         items = std::move(items)]() mutable {
        SendSide& s = *self->send_;
        const auto found = s.foundServices.find(deviceId);
        if (found == s.foundServices.end())
            return;
        // The serial, not the device id, names a transfer: several may run to one device, and a
        // late connect handler cannot mistake a newer transfer for its own.
        const std::uint64_t serial = s.nextSerial++;
        OutgoingTransfer& transfer = s.outgoingTransfers[serial];
        // Copied, because the device may disappear from foundServices while the transfer is still
        // connecting.
        transfer.service = found->second.service;
        transfer.device = found->second.device;
        transfer.items = std::move(items);
        transfer.delegate = std::move(delegate);
        self->connectOutgoing(serial);
    });
}

void NearbyConnectionManager::connectOutgoing(std::uint64_t serial) {
    OutgoingTransfer& transfer = send_->outgoingTransfers.at(serial);
    asio::ip::tcp::endpoint target;
    try {
        target = tcpEndpointOf(transfer.service.endpoint);
    } catch (const std::exception&) {
        // Taken out first: erasing the entry leaves `transfer` dangling.
        auto delegate = transfer.delegate;
        send_->outgoingTransfers.erase(serial);
        config_.appPoster([delegate] {
            delegate->transferDidFail(NearbyError::transport("No usable address for the receiver"));
        });
        return;
    }
    // Both are made on the strand, so their handlers run there and may use the send side's state
    // without a lock.
    transfer.socket = std::make_shared<asio::ip::tcp::socket>(strand_);
    transfer.deadline = std::make_shared<asio::steady_timer>(strand_);
    auto socket = transfer.socket;
    std::weak_ptr<NearbyConnectionManager> weak = weak_from_this();
    transfer.deadline->expires_after(config_.connectTimeout);
    // On expiry this only closes the socket. The pending connect then ends with an error, and its
    // handler does the reporting and removal, so a timeout and a refusal share one path. A
    // cancelled timer arrives here with an error and does nothing.
    transfer.deadline->async_wait([socket](const asio::error_code& error) {
        if (!error) {
            asio::error_code ignored;
            socket->close(ignored);
        }
    });
    // Holds the serial rather than a reference to the entry, which may be gone by the time the
    // connect ends, and the manager weakly, so a pending connect does not keep it alive.
    socket->async_connect(target, [weak, serial, socket](const asio::error_code& error) {
        auto self = weak.lock();
        if (!self)
            return;
        auto& transfers = self->send_->outgoingTransfers;
        const auto it = transfers.find(serial);
        if (it == transfers.end())
            return;
        it->second.deadline->cancel();
        // The flag is checked even without an error: the connect may have succeeded just before
        // the user cancelled, with this handler already queued. It also turns the aborted connect
        // of a cancel into userCanceled instead of "unreachable".
        if (error || it->second.cancelled) {
            auto delegate = it->second.delegate;
            const NearbyError failure =
                it->second.cancelled
                    ? NearbyError::canceled(CancellationReason::userCanceled)
                    : NearbyError::transport("Receiver unreachable: " + error.message());
            self->log_.info(std::string("Outgoing transfer not started: ") + failure.what());
            transfers.erase(it);
            self->config_.appPoster([delegate, failure] { delegate->transferDidFail(failure); });
            return;
        }
        self->connected(serial, socket);
    });
}

void NearbyConnectionManager::connected(std::uint64_t serial, std::shared_ptr<void> opened) {
    OutgoingTransfer& transfer = send_->outgoingTransfers.at(serial);
    auto socket = std::static_pointer_cast<asio::ip::tcp::socket>(opened);
    asio::error_code ignored;
    // Sends small frames at once instead of holding them back to be merged. A failure costs only
    // speed, so it is ignored.
    socket->set_option(asio::ip::tcp::no_delay(true), ignored);
    OutboundNearbyConnection::Options options;
    options.computerName = config_.computerName;
    {
        // The endpoint id and the QR key are shared with other threads, unlike the rest used here.
        std::lock_guard lock(mutex_);
        options.ownEndpointId = endpointId_;
        if (send_->qrCodeKey)
            options.qrCodePrivateKey = send_->qrCodeKey->privateKey;
    }
    // Takes over the opened socket and the items. The device must have an id, as it is
    // dereferenced unchecked.
    transfer.connection = OutboundNearbyConnection::create(
        TcpTransport::create(std::move(*socket)), *transfer.device.id, strand_,
        std::move(transfer.items), std::move(options));
    transfer.socket.reset();
    transfer.deadline.reset();
    transfer.connection->setDelegate(
        std::static_pointer_cast<OutboundNearbyConnectionDelegate>(shared_from_this()));
    // The entry and the delegate are in place before begin(), so that its first reports find their
    // transfer. The local pointer keeps the connection alive should begin() fail at once, when
    // endOutgoing() erases the entry and `transfer` with it.
    auto connection = transfer.connection;
    connection->begin();
}

void NearbyConnectionManager::cancelOutgoingTransfer(const std::string& deviceId) {
    asio::post(strand_, [self = shared_from_this(), deviceId] {
        // Gathered first and cancelled after the loop, since a cancel can erase entries from the
        // map being walked.
        std::vector<std::shared_ptr<OutboundNearbyConnection>> connections;
        for (auto& [serial, transfer] : self->send_->outgoingTransfers) {
            if (transfer.device.id != deviceId)
                continue;
            if (transfer.connection) {
                connections.push_back(transfer.connection);
            } else if (!transfer.cancelled) {
                // Not connected yet: the entry stays, and the connect handler reports the cancel
                // and removes it. A second cancel finds the flag set and does nothing.
                transfer.cancelled = true;
                asio::error_code ignored;
                transfer.socket->cancel(ignored);
            }
        }
        // Each cancel reports and removes its own entry.
        for (const auto& connection : connections)
            connection->cancel();
    });
}

void NearbyConnectionManager::reportOutgoing(
    OutboundNearbyConnection& connection,
    const std::function<void(ShareExtensionDelegate&)>& call) {
    for (const auto& [serial, transfer] : send_->outgoingTransfers) {
        // Entries still connecting hold no connection and never match. A report from a connection
        // whose entry is already gone is dropped.
        if (transfer.connection.get() == &connection) {
            config_.appPoster([delegate = transfer.delegate, call] { call(*delegate); });
            return;
        }
    }
}

// Reports the outcome and removes the entry in one step, so a transfer's client hears of one end
// at most: a later report finds no entry.
void NearbyConnectionManager::endOutgoing(
    OutboundNearbyConnection& connection,
    const std::function<void(ShareExtensionDelegate&)>& call) {
    auto& transfers = send_->outgoingTransfers;
    for (auto it = transfers.begin(); it != transfers.end(); ++it) {
        if (it->second.connection.get() == &connection) {
            config_.appPoster([delegate = it->second.delegate, call] { call(*delegate); });
            // The connection may still be running the call that reported: keep
            // it alive until that is over.
            asio::post(strand_, [keep = std::move(it->second.connection)] {});
            transfers.erase(it);
            return;
        }
    }
}

void NearbyConnectionManager::outboundConnectionWasEstablished(
    OutboundNearbyConnection& connection) {
    // The PIN is read now, as the connection may be gone when the client's call runs. Without one
    // the client gets an empty string.
    reportOutgoing(connection, [pin = connection.pinCode().value_or("")](
                                   ShareExtensionDelegate& d) { d.transferDidConnect(pin); });
}

void NearbyConnectionManager::outboundConnectionTransferAccepted(
    OutboundNearbyConnection& connection) {
    reportOutgoing(connection, [](ShareExtensionDelegate& d) { d.transferWasAccepted(); });
}

void NearbyConnectionManager::outboundConnectionProgress(OutboundNearbyConnection& connection,
                                                         double fraction) {
    reportOutgoing(connection,
                   [fraction](ShareExtensionDelegate& d) { d.transferDidProgress(fraction); });
}

void NearbyConnectionManager::outboundConnectionFailed(OutboundNearbyConnection& connection,
                                                       const NearbyError& error) {
    // The error is captured by value, because the reference need not outlast this call.
    endOutgoing(connection, [error](ShareExtensionDelegate& d) { d.transferDidFail(error); });
}

void NearbyConnectionManager::outboundConnectionTransferFinished(
    OutboundNearbyConnection& connection) {
    endOutgoing(connection, [](ShareExtensionDelegate& d) { d.transferDidFinish(); });
}

}  // namespace quorveline::nearby
