#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QuorvelineCore/discovery/service_browser.h"

namespace quorveline::testing {

// A platform browser driven by the test: it records what it was asked and
// reports whatever state and result sets the test hands it.
class FakeServiceBrowser final : public ServiceBrowser {
  public:
    struct Log {
        std::mutex mutex;
        std::vector<FakeServiceBrowser*> created;  // in order; entries stay valid while alive
        std::vector<std::string> requests;         // "type domain" per browser made
        int cancels = 0;                           // over all browsers
    };

    explicit FakeServiceBrowser(std::shared_ptr<Log> log) : log_(std::move(log)) {}
    ~FakeServiceBrowser() override {
        std::lock_guard lock(log_->mutex);
        for (auto& b : log_->created)
            if (b == this)
                b = nullptr;
    }

    void start(Handlers handlers) override {
        handlers_ = std::move(handlers);
        ++starts;
    }
    void cancel() override {
        ++cancels;
        {
            std::lock_guard lock(log_->mutex);
            ++log_->cancels;
        }
        if (handlers_.state)
            handlers_.state(BrowseState{BrowseState::Kind::cancelled, {}});
        handlers_ = {};
    }

    void report(BrowseState::Kind kind, std::string error = {}) {
        if (handlers_.state)
            handlers_.state(BrowseState{kind, std::move(error)});
    }
    void report(std::vector<BrowseResult> results) {
        if (handlers_.results)
            handlers_.results(std::move(results));
    }

    int starts = 0;
    int cancels = 0;

    // A factory whose browsers are all noted in `log`.
    static ServiceBrowserFactory factory(std::shared_ptr<Log> log) {
        return [log](const std::string& type, const std::string& domain) {
            auto browser = std::make_unique<FakeServiceBrowser>(log);
            std::lock_guard lock(log->mutex);
            log->created.push_back(browser.get());
            log->requests.push_back(type + " " + domain);
            return browser;
        };
    }

  private:
    std::shared_ptr<Log> log_;
    Handlers handlers_;
};

}  // namespace quorveline::testing
