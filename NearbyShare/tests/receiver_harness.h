#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "NearbyShare/manager/nearby_connection_manager.h"
#include "fakes/recording_advertiser.h"
#include "fakes/test_io.h"
#include "support/temp_dir.h"

namespace quorveline::nearby::testing {

using quorveline::testing::Collector;

struct EndReport {
    std::string id;
    std::optional<NearbyError> error;
};

// Stands in for the application: records offers and end reports, and answers
// each offer as told.
class RecordingApp final : public MainAppDelegate {
  public:
    enum class Answer { accept, decline, none };

    void obtainUserConsent(const TransferMetadata& transfer,
                           const RemoteDeviceInfo& device) override {
        if (!keepOffer || keepOffer(device)) {
            offers.add(transfer);
            devices.add(device);
        }
        if (answer != Answer::none) {
            if (auto target = manager.lock())
                target->submitUserConsent(transfer.id, answer == Answer::accept);
        }
    }
    void incomingTransfer(const std::string& id, const std::optional<NearbyError>& error) override {
        if (!keepEnd || keepEnd(error))
            ends.add(EndReport{id, error});
    }

    Answer answer = Answer::accept;
    // Which end reports and offers to keep (all when empty): tests with many
    // thousands of strangers keep only those that tell about the honest
    // senders. Offers not kept are answered all the same.
    std::function<bool(const std::optional<NearbyError>&)> keepEnd;
    std::function<bool(const RemoteDeviceInfo&)> keepOffer;
    std::weak_ptr<NearbyConnectionManager> manager;
    Collector<TransferMetadata> offers;
    Collector<RemoteDeviceInfo> devices;
    Collector<EndReport> ends;
};

// A visible receiver on 127.0.0.1 with a temporary Downloads folder, a manual
// clock and a recording link opener.
struct ReceiverHarness {
    // `adjust` (optional) changes the configuration before the listener starts.
    explicit ReceiverHarness(
        const std::function<void(NearbyConnectionManager::Config&)>& adjust = {}) {
        std::filesystem::create_directories(downloads());
        NearbyConnectionManager::Config config;
        config.downloads = downloads();
        config.computerName = "Computador de Teste";
        config.listenAddress = "127.0.0.1";
        config.clock = clock;
        config.consentPollInterval = std::chrono::milliseconds{5};
        config.linkOpener = [this](const std::string& url) { openedLinks.add(url); };
        config.progress = [this](const ReceiveProgress& p) { progress.add(p); };
        if (adjust)
            adjust(config);
        manager = NearbyConnectionManager::create(io.io().get_executor(), config, advertiser);
        app->manager = manager;
        manager->setMainAppDelegate(app);
        manager->becomeVisible();
    }
    ~ReceiverHarness() {
        // As the application ends: what the connections left for the disk is
        // done with before the folder goes.
        manager->shutDown();
        io.stop();
    }

    std::filesystem::path downloads() const { return temp / "Downloads"; }
    std::string port() const { return std::to_string(*manager->port()); }

    // Every name in Downloads but its hidden work folder (and nothing may
    // appear next to it).
    std::vector<std::string> savedNames() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(downloads())) {
            if (entry.path().filename() != ".quorveline")
                names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // What the work folder holds of files being received.
    std::vector<std::string> partFiles() const {
        std::vector<std::string> names;
        if (!std::filesystem::exists(downloads() / ".quorveline"))
            return names;
        for (const auto& entry : std::filesystem::directory_iterator(downloads() / ".quorveline"))
            names.push_back(entry.path().filename().string());
        return names;
    }
    std::vector<std::string> entriesBesideDownloads() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
            names.push_back(entry.path().filename().string());
        return names;
    }

    quorveline::testing::TempDir temp;
    quorveline::testing::IoThreads io{2};
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<quorveline::testing::RecordingAdvertiser> advertiser =
        std::make_shared<quorveline::testing::RecordingAdvertiser>();
    std::shared_ptr<RecordingApp> app = std::make_shared<RecordingApp>();
    Collector<std::string> openedLinks;
    Collector<ReceiveProgress> progress;
    std::shared_ptr<NearbyConnectionManager> manager;
};

}  // namespace quorveline::nearby::testing
