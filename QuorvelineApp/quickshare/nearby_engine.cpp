/*
 * Keeps one connection manager and the thread that drives it in a Running object, built by the
 * first becomeVisible() and kept until the engine is destroyed. Going invisible therefore leaves
 * the thread alive, ready for the next switch-on. Before that object exists, consent and
 * invisibility requests do nothing, while a delegate is remembered and handed over once it is
 * built.
 */
#include "QuorvelineApp/quickshare/nearby_engine.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QUrl>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <thread>

#include "NearbyShare/manager/nearby_connection_manager.h"
#include "QuorvelineApp/shell/app_paths.h"
#include "QuorvelineCore/common/log.h"

namespace quorveline::app {

namespace {

// Always queues, even when called on the main thread, so the work never runs inside its caller.
// With no application object the work is dropped.
void onMainThread(std::function<void()> work) {
    auto* app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
}

}  // namespace

struct NearbyEngine::Running {
    asio::io_context io;
    // Keeps io.run() from returning while there is nothing to do, which would end the thread.
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    std::shared_ptr<nearby::NearbyConnectionManager> manager;
    std::thread thread;

    explicit Running(const Options& options) {
        nearby::NearbyConnectionManager::Config config;
        config.downloads = options.downloads.empty()
                               ? std::filesystem::path(AppPaths::downloadDirectory().toStdString())
                               : options.downloads;
        config.listenAddress = options.listenAddress;
        config.linkOpener = [](const std::string& url) {
            // The text is copied into the closure, since the reference may be gone by the time the
            // main thread runs it.
            onMainThread([url] { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); });
        };
        config.appPoster = onMainThread;
        manager = nearby::NearbyConnectionManager::create(io.get_executor(), std::move(config));
        // Started last: an exception from create() above then leaves no joinable thread behind,
        // whose destruction would end the process.
        thread = std::thread([this] { io.run(); });
    }
    ~Running() {
        // Files still arriving are deleted, not left half-written.
        manager->shutDown();
        guard.reset();
        // Makes run() return even with handlers pending; the join must come before the members the
        // thread uses are destroyed.
        io.stop();
        thread.join();
    }
};

NearbyEngine::NearbyEngine(Options options) : options_(std::move(options)) {}
NearbyEngine::~NearbyEngine() = default;

void NearbyEngine::setMainAppDelegate(std::shared_ptr<nearby::MainAppDelegate> delegate) {
    delegate_ = std::move(delegate);
    if (running_)
        running_->manager->setMainAppDelegate(delegate_);
}

void NearbyEngine::becomeVisible() {
    // A receiver that cannot come up (no port, no mDNS) leaves the rest of the
    // application running; the next switch-on tries again.
    try {
        // If construction throws, running_ stays null and the next call builds afresh; if only
        // becomeVisible() throws, the built object is kept and reused.
        if (!running_) {
            running_ = std::make_unique<Running>(options_);
            running_->manager->setMainAppDelegate(delegate_);
        }
        running_->manager->becomeVisible();
    } catch (const std::exception& e) {
        Log("dev.quorveline", "quickshare")
            .error(std::string("Quick Share não ficou visível: ") + e.what());
    }
}

std::optional<std::uint16_t> NearbyEngine::port() const {
    return running_ ? running_->manager->port() : std::nullopt;
}

void NearbyEngine::becomeInvisible() {
    if (running_)
        running_->manager->becomeInvisible();
}

void NearbyEngine::submitUserConsent(const std::string& transferId, bool accept) {
    if (running_)
        running_->manager->submitUserConsent(transferId, accept);
}

}  // namespace quorveline::app
