#pragma once

#include <QCoreApplication>
#include <QMetaObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "NearbyShare/manager/nearby_connection_manager.h"
#include "QuorvelineApp/quickshare/quick_share_engine.h"
#include "fakes/recording_advertiser.h"
#include "fakes/test_io.h"

namespace quorveline::app::testing {

// The real receiving engine on 127.0.0.1, advertised nowhere. With
// `onMainThread`, its calls into the application are posted onto the Qt main
// thread, as the application's are; otherwise they run on the engine's own.
// With a `clock`, the engine folds its log lines on it.
class LoopbackQuickShareEngine final : public QuickShareEngine {
  public:
    explicit LoopbackQuickShareEngine(
        const std::filesystem::path& downloads, bool onMainThread = false,
        std::shared_ptr<const Clock> clock = nullptr,
        AdmissionPolicy::Limits admission = nearby::NearbyConnectionManager::defaultAdmission) {
        nearby::NearbyConnectionManager::Config config;
        if (clock)
            config.clock = std::move(clock);
        config.downloads = downloads;
        config.admission = admission;
        config.computerName = "Computador de Teste";
        config.listenAddress = "127.0.0.1";
        if (onMainThread) {
            config.appPoster = [](std::function<void()> work) {
                QMetaObject::invokeMethod(qApp, std::move(work), Qt::QueuedConnection);
            };
        }
        manager_ = nearby::NearbyConnectionManager::create(
            io_.io().get_executor(), config,
            std::make_shared<quorveline::testing::RecordingAdvertiser>());
    }
    ~LoopbackQuickShareEngine() override {
        manager_->becomeInvisible();
        io_.stop();
    }

    std::uint16_t port() const { return manager_->port().value_or(0); }

    void setMainAppDelegate(std::shared_ptr<nearby::MainAppDelegate> delegate) override {
        manager_->setMainAppDelegate(std::move(delegate));
    }
    void becomeVisible() override { manager_->becomeVisible(); }
    void becomeInvisible() override { manager_->becomeInvisible(); }
    void submitUserConsent(const std::string& transferId, bool accept) override {
        manager_->submitUserConsent(transferId, accept);
    }

  private:
    quorveline::testing::IoThreads io_{2};
    std::shared_ptr<nearby::NearbyConnectionManager> manager_;
};

}  // namespace quorveline::app::testing
