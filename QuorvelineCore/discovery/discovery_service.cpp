/*
 * Passes the browser's discovery events on to a single application consumer. An event comes in on
 * the service's strand, is converted to the service's own event type and goes to whichever stream
 * is attached at that moment; with none attached it is dropped. The consumer's stream is touched
 * only on that strand, while the relay registration is guarded by a mutex, so starting and
 * stopping don't depend on the strand.
 */
#include "QuorvelineCore/discovery/discovery_service.h"

#include <asio/post.hpp>

namespace quorveline {

namespace {

// The first two alternatives are rewrapped in this class's own structs; the last branch returns
// the event unchanged, which works because MalformedAnnouncement is an alias of the browser's
// type.
DiscoveryService::Event relayed(const BonjourBrowser::Event& event) {
    return std::visit(
        [](const auto& e) -> DiscoveryService::Event {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, BonjourBrowser::DevicesChanged>)
                return DiscoveryService::DevicesChanged{e.devices};
            else if constexpr (std::is_same_v<E, BonjourBrowser::StateChanged>)
                return DiscoveryService::BrowserStateChanged{e.state};
            else
                return e;
        },
        event);
}

}  // namespace

std::shared_ptr<DiscoveryService> DiscoveryService::create(
    asio::any_io_executor executor, std::shared_ptr<const DeviceIdentityProviding> identity,
    ServiceBrowserFactory platform, std::shared_ptr<const Clock> clock) {
    return std::shared_ptr<DiscoveryService>(new DiscoveryService(
        std::move(executor), std::move(identity), std::move(platform), std::move(clock)));
}

// browser_ is declared before identity_ and so is initialised first: identity->deviceId() is read
// before the pointer is moved away.
DiscoveryService::DiscoveryService(asio::any_io_executor executor,
                                   std::shared_ptr<const DeviceIdentityProviding> identity,
                                   ServiceBrowserFactory platform,
                                   std::shared_ptr<const Clock> clock)
    : browser_(BonjourBrowser::create(executor, std::move(platform), identity->deviceId(),
                                      std::move(clock))),
      strand_(asio::make_strand(executor)),
      identity_(std::move(identity)) {}

// The number is handed out at once, but the handler is attached later on the strand. Numbers start
// at 1, so the initial registration_ of 0 matches no consumer.
DiscoveryService::Registration DiscoveryService::events(Poster poster, Handler handler) {
    const Registration registration = ++nextRegistration_;
    asio::post(strand_, [self = shared_from_this(), registration, poster = std::move(poster),
                         handler = std::move(handler)]() mutable {
        if (self->continuation_)
            self->continuation_->finish();
        self->continuation_.emplace();
        self->continuation_->attach(std::move(poster), std::move(handler));
        self->registration_ = registration;
    });
    return registration;
}

void DiscoveryService::endEvents(Registration registration) {
    asio::post(strand_, [weak = weak_from_this(), registration] {
        auto self = weak.lock();
        // A late call from a replaced consumer carries an old number and must not end its
        // successor's stream.
        if (!self || self->registration_ != registration || !self->continuation_)
            return;
        self->continuation_->finish();
        self->continuation_.reset();
    });
}

void DiscoveryService::start() {
    std::lock_guard lock(lifecycleMutex_);
    browser_->start();
    if (relay_)
        return;
    // Every browser event is handed to this service's strand, in the order the
    // browser produced them, and yielded there.
    relay_ = browser_->events(posterFor(strand_),
                              [weak = weak_from_this()](const BonjourBrowser::Event& event) {
                                  // The weak reference keeps the browser's handler from holding
                                  // the service, which itself owns the browser.
                                  if (auto self = weak.lock())
                                      self->emit(relayed(event));
                              });
}

void DiscoveryService::stop() {
    std::lock_guard lock(lifecycleMutex_);
    // The relay is removed before the browser stops, and clearing relay_ lets a later start()
    // register again.
    if (relay_)
        browser_->endEvents(*relay_);
    relay_.reset();
    browser_->stop();
}

void DiscoveryService::emit(Event event) {
    if (continuation_)
        continuation_->emit(std::move(event));
}

}  // namespace quorveline
