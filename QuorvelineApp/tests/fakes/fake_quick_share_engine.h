#pragma once

#include <memory>
#include <string>
#include <vector>

#include "QuorvelineApp/quickshare/quick_share_engine.h"

namespace quorveline::app::testing {

// Records what the Quick Share bridge asks of the engine; the test plays the
// engine's side through `delegate`.
class FakeQuickShareEngine final : public QuickShareEngine {
  public:
    void setMainAppDelegate(std::shared_ptr<nearby::MainAppDelegate> d) override {
        delegate = std::move(d);
    }
    void becomeVisible() override { calls.push_back("becomeVisible"); }
    void becomeInvisible() override { calls.push_back("becomeInvisible"); }
    void submitUserConsent(const std::string& id, bool accept) override {
        calls.push_back("consent(" + id + "," + (accept ? "yes" : "no") + ")");
    }

    std::shared_ptr<nearby::MainAppDelegate> delegate;
    std::vector<std::string> calls;
};

}  // namespace quorveline::app::testing
