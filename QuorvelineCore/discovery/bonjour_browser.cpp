/*
 * Turns the platform browser's raw result sets into a deduplicated, sorted device list and reports
 * changes to one consumer. Platform reports are posted to the strand, where handleState() and
 * handleResults() drop those of an earlier browse by its generation number. A result set is
 * decoded into a fresh map that replaces devices_ only if it differs, and emit() passes the
 * outcome to the registered stream. Only state_ is also read off the strand, so it alone has a
 * mutex.
 */
#include "QuorvelineCore/discovery/bonjour_browser.h"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <asio/post.hpp>

#include "QuorvelineCore/common/unicode_text.h"
#include "QuorvelineCore/protocol/quorveline_protocol.h"

namespace quorveline {

namespace {

// Names are ordered by Unicode scalar values of their canonical (NFC) form, so
// composed and decomposed spellings sort alike and no locale is involved.
// UTF-8 byte order is scalar order.
std::string canonical(const std::string& text) {
    // The NFC instance belongs to ICU and must not be deleted. If ICU reports an error the text is
    // used as it is, so sorting still works, though two spellings of one name may then part.
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return text;
    icu::UnicodeString normalized = nfc->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status))
        return text;
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

}  // namespace

std::shared_ptr<BonjourBrowser> BonjourBrowser::create(asio::any_io_executor executor,
                                                       ServiceBrowserFactory platform,
                                                       std::optional<std::string> ignoringDeviceId,
                                                       std::shared_ptr<const Clock> clock) {
    // The constructor is private, so std::make_shared cannot reach it. A shared owner is required
    // because start(), stop() and events() call shared_from_this().
    return std::shared_ptr<BonjourBrowser>(new BonjourBrowser(
        std::move(executor), std::move(platform), std::move(ignoringDeviceId), std::move(clock)));
}

BonjourBrowser::BonjourBrowser(asio::any_io_executor executor, ServiceBrowserFactory platform,
                               std::optional<std::string> ignoringDeviceId,
                               std::shared_ptr<const Clock> clock)
    : strand_(asio::make_strand(std::move(executor))),
      platform_(std::move(platform)),
      ownDeviceId_(std::move(ignoringDeviceId)),
      clock_(std::move(clock)) {}

BonjourBrowser::~BonjourBrowser() {
    // Its handlers hold this object weakly and do nothing from now on.
    if (browser_)
        browser_->cancel();
}

void BonjourBrowser::start() {
    asio::post(strand_, [self = shared_from_this()] { self->startOnStrand(); });
}

void BonjourBrowser::stop() {
    asio::post(strand_, [self = shared_from_this()] { self->stopOnStrand(); });
}

BonjourBrowser::Registration BonjourBrowser::events(Poster poster, Handler handler) {
    // The number is drawn before the post, so the caller has it at once although the consumer
    // takes over later, on the strand. Numbers start at 1; registration_ is 0 until the first
    // consumer.
    const Registration registration = ++nextRegistration_;
    asio::post(strand_, [self = shared_from_this(), registration, poster = std::move(poster),
                         handler = std::move(handler)]() mutable {
        if (self->continuation_)
            self->continuation_->finish();
        self->continuation_.emplace();
        self->continuation_->attach(std::move(poster), std::move(handler));
        self->registration_ = registration;
        self->emit(DevicesChanged{self->sortedDevices()});
    });
    return registration;
}

void BonjourBrowser::endEvents(Registration registration) {
    // If registration 1 was replaced by 2, ending 1 finds 2 here and leaves the newer consumer
    // alone. The weak pointer keeps a late call from prolonging the browser's life.
    asio::post(strand_, [weak = weak_from_this(), registration] {
        auto self = weak.lock();
        if (!self || self->registration_ != registration || !self->continuation_)
            return;
        self->continuation_->finish();
        self->continuation_.reset();
    });
}

BonjourBrowser::State BonjourBrowser::state() const {
    std::lock_guard lock(stateMutex_);
    return state_;
}

void BonjourBrowser::startOnStrand() {
    if (browser_)
        return;
    const std::uint64_t generation = ++generation_;
    browser_ = platform_(std::string(QuorvelineProtocol::serviceType),
                         std::string(QuorvelineProtocol::serviceDomain));
    // The platform calls from its own thread: hand every report to the strand.
    std::weak_ptr<BonjourBrowser> weak = weak_from_this();
    ServiceBrowser::Handlers handlers;
    // The strand is captured by copy, so posting works even after this object is gone. The state
    // is copied into the posted task because the reference may not outlast the platform's call.
    handlers.state = [weak, generation, strand = strand_](const BrowseState& state) {
        asio::post(strand, [weak, generation, state] {
            if (auto self = weak.lock())
                self->handleState(generation, state);
        });
    };
    handlers.results = [weak, generation, strand = strand_](std::vector<BrowseResult> results) {
        asio::post(strand, [weak, generation, results = std::move(results)] {
            if (auto self = weak.lock())
                self->handleResults(generation, results);
        });
    };
    browser_->start(std::move(handlers));
}

