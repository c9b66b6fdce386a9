// A Quick Share receiver in a process of its own, for the tests that end it
// while a file arrives: it listens on 127.0.0.1, accepts every offer into the
// folder given as its argument and ends as the application does on SIGTERM or
// SIGINT (the engine shut down, its thread joined, the engine released). It tells the test what
// happens on standard output:
//   "port N"         listening
//   "mid-file NAME"  a file has its first MiB and is not yet whole
//   "whole NAME"     a file is complete
//   "ended"          the engine is gone after a quit signal

#include <signal.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "NearbyShare/manager/nearby_connection_manager.h"
#include "QuorvelineCore/common/end_of_main.h"
#include "fakes/recording_advertiser.h"

namespace {

using namespace quorveline::nearby;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

class AcceptEverything final : public MainAppDelegate {
  public:
    void obtainUserConsent(const TransferMetadata& transfer, const RemoteDeviceInfo&) override {
        if (auto target = manager.lock())
            target->submitUserConsent(transfer.id, true);
    }
    void incomingTransfer(const std::string&, const std::optional<NearbyError>&) override {}

    std::weak_ptr<NearbyConnectionManager> manager;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    // Taken by sigwait below, in every thread started from here on.
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGTERM);
    sigaddset(&quit, SIGINT);
    pthread_sigmask(SIG_BLOCK, &quit, nullptr);

    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    std::set<std::string> told;  // engine strand only
    NearbyConnectionManager::Config config;
    config.downloads = argv[1];
    config.computerName = "Sonda";
    config.listenAddress = "127.0.0.1";
    config.linkOpener = [](const std::string&) {};
    config.progress = [&told](const ReceiveProgress& p) {
        const std::string name = p.file.filename().string();
        if (p.finished)
            say("whole " + name);
        else if (p.bytesWritten >= (1 << 20) && told.insert(name).second)
            say("mid-file " + name);
    };
    auto manager = NearbyConnectionManager::create(
        io.get_executor(), config, std::make_shared<quorveline::testing::RecordingAdvertiser>());
    auto app = std::make_shared<AcceptEverything>();
    app->manager = manager;
    manager->setMainAppDelegate(app);
    std::thread engine([&io] { io.run(); });
    manager->becomeVisible();
    say("port " + std::to_string(*manager->port()));

    int signal = 0;
    sigwait(&quit, &signal);
    // The application's engine ends the same way (QuorvelineApp/quickshare/nearby_engine.cpp).
    manager->shutDown();
    guard.reset();
    io.stop();
    engine.join();
    manager.reset();
    app.reset();
    say("ended");
    // As the application's main: what the engine left for the disk is done,
    // and the disk threads end before main returns, or, when the disk never
    // answers, the program ends without them.
    return quorveline::endOfMain(0);
}
