// Our sender against our receiver on 127.0.0.1: the whole protocol in-process,
// with a fake browser standing in for the network's service discovery.

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>
#include <fstream>
#include <thread>

#include "NearbyShare/manager/service_name.h"
#include "receiver_harness.h"
#include "sender_harness.h"

namespace quorveline::nearby {
namespace {

using testing::ReceiverHarness;
using testing::RecordingApp;
using testing::SenderHarness;

void writeSenderFile(const std::filesystem::path& path, std::size_t size, int seed = 3) {
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < size; ++i)
        out.put(static_cast<char>((i * 31 + static_cast<std::size_t>(seed)) % 251));
}

Bytes readSenderFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A receiver and a sender that found it.
struct Loopback {
    Loopback() {
        sender.find(
            {testing::receiverResult(receiver.manager->endpointId(), *receiver.manager->port(),
                                     advertisedEndpointInfo("Computador de Teste"))});
        EXPECT_TRUE(sender.client->events.waitForCount(1));
    }
    std::string receiverId() const { return receiver.manager->endpointId(); }
    std::filesystem::path source(const std::string& name, std::size_t size, int seed = 3) {
        const auto path = receiver.temp / "out" / name;
        std::filesystem::create_directories(path.parent_path());
        writeSenderFile(path, size, seed);
        return path;
    }

    ReceiverHarness receiver;
    SenderHarness sender;
};

TEST(NearbySender, SendsFilesWithProgressPerChunkAndTheReceiversPin) {
    struct Row {
        std::vector<std::pair<std::string, std::size_t>> files;
        std::vector<double> progress;
    };
    const std::vector<Row> rows{
        {{{"grande.bin", 1'048'576}}, {0.5, 1.0}},
        {{{"dez.txt", 10}, {"trinta.txt", 30}}, {0.25, 1.0}},
        {{{"vazio.txt", 0}, {"um.bin", 1}}, {1.0}},
    };
    for (const Row& row : rows) {
        Loopback loop;
        std::vector<ShareItem> items;
        for (const auto& [name, size] : row.files)
            items.push_back(ShareItem::ofFile(loop.source(name, size)));
        loop.sender.manager->startOutgoingTransfer(loop.receiverId(), loop.sender.client, items);
        ASSERT_TRUE(loop.sender.client->waitForEnd());

        EXPECT_EQ(loop.sender.client->transferEvents(),
                  (std::vector<std::string>{"connect", "accepted", "finish"}));
        EXPECT_EQ(loop.sender.client->progress.items(), row.progress);
        ASSERT_EQ(loop.receiver.app->offers.items().size(), 1u);
        const TransferMetadata offer = loop.receiver.app->offers.items().front();
        EXPECT_EQ(offer.pinCode, loop.sender.client->pins.items().front());
        EXPECT_EQ(loop.receiver.app->devices.items().front().name, "Computador Remetente");
        EXPECT_EQ(loop.receiver.app->devices.items().front().type, DeviceType::computer);
        ASSERT_TRUE(loop.receiver.app->ends.waitForCount(1));
        EXPECT_FALSE(loop.receiver.app->ends.items().front().error);
        for (const auto& [name, size] : row.files) {
            EXPECT_EQ(readSenderFile(loop.receiver.downloads() / name),
                      readSenderFile(loop.receiver.temp / "out" / name))
                << name;
        }
        EXPECT_TRUE(quorveline::testing::eventually(
            [&] { return loop.sender.manager->outgoingTransferCount() == 0; }));
    }
}

TEST(NearbySender, AnnouncesSafeNamesKindsAndMimeTypes) {
    Loopback loop;
    loop.receiver.app->answer = RecordingApp::Answer::decline;
    const auto items = std::vector<ShareItem>{ShareItem::ofFile(loop.source("a:b?.txt", 3)),
                                              ShareItem::ofFile(loop.source("Game.APK", 4)),
                                              ShareItem::ofFile(loop.source("foto.png", 5)),
                                              ShareItem::ofLink("https://example.com/")};
    loop.sender.manager->startOutgoingTransfer(loop.receiverId(), loop.sender.client, items);
    ASSERT_TRUE(loop.sender.client->waitForEnd());
    const auto offer = loop.receiver.app->offers.items().at(0);
    ASSERT_EQ(offer.files.size(), 3u) << "a link among files is dropped";
    EXPECT_EQ(offer.files[0].name, "a_b_.txt");
    EXPECT_EQ(offer.files[1].name, "Game.APK");
    EXPECT_EQ(offer.files[2].mimeType, "image/png");
    EXPECT_EQ(offer.files[2].size, 5);
}

TEST(NearbySender, SendsALinkAsOneBytePayload) {
    Loopback loop;
    loop.sender.manager->startOutgoingTransfer(
        loop.receiverId(), loop.sender.client,
        {ShareItem::ofLink("https://exemplo.com.br/pagina?q=1")});
    ASSERT_TRUE(loop.sender.client->waitForEnd());
    EXPECT_EQ(loop.sender.client->transferEvents(),
              (std::vector<std::string>{"connect", "accepted", "finish"}));
    EXPECT_TRUE(loop.sender.client->progress.items().empty());
    ASSERT_TRUE(loop.receiver.openedLinks.waitForCount(1));
    EXPECT_EQ(loop.receiver.openedLinks.items().front(), "https://exemplo.com.br/pagina?q=1");
    EXPECT_EQ(loop.receiver.app->offers.items().front().textDescription, "exemplo.com.br");
}

TEST(NearbySender, ARefusalEndsInOneCanceledReportAndNothingSaved) {
    Loopback loop;
    loop.receiver.app->answer = RecordingApp::Answer::decline;
    loop.sender.manager->startOutgoingTransfer(loop.receiverId(), loop.sender.client,
                                               {ShareItem::ofFile(loop.source("nao.bin", 100))});
    ASSERT_TRUE(loop.sender.client->waitForEnd());
    std::this_thread::sleep_for(std::chrono::milliseconds{100});
    EXPECT_EQ(loop.sender.client->transferEvents(), (std::vector<std::string>{"connect", "fail"}));
    const NearbyError error = loop.sender.client->errors.items().front();
    EXPECT_EQ(error.kind(), NearbyError::Kind::canceled);
    EXPECT_EQ(error.reason(), CancellationReason::userRejected);
    EXPECT_TRUE(loop.receiver.savedNames().empty());
    EXPECT_EQ(loop.sender.manager->outgoingTransferCount(), 0u);
}

// Cancels at the first progress report, while most of the file is still unread.
class CancelOnProgress final : public ShareExtensionDelegate {
  public:
    CancelOnProgress(std::weak_ptr<NearbyConnectionManager> m, std::string id,
                     std::shared_ptr<testing::RecordingClient> r)
        : manager(std::move(m)), deviceId(std::move(id)), record(std::move(r)) {}
    void deviceDidAppear(const RemoteDeviceInfo&) override {}
    void deviceDidDisappear(const std::string&) override {}
    void qrCodeDeviceDidAppear(const RemoteDeviceInfo&) override {}
    void transferDidConnect(const std::string& pin) override { record->transferDidConnect(pin); }
    void transferDidFail(const NearbyError& e) override { record->transferDidFail(e); }
    void transferWasAccepted() override { record->transferWasAccepted(); }
    void transferDidProgress(double f) override {
        if (record->progress.items().empty()) {
            if (auto m = manager.lock())
                m->cancelOutgoingTransfer(deviceId);
        }
        record->transferDidProgress(f);
    }
    void transferDidFinish() override { record->transferDidFinish(); }

