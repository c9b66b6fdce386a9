/*
 * Runs a real receiver inside the test process and lets a Python sender, or a raw socket, talk to
 * it over loopback. A test sets how the application answers, runs a sender scenario to its end,
 * then compares three views: the sender's JSON report, the offers and end reports the application
 * recorded, and what lies on disk. The receiver works on threads of its own, so results are
 * awaited before they are read. A test that reuses one harness for several connections clears the
 * recorded ends before each.
 */
#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <fstream>
#include <thread>

#include "QuorvelineCore/crypto/digest.h"
#include "nearby_testing.h"
#include "receiver_harness.h"
#include "support/layout_controls.h"

namespace quorveline::nearby {
namespace {

using testing::EndReport;
using testing::ReceiverHarness;
using testing::RecordingApp;

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    // The stream closes when the function returns, so the file is complete before a sender is
    // pointed at it.
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Blocks until the sender script has ended and returns its report. A test that must act while an
// offer waits therefore needs another thread, either for this call or for the action.
nlohmann::json send(ReceiverHarness& h, const std::string& scenario,
                    std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--port", h.port(), "--scenario", scenario};
    args.insert(args.end(), extra.begin(), extra.end());
    return testing::runPython("quickshare_sender.py", args);
}

// Waits for the first end report, then a little longer so that a wrong second one has time to
// arrive. The count starts from what is already recorded, so ends must be cleared before a further
// connection on the same harness. With no report it returns an empty one, and the failed
// expectation marks the test.
EndReport onlyEnd(ReceiverHarness& h) {
    EXPECT_TRUE(h.app->ends.waitForCount(1));
    std::this_thread::sleep_for(std::chrono::milliseconds{50});
    const auto ends = h.app->ends.items();
    EXPECT_EQ(ends.size(), 1u) << "one end report per connection";
    return ends.empty() ? EndReport{} : ends.front();
}

TEST(NearbyReceiver, SavesAcceptedFilesUnderSafeUniqueNamesWithTheSenderPin) {
    ReceiverHarness h;
    const Bytes existing{'o', 'l', 'd'};
    // A file already stands under the offered name, so the receiver has to pick another one and
    // leave this one untouched.
    writeFile(h.downloads() / "photo.jpg", existing);
    Bytes big(1'300'000);
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<std::uint8_t>(i * 7);
    const Bytes dotfile{'e', 'v', 'i', 'l'};
    writeFile(h.temp / "big", big);
    writeFile(h.temp / "dot", dotfile);
    writeFile(h.temp / "empty", {});

    const auto result = send(h, "files",
                             {"--file", "photo.jpg=" + (h.temp / "big").string(), "--file",
                              "../../.bashrc=" + (h.temp / "dot").string(), "--file",
                              "empty.txt=" + (h.temp / "empty").string()});

    ASSERT_EQ(h.app->offers.items().size(), 1u);
    const TransferMetadata offer = h.app->offers.items().front();
    // The PIN shown to the user must be the one the sender worked out for itself, which shows that
    // both ends agreed on the same keys.
    EXPECT_EQ(offer.pinCode, result["pin"].get<std::string>());
    ASSERT_EQ(offer.files.size(), 3u);
    // The free name is chosen before the user is asked, so the offer already shows the name the
    // file will have on disk.
    EXPECT_EQ(offer.files[0].name, "photo (1).jpg");
    EXPECT_EQ(offer.files[1].name.find('/'), std::string::npos);
    EXPECT_EQ(h.app->devices.items().front().name, "Pixel de Teste");
    EXPECT_EQ(h.app->devices.items().front().type, DeviceType::phone);
    EXPECT_EQ(result["responses"], nlohmann::json::array({"ACCEPT"}));
    EXPECT_EQ(result["receiver_os"], 4);
    EXPECT_TRUE(result["disconnection"].get<bool>());

    // The end report is awaited before the folder is looked at, since the sender can be done
    // before the receiver has finished with the files.
    const EndReport end = onlyEnd(h);
    EXPECT_EQ(end.id, offer.id);
    EXPECT_FALSE(end.error) << end.error->what();

    EXPECT_EQ(readFile(h.downloads() / "photo.jpg"), existing);
    EXPECT_EQ(crypto::sha256(readFile(h.downloads() / "photo (1).jpg")), crypto::sha256(big));
    EXPECT_EQ(readFile(h.downloads() / offer.files[1].name), dotfile);
    EXPECT_TRUE(std::filesystem::exists(h.downloads() / "empty.txt"));
    EXPECT_EQ(std::filesystem::file_size(h.downloads() / "empty.txt"), 0u);
    // The old photo, the new one, the renamed dotfile and the empty file.
    EXPECT_EQ(h.savedNames().size(), 4u);
    EXPECT_TRUE(h.partFiles().empty());
    EXPECT_EQ(h.entriesBesideDownloads().size(), 4u);  // Downloads and the three sources
    EXPECT_EQ(h.manager->activeConnectionCount(), 0u);

    // Progress per chunk, ending in a finished report of the whole file.
    std::vector<ReceiveProgress> bigProgress;
    // Reports of all the files share one list, so those of the large file are picked out by name.
    for (const auto& p : h.progress.items()) {
        if (p.file.filename() == "photo (1).jpg")
            bigProgress.push_back(p);
    }
    // Stops the test here if there are too few reports, since front and back below need a list
    // that is not empty.
    ASSERT_GE(bigProgress.size(), 4u);
    EXPECT_EQ(bigProgress.front().bytesWritten, 0);
    EXPECT_TRUE(bigProgress.back().finished);
    EXPECT_EQ(bigProgress.back().bytesWritten, static_cast<std::int64_t>(big.size()));
    EXPECT_EQ(bigProgress.back().totalBytes, static_cast<std::int64_t>(big.size()));
    EXPECT_EQ(bigProgress.back().transferId, offer.id);
}

TEST(NearbyReceiver, SavedNamesHoldNoDirectionControl) {
    ReceiverHarness h;
    writeFile(h.temp / "small", {'x'});
    const auto names = quorveline::testing::namesWithLayoutControls();
    std::vector<std::string> args;
    for (const auto& name : names) {
        // Each name goes out as its own name=path pair. All of them point to the same one-byte
        // source, because just the names matter here.
        args.push_back("--file");
        args.push_back(name + "=" + (h.temp / "small").string());
    }
    const auto result = send(h, "files", args);
    EXPECT_EQ(result["responses"], nlohmann::json::array({"ACCEPT"}));
    EXPECT_FALSE(onlyEnd(h).error);

    const auto offers = h.app->offers.items();
    ASSERT_EQ(offers.size(), 1u);
    for (const auto& file : offers.front().files)
        EXPECT_FALSE(quorveline::testing::holdsLayoutControl(file.name)) << file.name;
    const auto saved = h.savedNames();
    // Equal counts show that names which become alike once the controls are gone still got a file
    // each, with none overwritten.
    EXPECT_EQ(saved.size(), names.size());
    for (const auto& name : saved)
        EXPECT_FALSE(quorveline::testing::holdsLayoutControl(name)) << name;
}

TEST(NearbyReceiver, DeclineAndUnsupportedOffersCreateNothing) {
    ReceiverHarness h;
    h.app->answer = RecordingApp::Answer::decline;
    writeFile(h.temp / "data", Bytes(10, 1));
    const auto declined = send(h, "files", {"--file", "x.bin=" + (h.temp / "data").string()});
    EXPECT_EQ(declined["responses"], nlohmann::json::array({"REJECT"}));
    EXPECT_FALSE(onlyEnd(h).error);

    // Forgets the first connection's end, so that onlyEnd counts the second connection alone.
    h.app->ends.clear();
    const auto links = send(h, "links");
    EXPECT_EQ(links["responses"], nlohmann::json::array({"UNSUPPORTED_ATTACHMENT_TYPE"}));
    EXPECT_FALSE(onlyEnd(h).error);
    // The one recorded offer is that of the declined file.
    EXPECT_EQ(h.app->offers.items().size(), 1u) << "two links are declined unasked";
    EXPECT_TRUE(h.savedNames().empty());
}

TEST(NearbyReceiver, OpensAnAcceptedHttpLinkAndSavesAText) {
    ReceiverHarness h;
    const auto link = send(h, "link=https://example.com/a?b=c");
    EXPECT_EQ(link["responses"], nlohmann::json::array({"ACCEPT"}));
    // The link is opened on the receiver's side, which may happen after the sender has ended, so
    // it is awaited.
    ASSERT_TRUE(h.openedLinks.waitForCount(1));
    EXPECT_EQ(h.openedLinks.items().front(), "https://example.com/a?b=c");
    EXPECT_EQ(h.app->offers.items().front().textDescription, "title");
    EXPECT_FALSE(onlyEnd(h).error);

    h.app->ends.clear();
    send(h, "text");
    EXPECT_FALSE(onlyEnd(h).error);
    const auto names = h.savedNames();
    ASSERT_EQ(names.size(), 1u);
    // The name is a timestamp that changes with the time of the run, so only its length is
    // compared: 19 characters of date and time and four of extension, 23 in all.
    EXPECT_EQ(names.front().size(), std::string("2023-11-14 22.13.20.txt").size());
    const Bytes saved = readFile(h.downloads() / names.front());
    EXPECT_EQ(std::string(saved.begin(), saved.end()), "Olá do telefone");
}

TEST(NearbyReceiver, AnswersEveryBadClientInitWithItsAlert) {
    // One receiver serves all the rows, which also shows that it goes on accepting connections
    // after each failed handshake.
    ReceiverHarness h;
    const std::vector<std::pair<std::string, std::string>> rows{
        {"type", "BAD_MESSAGE_TYPE"},       {"data", "BAD_MESSAGE_DATA"},
        {"version", "BAD_VERSION"},         {"random", "BAD_RANDOM"},
        {"cipher", "BAD_HANDSHAKE_CIPHER"}, {"protocol", "BAD_NEXT_PROTOCOL"},
    };
    for (const auto& [row, alert] : rows) {
        h.app->ends.clear();
        const auto result = send(h, "client-init:" + row);
        EXPECT_EQ(result["alerts"], nlohmann::json::array({alert})) << row;
        EXPECT_TRUE(result["eof"].get<bool>()) << row;
        const EndReport end = onlyEnd(h);
        // This has to end the test when there is no error, because the next line dereferences it.
        ASSERT_TRUE(end.error) << row;
        EXPECT_EQ(end.error->kind(), NearbyError::Kind::ukey2) << row;
    }
}

// Bad input on live links: each row gets its outcome and one end report, and
// nothing is left in (or outside) Downloads.
TEST(NearbyReceiver, BadInputEndsTheConnectionCleanly) {
    struct Row {
        std::string scenario;
        RecordingApp::Answer answer;
        std::string error;  // "" when the connection ends without one
        nlohmann::json responses;
        bool advanceClock = false;
    };
    using A = RecordingApp::Answer;
    // Rows with the answer none leave the offer waiting, so whatever ends the connection there is
    // the sender's input, or the clock in the last row, and not a decision of the user.
    const std::vector<Row> rows{
        {"chunk-before-consent", A::none, "Payload 1001 arrived before the transfer was accepted",
         nlohmann::json::array()},
        {"id0-bytes", A::none, "sharing Frame", nlohmann::json::array()},
        {"replay", A::none, "Wrong sequence number. Expected 2, got 1", nlohmann::json::array()},
        {"reserialized", A::none, "hmac!=signature", nlohmann::json::array()},
        {"bad-padding", A::none, "Message body does not decrypt", nlohmann::json::array()},
        {"too-large", A::none, "Payload too large (5242881 bytes)", nlohmann::json::array()},
        {"chunk-past-size", A::accept, "Transferred file size exceeds previously specified value",
         nlohmann::json::array({"ACCEPT"})},
        {"chunk-short", A::accept, "File ended short of its size (5 of 10 bytes)",
         nlohmann::json::array({"ACCEPT"})},
        {"duplicate-id", A::accept, "", nlohmann::json::array({"UNSUPPORTED_ATTACHMENT_TYPE"})},
        {"bandwidth-upgrade", A::accept, "", nlohmann::json::array({"ACCEPT"})},
        {"link=file:///etc/passwd", A::accept, "", nlohmann::json::array({"ACCEPT"})},
        {"no-answer", A::none, "", nlohmann::json::array({"TIMED_OUT"}), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scenario);
        // Each row gets its own receiver and folder, so the checks of what is on disk cannot pick
        // up files from an earlier row.
        ReceiverHarness h;
        h.app->answer = row.answer;
        std::thread clockMover;
        if (row.advanceClock) {
            // The clock has to move from another thread, because send below does not return until
            // the connection has ended.
            clockMover = std::thread([&h] {
                // The clock may move only once the offer waits; time advanced earlier would not
                // count towards its timeout.
                h.app->offers.waitForCount(1);
                h.clock->advance(std::chrono::seconds{59});
                // Real time, which gives a timeout that fires too early the chance to show before
                // the ends are counted. The following second brings the total to 60.
                std::this_thread::sleep_for(std::chrono::milliseconds{100});
                EXPECT_EQ(h.app->ends.items().size(), 0u) << "still waiting at 59 s";
                h.clock->advance(std::chrono::seconds{1});
            });
        }
        const auto result = send(h, row.scenario);
        // The thread uses the harness, so it must have ended before the harness is destroyed at
        // the end of this row.
        if (clockMover.joinable())
            clockMover.join();
        EXPECT_EQ(result["responses"], row.responses);
        const EndReport end = onlyEnd(h);
        if (row.error.empty()) {
            EXPECT_FALSE(end.error) << end.error->what();
        } else {
            ASSERT_TRUE(end.error);
            // The full text is compared, because several rows end in a failure of the same general
            // sort and only the text tells which check stopped them.
            EXPECT_EQ(end.error->detail(), row.error);
        }
        if (row.scenario == "bandwidth-upgrade") {
            EXPECT_EQ(h.savedNames(), std::vector<std::string>{"upgrade.bin"});
            EXPECT_EQ(result["keepalives"], 1) << "a keep-alive is answered";
        } else {
            EXPECT_TRUE(h.savedNames().empty());
        }
        // Nothing but the Downloads folder may exist in the parent folder, so a file written
        // outside it is caught as well.
        EXPECT_EQ(h.entriesBesideDownloads(), std::vector<std::string>{"Downloads"});
        EXPECT_TRUE(h.partFiles().empty());
        // The file link in the rows above is accepted by the user and still must not be opened.
        EXPECT_TRUE(h.openedLinks.items().empty());
    }
}

// One-byte chunks in frames made long by fields the receiver never uses: a
// first body field, which the last one overrides, is read as the parser
// reads it and the file is whole; a long name in the chunk's header is
// refused before anything of it waits for the disk.
TEST(NearbyReceiver, ChunksInFramesLongWithUnusedFields) {
    struct Row {
        std::string how;
        std::string error;  // "" when the file is saved
    };
    const std::vector<Row> rows{
        {"bodies", ""},
        {"name", "Payload header too large (5012 bytes)"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.how);
        ReceiverHarness h;
        // The scenario asks for 40 chunks, the field to make long and 5000 bytes of padding.
        const auto result = send(h, "padded-chunks:40:" + row.how + ":5000");
        // Both rows are accepted, since the offer itself is ordinary; the long header is refused
        // only when the chunks arrive.
        EXPECT_EQ(result["responses"], nlohmann::json::array({"ACCEPT"}));
        const EndReport end = onlyEnd(h);
        if (!row.error.empty()) {
            ASSERT_TRUE(end.error);
            EXPECT_EQ(end.error->detail(), row.error);
            // The file received before the refused one stays, and the refused one leaves nothing
            // under its name.
            EXPECT_EQ(h.savedNames(), std::vector<std::string>{"first.bin"});
            continue;
        }
        EXPECT_FALSE(end.error) << end.error->what();
        std::ifstream in(h.downloads() / "padded.bin", std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(in), {}};
        std::string expected;
        // Chunk i carries the single byte i % 251, so the 40 chunks give the values 0 to 39 in
        // order. A padding byte kept by mistake or a lost chunk would change the string.
        for (int i = 0; i < 40; ++i)
            expected += static_cast<char>(i % 251);
        EXPECT_EQ(bytes, expected);
    }
}

TEST(NearbyReceiver, KeepsConcurrentOffersApartByConnectionId) {
    ReceiverHarness h;
    h.app->answer = RecordingApp::Answer::none;
    nlohmann::json first;
    nlohmann::json second;
    // Each sender blocks until its offer is answered, so two offers can wait together only with a
    // thread for each.
    std::thread a([&] { first = send(h, "no-answer"); });
    std::thread b([&] { second = send(h, "no-answer"); });
    ASSERT_TRUE(h.app->offers.waitForCount(2));
    const auto offers = h.app->offers.items();
    ASSERT_NE(offers[0].id, offers[1].id);
    EXPECT_EQ(h.manager->activeConnectionCount(), 2u);

    // The offers are in order of arrival, so the first may belong to either thread. Both are
    // declined in the end, which makes the expected responses the same whichever it is.
    h.manager->submitUserConsent(offers[0].id, false);
    ASSERT_TRUE(h.app->ends.waitForCount(1));
    EXPECT_EQ(h.app->ends.items().front().id, offers[0].id);
    EXPECT_EQ(h.manager->activeConnectionCount(), 1u) << "the other offer still waits";
    // If this late acceptance reached the other connection or revived the first, one of the
    // senders would report ACCEPT instead of REJECT.
    h.manager->submitUserConsent(offers[0].id, true);  // answered already: no effect
    h.manager->submitUserConsent(offers[1].id, false);
    a.join();
    b.join();
    EXPECT_EQ(first["responses"], nlohmann::json::array({"REJECT"}));
    EXPECT_EQ(second["responses"], nlohmann::json::array({"REJECT"}));
    ASSERT_TRUE(h.app->ends.waitForCount(2));
    EXPECT_TRUE(h.savedNames().empty());
}

// Raw bytes before any protobuf: the length prefix and the stream's end.
TEST(NearbyReceiver, FramingErrorsEndTheConnectionOnce) {
    struct Row {
        Bytes bytes;
        std::string error;  // "" for an end without error
    };
    // The first four bytes are a length, most significant first: 00 50 00 00 is 5,242,880 and 00
    // 00 10 00 is 4096, both too large this early. A length of 0 is a valid empty frame, which
    // then lacks the endpoint info. The fifth row announces five bytes and sends one.
    const std::vector<Row> rows{
        // Before the key agreement, frames are a few hundred bytes.
        {{0x00, 0x50, 0x00, 0x00}, "Frame too large before the key agreement"},
        {{0x01, 0x00, 0x00, 0x00}, "Frame too large before the key agreement"},
        {{0x00, 0x00, 0x10, 0x00}, "Frame too large before the key agreement"},
        {{0x00, 0x00, 0x00, 0x00}, "connectionRequest.endpointInfo"},
        {{0x00, 0x00, 0x00, 0x05, 0xFF}, ""},  // the peer leaves mid-frame
        // Gone before a byte: closed unread, as a rule before it even becomes
        // a connection (no report then).
        {{}, ""},
    };
    ReceiverHarness h;
    for (const Row& row : rows) {
        h.app->ends.clear();
        {
            // The scope closes the socket before the end report is examined.
            asio::io_context io;
            asio::ip::tcp::socket socket(io);
            socket.connect({asio::ip::make_address("127.0.0.1"), *h.manager->port()});
            if (!row.bytes.empty())
                asio::write(socket, asio::buffer(row.bytes));
            // Closes only the sending direction: the receiver sees the end of the stream, while
            // this side can still read.
            socket.shutdown(asio::ip::tcp::socket::shutdown_send);
            // The receiver closes its side too.
            std::array<char, 64> sink{};
            asio::error_code error;
            // Reads and discards until an error, which is the end of the stream once the receiver
            // closes. A receiver that kept the connection open would hold the test here.
            while (!error)
                socket.read_some(asio::buffer(sink), error);
        }
        // No report is certain to come in this case, so onlyEnd cannot be used. The number of
        // active connections is polled instead, for at most ten seconds.
        if (row.bytes.empty()) {
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds{10};
            while (h.manager->activeConnectionCount() != 0 &&
                   std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds{10});
            EXPECT_EQ(h.manager->activeConnectionCount(), 0u) << "the receiver keeps nothing of it";
            std::this_thread::sleep_for(std::chrono::milliseconds{50});
            const auto ends = h.app->ends.items();
            EXPECT_LE(ends.size(), 1u);
            for (const auto& end : ends)
                EXPECT_FALSE(end.error) << end.error->what();
            continue;
        }
        const EndReport end = onlyEnd(h);
        if (row.error.empty()) {
            EXPECT_FALSE(end.error) << end.error->what();
        } else {
            ASSERT_TRUE(end.error) << row.error;
            EXPECT_EQ(end.error->detail(), row.error);
        }
    }
    EXPECT_EQ(h.manager->activeConnectionCount(), 0u);
}

TEST(NearbyReceiver, BecomingInvisibleWithdrawsAndDeclinesWaitingOffers) {
    ReceiverHarness h;
    h.app->answer = RecordingApp::Answer::none;
    // Checked first and fatally, because the lines below read through the optional.
    ASSERT_TRUE(h.advertiser->current());
    EXPECT_EQ(h.advertiser->current()->name, h.manager->currentServiceName());
    EXPECT_EQ(h.advertiser->current()->type, "_FC9F5ED42C8A._tcp");
    EXPECT_EQ(h.advertiser->current()->port, *h.manager->port());

    // Hides only once the offer waits, however slow the sender; a sender
    // that fails still lets the thread end before the test reports it.
    std::atomic<bool> offered = false;
    std::thread hide([&h, &offered] {
        offered = h.app->offers.waitForCount(1, std::chrono::minutes{2});
        h.manager->becomeInvisible();
    });
    nlohmann::json result;
    // Destroying a thread that has not been joined ends the whole process, so the join also has to
    // happen when the sender throws.
    try {
        result = send(h, "no-answer");
    } catch (...) {
        hide.join();
        throw;
    }
    hide.join();
    ASSERT_TRUE(offered) << "the offer never reached the application";
    EXPECT_EQ(result["responses"], nlohmann::json::array({"REJECT"}));
    EXPECT_FALSE(onlyEnd(h).error);
    // Becoming invisible takes back both the advertisement and the listening port, so no new
    // sender can find the receiver or connect to it.
    EXPECT_FALSE(h.advertiser->current());
    EXPECT_FALSE(h.manager->port());
    // A late answer for a finished transfer finds nothing to act on.
    h.manager->submitUserConsent(h.app->offers.items().front().id, true);
    EXPECT_TRUE(h.savedNames().empty());
}

}  // namespace
}  // namespace quorveline::nearby
