#pragma once

#include <memory>
#include <string>

#include "NearbyShare/model/delegates.h"

namespace quorveline::app {

// What the Quick Share bridge uses of the receiving engine.
class QuickShareEngine {
  public:
    virtual ~QuickShareEngine() = default;
    virtual void setMainAppDelegate(std::shared_ptr<nearby::MainAppDelegate> delegate) = 0;
    virtual void becomeVisible() = 0;
    virtual void becomeInvisible() = 0;
    virtual void submitUserConsent(const std::string& transferId, bool accept) = 0;
};

}  // namespace quorveline::app
