/*
 * Joins the engine's cable link to the application's interface of the same name. Commands go
 * straight to enlace_; events come back through the handler attached in the constructor, which
 * converts each one with eventoDoApp and emits it on events_. The types on both sides share their
 * names, so the engine's are written with the usb alias.
 */
#include "QuorvelineApp/monitor/cabo_do_motor.h"

#include "QuorvelineScreen/usb/usb_link_types.h"

namespace quorveline::app {

namespace {

namespace usb = ::quorveline;

UsbLinkEvent eventoDoApp(const usb::UsbLinkEvent& evento) {
    using K = UsbLinkEvent::Kind;
    // The visitor is instantiated once per alternative, and if constexpr keeps just the matching
    // branch, so each branch may use fields that the other alternatives lack.
    return std::visit(
        [](const auto& e) -> UsbLinkEvent {
            using E = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<E, usb::UsbLinkEvent::Arrived>) {
                return UsbLinkEvent::arrived(e.info, e.offered);
            } else if constexpr (std::is_same_v<E, usb::UsbLinkEvent::Switching>) {
                return UsbLinkEvent::of(K::switching, e.serial);
            } else if constexpr (std::is_same_v<E, usb::UsbLinkEvent::AwaitingMacAllow>) {
                return UsbLinkEvent::of(K::awaitingMacAllow, e.serial);
            } else if constexpr (std::is_same_v<E, usb::UsbLinkEvent::AwaitingApp>) {
                return UsbLinkEvent::of(K::awaitingApp, e.serial);
            } else if constexpr (std::is_same_v<E, usb::UsbLinkEvent::TabletStatus>) {
                return UsbLinkEvent::tabletStatus(e.serial, e.code);
            } else if constexpr (std::is_same_v<E, usb::UsbLinkEvent::Linked>) {
                return UsbLinkEvent::of(K::linked, e.serial);
            } else if constexpr (std::is_same_v<E, usb::UsbLinkEvent::Unresponsive>) {
                return UsbLinkEvent::unresponsive(e.serial, e.reason);
            } else {
                // A new alternative in the engine's event fails to compile here until it gets its
                // own branch, instead of passing as a removal.
                static_assert(std::is_same_v<E, usb::UsbLinkEvent::Removed>);
                return UsbLinkEvent::of(K::removed, e.serial);
            }
        },
        evento.value);
}

}  // namespace

// enlace must not be null: the body uses it at once to attach the handler.
CaboDoMotor::CaboDoMotor(std::shared_ptr<usb::UsbScreenLinking> enlace)
    : enlace_(std::move(enlace)) {
    // A copy shares the stream's state: an event the link emits after this
    // adapter is gone lands in a finished stream.
    enlace_->events().attach(inlinePoster(), [saida = events_](usb::UsbLinkEvent& e) mutable {
        saida.emit(eventoDoApp(e));
    });
}

CaboDoMotor::~CaboDoMotor() {
    // Ends the state shared with the handler's copy. The link is not stopped here, since enlace_
    // is shared and may live on.
    events_.finish();
}

void CaboDoMotor::setPolicy(const UsbPolicy& policy) {
    enlace_->setPolicy(policy);
}

void CaboDoMotor::start() {
    enlace_->start();
}

void CaboDoMotor::stop() {
    enlace_->stop();
}

void CaboDoMotor::use(const std::string& serial) {
    enlace_->use(serial);
}

void CaboDoMotor::ignore(const std::string& serial) {
    enlace_->ignore(serial);
}

void CaboDoMotor::retry(const std::string& serial) {
    enlace_->retry(serial);
}

std::optional<UsbOrigin> CaboDoMotor::origin(std::uint16_t loopbackPort) const {
    return enlace_->origin(loopbackPort);
}

}  // namespace quorveline::app
