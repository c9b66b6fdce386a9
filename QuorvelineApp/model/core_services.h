#pragma once

#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include "QuorvelineApp/model/app_services.h"

namespace quorveline::app {

// The real services: the control server, the Avahi advertiser and browser, and
// the identity and trust store in `dataDirectory`, all on one io_context run by
// a small pool of threads that this object owns for the whole run.
class CoreServices {
  public:
    explicit CoreServices(std::filesystem::path dataDirectory, unsigned threads = 2);
    ~CoreServices();
    CoreServices(const CoreServices&) = delete;
    CoreServices& operator=(const CoreServices&) = delete;

    // The factories for the app model; they keep this object alive.
    static AppServices make(std::shared_ptr<CoreServices> core);

    asio::any_io_executor executor() { return io_.get_executor(); }
    const std::filesystem::path& dataDirectory() const { return dataDirectory_; }

  private:
    std::filesystem::path dataDirectory_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

}  // namespace quorveline::app