void BonjourBrowser::stopOnStrand() {
    if (browser_) {
        browser_->cancel();  // its `cancelled` report brings the state to idle
        browser_.reset();
    }
    // The empty list goes out before the idle state: the cancelled report is posted to the strand
    // and cannot run until this function has returned.
    devices_.clear();
    emit(DevicesChanged{});
}

void BonjourBrowser::handleState(std::uint64_t generation, const BrowseState& state) {
    // stopOnStrand() clears browser_ without raising the generation, so both must be checked to
    // tell a live browse from a stopped one.
    const bool current = browser_ && generation == generation_;
    switch (state.kind) {
        case BrowseState::Kind::failed:
            if (!current)
                return;
            log_.error("browser falhou: " + state.error);
            setState(State::failed(state.error));
            break;
        case BrowseState::Kind::ready:
            if (current)
                setState(State::browsing());
            break;
        case BrowseState::Kind::cancelled:
            // A browse cancelled by stop(), unless a newer one runs already.
            if (current || !browser_)
                setState(State::idle());
            break;
        case BrowseState::Kind::waiting:
            break;
    }
}

void BonjourBrowser::handleResults(std::uint64_t generation,
                                   const std::vector<BrowseResult>& results) {
    if (!browser_ || generation != generation_)
        return;
    const Clock::WallTime now = clock_->now();
    // Built from nothing for each result set, so a device missing from the results drops out of
    // the list.
    std::map<std::string, DiscoveredDevice> fresh;
    for (const BrowseResult& result : results) {
        const std::string& serviceName = result.endpoint.name;
        if (!result.txt) {
            log_.debug("resultado sem TXT: " + escapePeerText(serviceName));
            continue;
        }
        auto decoded = DiscoveryRecord::safeDecodeTXT(*result.txt);
        if (auto* error = std::get_if<TXTRecordError>(&decoded)) {
            // The reason quotes the peer's values, which need not be text.
            const std::string reason = unicode::replacingInvalidUtf8(error->description());
            log_.debug("anúncio descartado de " + escapePeerText(serviceName) + ": " +
                       escapePeerText(reason));
            // Sent for each result set that holds the bad record, even when the device list stays
            // the same, so a consumer may see it repeatedly.
            emit(MalformedAnnouncement{serviceName, reason});
            continue;
        }
        DiscoveryRecord& record = std::get<DiscoveryRecord>(decoded);
        if (ownDeviceId_ && *ownDeviceId_ == record.deviceId)
            continue;
        DiscoveredDevice device{std::move(record), result.endpoint, serviceName, now};
        // device is passed as an lvalue and copied, so it is still whole for the comparison and
        // the move below.
        auto [it, inserted] = fresh.try_emplace(device.record.deviceId, device);
        // A device seen on several interfaces or address families: one fixed
        // choice, whatever order they came in, so the list does not flap.
        if (!inserted && preferEndpoint(device.endpoint, it->second.endpoint))
            it->second = std::move(device);
    }
    if (fresh == devices_)
        return;  // the stored entries keep their earlier lastSeen
    devices_ = std::move(fresh);
    emit(DevicesChanged{sortedDevices()});
}

void BonjourBrowser::setState(State state) {
    {
        // The lock ends before emit(), so the stream is never entered with stateMutex_ held.
        // Equality includes the failure text: two failures in a row with different texts are both
        // reported.
        std::lock_guard lock(stateMutex_);
        if (state_ == state)
            return;
        state_ = state;
    }
    emit(StateChanged{std::move(state)});
}

void BonjourBrowser::emit(Event event) {
    if (continuation_)
        continuation_->emit(std::move(event));
}

std::vector<DiscoveredDevice> BonjourBrowser::sortedDevices() const {
    // The pointers refer to entries of devices_, which does not change during this call. Keys are
    // computed once per device rather than in each comparison.
    std::vector<std::pair<std::string, const DiscoveredDevice*>> keyed;
    keyed.reserve(devices_.size());
    for (const auto& [id, device] : devices_)
        keyed.emplace_back(canonical(device.record.displayName), &device);
    std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
        // The order is case-sensitive: "Zoe" comes before "anna", as Z is 0x5A and a is 0x61.
        // Equal names fall back to the device id, unique in the map, so the result is the same
        // each time.
        if (a.first != b.first)
            return a.first < b.first;
        return a.second->record.deviceId < b.second->record.deviceId;
    });
    std::vector<DiscoveredDevice> sorted;
    sorted.reserve(keyed.size());
    for (const auto& [key, device] : keyed)
        sorted.push_back(*device);
    return sorted;
}

}  // namespace quorveline
