#pragma once

#include "QuorvelineApp/ports/quick_share_port.h"

namespace quorveline::app {

// Stands in for the Quick Share bridge: remembers that it was asked to be
// visible, advertises nothing.
class PlaceholderQuickShare final : public QuickSharePort {
  public:
    void ficarVisivel() override { visivel_ = true; }
    bool visivel() const override { return visivel_; }

  private:
    bool visivel_ = false;
};

}  // namespace quorveline::app
