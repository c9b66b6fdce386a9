#pragma once

namespace quorveline::app {

// The Quick Share bridge.
class QuickSharePort {
  public:
    virtual ~QuickSharePort() = default;
    // Registers with the Quick Share engine and starts advertising; a second call
    // does nothing.
    virtual void ficarVisivel() = 0;
    virtual bool visivel() const = 0;
};

}  // namespace quorveline::app