    std::weak_ptr<NearbyConnectionManager> manager;
    std::string deviceId;
    std::shared_ptr<testing::RecordingClient> record;
};

TEST(NearbySender, CancelMidFileEndsBothSidesWithOneReportAndNoPartFile) {
    Loopback loop;
    auto canceller = std::make_shared<CancelOnProgress>(loop.sender.manager, loop.receiverId(),
                                                        loop.sender.client);
    const auto big = loop.source("grande.bin", 32 * OutboundNearbyConnection::chunkBytes);
    loop.sender.manager->startOutgoingTransfer(loop.receiverId(), canceller,
                                               {ShareItem::ofFile(big)});
    ASSERT_TRUE(loop.sender.client->waitForEnd());
    ASSERT_TRUE(loop.receiver.app->ends.waitForCount(1));
    std::this_thread::sleep_for(std::chrono::milliseconds{200});

    EXPECT_EQ(loop.sender.client->transferEvents(),
              (std::vector<std::string>{"connect", "accepted", "fail"}));
    EXPECT_LT(loop.sender.client->progress.items().size(), 32u);
    EXPECT_EQ(loop.sender.client->errors.items().front().reason(),
              CancellationReason::userCanceled);
    EXPECT_EQ(loop.receiver.app->ends.items().size(), 1u);
    EXPECT_TRUE(loop.receiver.savedNames().empty()) << "no part file stays behind";
}

TEST(NearbySender, TwoTransfersToOneDeviceKeepTheirOwnReports) {
    Loopback loop;
    auto second = std::make_shared<testing::RecordingClient>();
    loop.sender.manager->startOutgoingTransfer(loop.receiverId(), loop.sender.client,
                                               {ShareItem::ofFile(loop.source("um.txt", 10))});
    loop.sender.manager->startOutgoingTransfer(loop.receiverId(), second,
                                               {ShareItem::ofFile(loop.source("dois.txt", 20))});
    ASSERT_TRUE(loop.sender.client->waitForEnd());
    ASSERT_TRUE(second->waitForEnd());
    for (const auto* client : {loop.sender.client.get(), second.get()}) {
        EXPECT_EQ(client->transferEvents(),
                  (std::vector<std::string>{"connect", "accepted", "finish"}));
        EXPECT_EQ(client->progress.items(), std::vector<double>{1.0});
    }
    EXPECT_TRUE(
        quorveline::testing::eventually([&] { return loop.receiver.savedNames().size() == 2; }));
}

// Accepts only after the file grew past what was announced.
class GrowBeforeAnswer final : public MainAppDelegate {
  public:
    void obtainUserConsent(const TransferMetadata& transfer, const RemoteDeviceInfo&) override {
        std::ofstream(file, std::ios::app | std::ios::binary) << "crescido depois";
        if (auto m = manager.lock())
            m->submitUserConsent(transfer.id, true);
    }
    void incomingTransfer(const std::string&, const std::optional<NearbyError>& error) override {
        ends.add(error);
    }
    std::filesystem::path file;
    std::weak_ptr<NearbyConnectionManager> manager;
    quorveline::testing::Collector<std::optional<NearbyError>> ends;
};

TEST(NearbySender, AFileGrownAfterTheIntroductionSendsItsAnnouncedSize) {
    Loopback loop;
    auto app = std::make_shared<GrowBeforeAnswer>();
    app->manager = loop.receiver.manager;
    const std::size_t announced = OutboundNearbyConnection::chunkBytes + 7;
    app->file = loop.source("cresce.bin", announced);
    const Bytes original = readSenderFile(app->file);
    loop.receiver.manager->setMainAppDelegate(app);
    loop.sender.manager->startOutgoingTransfer(loop.receiverId(), loop.sender.client,
                                               {ShareItem::ofFile(app->file)});
    ASSERT_TRUE(loop.sender.client->waitForEnd());
    ASSERT_TRUE(app->ends.waitForCount(1));
    EXPECT_EQ(loop.sender.client->transferEvents(),
              (std::vector<std::string>{"connect", "accepted", "finish"}));
    EXPECT_FALSE(app->ends.items().front());
    EXPECT_EQ(readSenderFile(loop.receiver.downloads() / "cresce.bin"), original);
}

TEST(NearbySender, FailuresBeforeAnyDataGiveOneReport) {
    // A receiver nobody listens for, a file that cannot be opened, and an id
    // that was never found.
    Loopback loop;
    asio::io_context io;
    asio::ip::tcp::acceptor closed(io, {asio::ip::make_address("127.0.0.1"), 0});
    const auto deadPort = closed.local_endpoint().port();
    closed.close();
    loop.sender.report(
        {testing::receiverResult(loop.receiverId(), *loop.receiver.manager->port(),
                                 advertisedEndpointInfo("Computador de Teste")),
         testing::receiverResult("DEAD", deadPort, advertisedEndpointInfo("Morto"))});
    ASSERT_TRUE(loop.sender.client->events.waitForCount(2));

    auto unreachable = std::make_shared<testing::RecordingClient>();
    loop.sender.manager->startOutgoingTransfer("DEAD", unreachable,
                                               {ShareItem::ofFile(loop.source("x", 1))});
    auto missing = std::make_shared<testing::RecordingClient>();
    loop.sender.manager->startOutgoingTransfer(loop.receiverId(), missing,
                                               {ShareItem::ofFile(loop.receiver.temp / "nada")});
    auto unknown = std::make_shared<testing::RecordingClient>();
    loop.sender.manager->startOutgoingTransfer("NONE", unknown, {ShareItem::ofLink("https://a.b")});

    ASSERT_TRUE(unreachable->waitForEnd());
    ASSERT_TRUE(missing->waitForEnd());
    std::this_thread::sleep_for(std::chrono::milliseconds{100});
    EXPECT_EQ(unreachable->transferEvents(), std::vector<std::string>{"fail"});
    EXPECT_EQ(unreachable->errors.items().front().kind(), NearbyError::Kind::transport);
    EXPECT_EQ(missing->transferEvents(), (std::vector<std::string>{"connect", "fail"}));
    EXPECT_EQ(missing->errors.items().front().kind(), NearbyError::Kind::inputOutput);
    EXPECT_TRUE(unknown->events.items().empty());
    EXPECT_EQ(loop.sender.manager->outgoingTransferCount(), 0u);
}

}  // namespace
}  // namespace quorveline::nearby
