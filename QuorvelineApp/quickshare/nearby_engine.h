#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "QuorvelineApp/quickshare/quick_share_engine.h"

namespace quorveline::app {

// The real receiving engine: its own I/O thread, received files in the user's
// download folder, links opened with the desktop's handler, every call into
// the application posted onto the Qt main thread. Nothing is started (no
// thread, no socket) before the first becomeVisible().
class NearbyEngine final : public QuickShareEngine {
  public:
    struct Options {
        std::filesystem::path downloads;  // empty: the user's download folder
        std::string listenAddress = "0.0.0.0";
    };

    NearbyEngine() : NearbyEngine(Options{}) {}
    explicit NearbyEngine(Options options);
    ~NearbyEngine() override;

    // The listening port while visible.
    std::optional<std::uint16_t> port() const;

    void setMainAppDelegate(std::shared_ptr<nearby::MainAppDelegate> delegate) override;
    void becomeVisible() override;
    void becomeInvisible() override;
    void submitUserConsent(const std::string& transferId, bool accept) override;

  private:
    struct Running;
    Options options_;
    std::unique_ptr<Running> running_;
    std::shared_ptr<nearby::MainAppDelegate> delegate_;
};

}  // namespace quorveline::app
