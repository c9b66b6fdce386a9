#pragma once

#include <optional>
#include <string>

namespace quorveline::app {

// The Quick Share bridge.
class QuickSharePort {
  public:
    virtual ~QuickSharePort() = default;
    // Registers with the Quick Share engine and starts advertising; a second call
    // does nothing.
    virtual void ficarVisivel() = 0;
    virtual bool visivel() const = 0;
    // The id of the offer waiting for the user's answer, if any.
    virtual std::optional<std::string> pendenteId() const { return std::nullopt; }
};

}  // namespace quorveline::app
