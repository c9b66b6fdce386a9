#pragma once

#include <memory>

#include "QuorvelineApp/monitor/usb_screen_linking.h"

namespace quorveline {
class UsbScreenLinking;
}

namespace quorveline::app {

// The engine's cable link seen through the monitor model's interface: calls
// pass straight through, events are translated as the link emits them.
class CaboDoMotor final : public UsbScreenLinking {
  public:
    explicit CaboDoMotor(std::shared_ptr<::quorveline::UsbScreenLinking> enlace);
    ~CaboDoMotor() override;

    EventStream<UsbLinkEvent>& events() override { return events_; }
    void setPolicy(const UsbPolicy& policy) override;
    void start() override;
    void stop() override;
    void use(const std::string& serial) override;
    void ignore(const std::string& serial) override;
    void retry(const std::string& serial) override;
    std::optional<UsbOrigin> origin(std::uint16_t loopbackPort) const override;

  private:
    std::shared_ptr<::quorveline::UsbScreenLinking> enlace_;
    EventStream<UsbLinkEvent> events_;
};

}  // namespace quorveline::app
