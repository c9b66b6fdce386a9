// Files in both directions between the server (with a real coordinator and
// receive folder) and a device written in Python, over TLS on loopback.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>

#include "QuorvelineCore/common/disk_threads.h"
#include "QuorvelineCore/crypto/sha256_stream.h"
#include "QuorvelineCore/transfer/transfer_constants.h"
#include "QuorvelineCore/transfer/transfer_text.h"
#include "fakes/hanging_sync.h"
#include "fakes/python_peer.h"
#include "fakes/scratch_dir.h"
#include "fakes/server_harness.h"
#include "support/hex.h"
#include "support/process_memory.h"
#include "support/subprocess.h"

namespace quorveline {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using json::Json;
using testing::eventually;
using testing::PythonPeer;
using testing::ScratchDir;
using testing::ServerHarness;

// Signed 64-bit on purpose: sizes such as 200 * MiB are subtracted from offsets and compared with
// JSON integers throughout, and no operand turns unsigned on the way.
constexpr std::int64_t MiB = 1024 * 1024;

// Writes `size` bytes of a pseudo-random stream; answers their SHA-256 (hex).
std::string writeFile(const fs::path& path, std::int64_t size, std::uint64_t seed = 1) {
    std::ofstream out(path, std::ios::binary);
    crypto::Sha256Stream hash;
    Bytes block(MiB);
    // The xorshift steps below map zero to zero, so the state must start nonzero; the added 1 sees
    // to that for a seed of 0. The multiplication may wrap, which is defined for unsigned values.
    // Equal seeds give equal streams, so tests use different seeds for files whose contents must
    // be told apart.
    std::uint64_t state = seed * 0x9E3779B97F4A7C15ull + 1;
    // A size of 0 never enters the loop: the file is still created, empty, and the answer is the
    // digest of no bytes. For 20 MiB + 7 there are twenty whole blocks and then a last write of 7
    // bytes.
    for (std::int64_t left = size; left > 0;) {
        // The whole block is refilled each turn, even when less of it is written. The block's size
        // is a multiple of 8, so the eight-byte copy never runs past its end.
        for (std::size_t i = 0; i < block.size(); i += 8) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            std::memcpy(block.data() + i, &state, 8);
        }
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(left, MiB));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        // The same n bytes go to the file and to the hash, so the digest covers exactly what was
        // written and not the unused tail of the last block.
        hash.update(std::span<const std::uint8_t>(block.data(), n));
        left -= static_cast<std::int64_t>(n);
    }
    return quorveline::testing::hexOf(hash.digest());
}

// Hashes a file in blocks of 1 MiB, for comparison with what writeFile answered. A path that
// cannot be opened never enters the loop and gives the digest of no bytes, the same as an empty
// file, so a test of an empty file must also check that the file is there.
std::string sha256Of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    crypto::Sha256Stream hash;
    Bytes block(MiB);
    while (in) {
        in.read(reinterpret_cast<char*>(block.data()), static_cast<std::streamsize>(block.size()));
        // The last read usually comes up short and sets the stream's fail bit, but its bytes still
        // count: gcount() tells how many. For a file of exactly 1 MiB a second turn reads nothing
        // and adds an empty span.
        hash.update(
            std::span<const std::uint8_t>(block.data(), static_cast<std::size_t>(in.gcount())));
    }
    return quorveline::testing::hexOf(hash.digest());
}

// Text that does not decode becomes empty bytes, which match no digest, so a malformed value shows
// up as a failed comparison in the caller.
Bytes fromBase64Url(const std::string& text) {
    return DeviceIdentifier::base64URLDecode(text).value_or(Bytes{});
}

std::string contentOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One device as the Python peer plays it.
struct Phone {
    // Declared before the fields that the constructor fills in from it, because its first call
    // already needs the peer running.
    PythonPeer peer;
    std::string deviceId;
    Bytes fingerprint;
    std::uint16_t port = 0;

    // Asks the peer who it is and keeps the answer. The fingerprint still has to be given to the
    // harness's trust() before openControl() can be expected to get its hello_ack; the constructor
    // does not do that.
    explicit Phone(std::uint16_t serverPort) : port(serverPort) {
        const Json identity = peer.call({{"op", "identity"}});
        deviceId = identity["device_id"];
        fingerprint = quorveline::testing::bytesFromHex(identity["fingerprint_hex"]);
    }
    Json call(Json command) { return peer.call(command); }
    // The timeout holds for each recv, not for the whole loop, so skipped frames of type 3
    // lengthen the wait. An answer without a frame type, such as the one that reports the end of
    // the stream, reads as 0 and is handed to the caller.
    Json recvControl(const std::string& link, int timeout = 10) {
        for (;;) {
            Json answer = call({{"op", "recv"}, {"id", link}, {"timeout", timeout}});
            if (answer.value("frame_type", 0) != 3)
                return answer;
        }
    }
    // An ASSERT in here leaves only this function; a caller that cannot go on without the link has
    // to look at HasFatalFailure() itself. The hello_ack must be the first thing received, so the
    // link name has to be a fresh one.
    void openControl(const std::string& link) {
        ASSERT_EQ(call({{"op", "connect"}, {"id", link}, {"port", port}}).value("ok", false), true);
        call({{"op", "hello"}, {"id", link}});
        ASSERT_EQ(recvControl(link)["message"]["type"], "session.hello_ack");
    }
    // Answers the envelope id.
    std::string send(const std::string& link, const std::string& type, Json payload) {
        // The server's answer carries this id in its "re" field, which is how the tests tie a
        // transfer.response to the offer it belongs to.
        return call({{"op", "send"}, {"id", link}, {"type", type}, {"payload", payload}})["id"];
    }
    // Every message sent before this one on the link has been handled.
    void sync(const std::string& link) {
        // The server answers a type it does not know with an error naming that type and keeps the
        // link. Messages of one link are handled in order, so the answer proves that the earlier
        // ones were read. It must be the next message on the link: any other answer still unread
        // would be taken for it and fail the check.
        send(link, "x.sincronia", Json::object());
        const Json answer = recvControl(link);
        ASSERT_EQ(answer["message"]["payload"]["message"], "tipo desconhecido: x.sincronia");
    }
    // The offer's total is summed from the list, so the two agree by construction: sizes 0, 20 MiB
    // + 7 and 1000 give 20 MiB + 1007. The order of the list sets the file indexes used later in
    // chunks, resume maps and part file names.
    std::string offer(const std::string& link, const std::string& transferId,
                      const std::vector<std::pair<std::string, std::int64_t>>& files) {
        Json list = Json::array();
        std::int64_t total = 0;
        for (const auto& [name, size] : files) {
            list.push_back({{"name", name}, {"size", size}});
            total += size;
        }
        return send(link, "transfer.offer",
                    {{"transferId", transferId}, {"files", list}, {"totalBytes", total}});
    }
    // Files are matched to the offer by position, not by name: a test may upload a.bin as the
    // offered dados.bin. The call returns once the peer has finished its part, which does not mean
    // that the server has written everything; tests wait for an event for that.
    Json upload(const std::string& link, const std::string& token, const std::string& transferId,
                const std::vector<fs::path>& files, Json extra = Json::object()) {
        Json command{{"op", "upload"},
                     {"id", link},
                     {"port", port},
                     {"token", token},
                     {"transfer_id", transferId}};
        Json paths = Json::array();
        for (const auto& file : files)
            paths.push_back(file.string());
        command["files"] = paths;
        // The extras are merged last, so they can add options such as "stop_after" or "resume" and
        // would also replace any of the keys set above.
        for (auto& [key, value] : extra.items())
            command[key] = value;
        return call(command);
    }
};

// Runs a server on a real port with one trusted Python phone. The members' initialisers run before
// SetUp(), so a derived fixture can change syncFile or stopDiskWait first and then call this
// SetUp(), which hands them to the server.
struct FileTransferTest : ::testing::Test {
    void SetUp() override {
        fs::create_directories(receiveFolder);
        fs::create_directories(sources);
        auto config = ServerHarness::defaultConfig();
        // Expiry is judged by the coordinator's manual clock but noticed only by a sweep, which
        // runs in real time. A short interval lets a test that advances the clock see the result
        // within milliseconds.
        config.transferSweepInterval = 20ms;
        // The Python phone answers pings only between its operations: a long
        // upload keeps it off its other links, on a loaded machine for longer
        // than the usual timeout. The heartbeat is not under test here.
        config.channelHeartbeat = {5s, 10min};
        config.stopDiskWait = stopDiskWait;
        harness = std::make_unique<ServerHarness>(
            config, nullptr, makeTransfers(receiveFolder, coordinatorClock, syncFile));
        harness->server->start(std::nullopt, std::nullopt, std::nullopt);
        // The port is known only once the server listens, and the next line dereferences it;
        // without this wait it could still be empty.
        ASSERT_TRUE(harness->waitForEvents<server_event::Listening>(1));
        phone = std::make_unique<Phone>(*harness->server->port());
        harness->trust(phone->fingerprint, "Telefone de teste");
    }

    // The bound only guards against a hang: a Python phone sending 400000
    // one-byte chunks took over a minute on a loaded two-core machine.
    template <typename T>
    bool waitFor(std::size_t count, std::chrono::seconds limit = 240s) {
        return harness->events.waitFor(
            [count](const std::vector<ControlServerEvent>& items) {
                std::size_t n = 0;
                for (const auto& e : items)
                    n += std::holds_alternative<T>(e) ? 1 : 0;
                return n >= count;
            },
            limit);
    }

    // Offers the files from the phone, has the user accept, and answers the
    // acceptance.
    Json offerAndAccept(const std::string& transferId,
                        const std::vector<std::pair<std::string, std::int64_t>>& files,
                        std::size_t offersSoFar = 0, const std::string& link = "c") {
        // offersSoFar is how many offers the server has already reported. With 1 the wait below is
        // for the second one; with too small a number an older offer would satisfy it and the
        // user's answer could run ahead of the new offer.
        const std::string envelopeId = phone->offer(link, transferId, files);
        EXPECT_TRUE(waitFor<server_event::IncomingTransfer>(offersSoFar + 1));
        harness->server->respondToTransfer(transferId, true);
        Json response = phone->recvControl(link);
        // These are EXPECTs because ASSERT needs a function returning void. After a mismatch the
        // payload is still returned, and the caller goes on with whatever it holds.
        EXPECT_EQ(response["message"]["type"], "transfer.response") << response.dump();
        EXPECT_EQ(response["message"]["re"], envelopeId);
        EXPECT_EQ(response["message"]["payload"]["accept"], true);
        return response["message"]["payload"];
    }

    // Reasons come in the order in which they were reported, so back() is the latest attempt's.
    // Several tests check the size too, since each end of a transfer must be told once and no
    // more.
    std::vector<std::string> failuresOf(const std::string& transferId) {
        std::vector<std::string> reasons;
        for (const auto& failed : harness->eventsOf<server_event::TransferFailed>()) {
            if (failed.transferId == transferId)
                reasons.push_back(failed.reason);
        }
        return reasons;
    }

    // Waits until the part files hold every byte the phone says it sent, then
    // drops both of the phone's links, as a lost connection would.
    void cutOnceTheBytesLand(const std::string& transferId,
                             const std::vector<std::pair<std::string, std::int64_t>>& offered,
                             std::int64_t sent) {
        // Part files live in a folder per device and are named by transfer id, file index and
        // offered name, for example id-3-lado-3.bin.part. The test follows the same rule to find
        // them.
        const auto device = receiveFolder / ".quorveline" / phone->deviceId;
        ASSERT_TRUE(eventually(
            [&] {
                std::int64_t held = 0;
                for (std::size_t i = 0; i < offered.size(); ++i) {
                    std::error_code ec;
                    const auto size = fs::file_size(device / (transferId + "-" + std::to_string(i) +
                                                              "-" + offered[i].first + ".part"),
                                                    ec);
                    // A part that does not exist yet counts as 0, so the sum can be taken while
                    // files are still being created.
                    held += ec ? 0 : static_cast<std::int64_t>(size);
                }
                // Cutting earlier would lose bytes still in flight, and the counts offered on
                // resume would then fall short of what the phone says it sent. This works only
                // while every file is still a part: one already moved to its final name would drop
                // out of the sum.
                return held == sent;
            },
            30s));
        // The link names are fixed, so a caller has to have used "b" for its bulk link and "c" for
        // its control link.
        phone->call({{"op", "close"}, {"id", "b"}});
        phone->call({{"op", "close"}, {"id", "c"}});
        // Waits for the first failure of the whole test, so there must have been none before.
        // Returning only after it matters to the next offer: it then meets a transfer that has
        // ended and is not taken for a duplicate. Callers check HasFatalFailure(), as an ASSERT
        // here does not stop them.
        ASSERT_TRUE(waitFor<server_event::TransferFailed>(1));
    }

    // An ordinary upload of 64 KiB from the phone lands whole.
    void expectNextUploadLands(std::size_t finishedSoFar, std::size_t offersSoFar) {
        const auto next = sources / "depois.bin";
        const auto nextHash = writeFile(next, 64 * 1024, 40);
        const std::string id = newLowercaseUuid();
        const Json response = offerAndAccept(id, {{"depois.bin", 64 * 1024}}, offersSoFar);
        phone->upload("depois", response["bulkToken"], id, {next});
        ASSERT_TRUE(waitFor<server_event::TransferFinished>(finishedSoFar + 1));
        EXPECT_EQ(sha256Of(receiveFolder / "depois.bin"), nextHash);
    }

    // Must stay ahead of the two paths, which are built from it in their initialisers.
    ScratchDir scratch;
    // Two levels deep so that a name climbing out by one or two folders still lands inside the
    // scratch folder, where a test can find it, and not somewhere on the machine.
    fs::path receiveFolder = scratch.path() / "recebidos" / "aqui";
    fs::path sources = scratch.path() / "origem";
    // Stands still until a test advances it, so no transfer expires merely because the machine is
    // slow.
    std::shared_ptr<ManualClock> coordinatorClock = std::make_shared<ManualClock>();
    FileReceiver::SyncFile syncFile = FileReceiver::syncToDisk;
    std::chrono::milliseconds stopDiskWait = ControlServer::Config{}.stopDiskWait;
    std::unique_ptr<ServerHarness> harness;
    std::unique_ptr<Phone> phone;
};

// The receive folder's disk hangs at its first sync; the server's stop does
// not wait for it.
struct HungDiskTransferTest : FileTransferTest {
    void SetUp() override {
        // Has to be set before the base SetUp(), which passes the function on when it builds the
        // coordinator; a later change would not reach it.
        syncFile = disk.function();
        // With no waiting time allowed, a stop() that still takes long must be waiting for the
        // disk in some other way, and that is what the tests look for.
        stopDiskWait = 0ms;
        FileTransferTest::SetUp();
    }
    testing::HangingSync disk;
};

// A phone sends many small files and the sync of its first one hangs: a
// second phone's hello is answered meanwhile, and a transfer of its own lands;
// nothing of the first phone's shows until its disk is back, and then every
// file lands whole.
TEST_F(HungDiskTransferTest, ASyncThatHangsHoldsUpOnlyItsOwnTransfer) {
    // Only bounds a failing run. Nothing is measured against it, so it can be generous for slow
    // machines.
    constexpr std::chrono::seconds hangGuard{120};
    const int count = 100;
    std::vector<fs::path> files;
    std::vector<std::string> hashes;
    std::vector<std::pair<std::string, std::int64_t>> offered;
    for (int i = 0; i < count; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        files.push_back(sources / name);
        hashes.push_back(writeFile(files.back(), 1024, static_cast<std::uint64_t>(i) + 1));
        offered.emplace_back(name, 1024);
    }
    phone->openControl("c");
    const std::string id = newLowercaseUuid();
    const Json accepted = offerAndAccept(id, offered);
    Json sent;
    // The upload runs on its own thread because the call may not return until the disk is
    // released. The main thread leaves `phone` alone and does not read `sent` before the join, so
    // neither needs a lock.
    std::thread upload([&] { sent = phone->upload("b", accepted["bulkToken"], id, files); });
    ASSERT_TRUE(disk.waitUntilHanging(hangGuard)) << "the first file was never synced";

    Phone other(*harness->server->port());
    harness->trust(other.fingerprint, "Outro telefone");
    const auto helloAt = std::chrono::steady_clock::now();
    other.openControl("c");
    const std::chrono::duration<double> hello = std::chrono::steady_clock::now() - helloAt;
    // An answered hello alone proves little: the hang might have ended in the meantime. That the
    // sync is still hanging after the answer shows that the hello did not wait for it.
    EXPECT_TRUE(disk.hanging()) << "the hello waited for the first phone's disk";
    const auto note = sources / "nota.txt";
    const auto noteHash = writeFile(note, 3000, 99);
    const std::string otherId = newLowercaseUuid();
    const std::string envelopeId = other.offer("c", otherId, {{"nota.txt", 3000}});
    // The second offer counted from the start; the first was the hanging phone's.
    ASSERT_TRUE(waitFor<server_event::IncomingTransfer>(2));
    harness->server->respondToTransfer(otherId, true);
    const Json response = other.recvControl("c");
    ASSERT_EQ(response["message"]["re"], envelopeId) << response.dump();
    other.upload("b", response["message"]["payload"]["bulkToken"], otherId, {note});
    ASSERT_TRUE(waitFor<server_event::TransferFinished>(1));
    EXPECT_TRUE(disk.hanging()) << "the second phone's transfer waited for the first's disk";
    // The first finished transfer has to be the one that started last, which shows that the
    // transfers do not queue behind one another.
    EXPECT_EQ(harness->eventsOf<server_event::TransferFinished>().front().transferId, otherId);
    EXPECT_EQ(sha256Of(receiveFolder / "nota.txt"), noteHash);
    // A file gets its final name only after its sync. The first file's bytes may well be in its
    // part file by now, but its sync has not returned, so the name must not exist.
    EXPECT_FALSE(fs::exists(receiveFolder / "f0.bin")) << "a file showed before its sync";
    std::cout << "second phone beside a hung sync: hello answered after " << hello.count()
              << " s\n";

    disk.release();
    // Joined before `sent` is read. The default of true in the next check makes an answer without
    // the key fail as well.
    upload.join();
    EXPECT_EQ(sent.value("stopped", true), false) << sent.dump();
    ASSERT_TRUE(waitFor<server_event::TransferFinished>(2));
    for (int i = 0; i < count; ++i)
        EXPECT_EQ(sha256Of(receiveFolder / offered[i].first), hashes[i]) << offered[i].first;
    EXPECT_TRUE(failuresOf(id).empty());
}

// The ways a transfer ends without waiting for its chunks.
enum class End { secondBulkLink, controlLinkEnds, serverStops };

struct HungDiskEndTest : HungDiskTransferTest, ::testing::WithParamInterface<End> {};

// A transfer's disk job hangs at a sync and the transfer ends: a second bulk
// link presents its token, the phone's control link ends before the bulk link
// came, or the server stops. None of them waits for the disk: the second link
// is refused, a second phone's hello is answered, stop() returns. Once the
// disk is back the failure is told once, and the file whose bytes never all
// came shows under no final name.
TEST_P(HungDiskEndTest, AnEndThatMeetsAHungSyncWaitsForNoDisk) {
    constexpr std::chrono::seconds hangGuard{120};
    const auto empty = sources / "f0.txt";
    const auto file = sources / "f1.bin";
    writeFile(empty, 0);
    writeFile(file, 1024, 7);
    phone->openControl("c");
    const std::string id = newLowercaseUuid();
    // The empty f0.txt can be finished without any bulk link, so its sync can be made to hang
    // before a chunk is sent. f1.bin stays unfinished in every case and is the file that must
    // never show.
    const Json accepted = offerAndAccept(id, {{"f0.txt", 0}, {"f1.bin", 1024}});
    const std::string token = accepted["bulkToken"];
    // The empty first file is finished, and synced, as its end arrives.
    phone->send("c", "transfer.complete",
                {{"transferId", id},
                 {"fileIndex", 0},
                 {"sha256", TransferText::encode(crypto::Sha256Stream().digest())}});
    ASSERT_TRUE(disk.waitUntilHanging(hangGuard)) << "the first file was never synced";

    switch (GetParam()) {
        case End::serverStops: {
            // Run aside so that a stop() that does wait for the disk ends in a failed expectation
            // after the guard's time, not in a test that never returns.
            auto stopped = std::async(std::launch::async, [&] { harness->server->stop(); });
            EXPECT_EQ(stopped.wait_for(hangGuard), std::future_status::ready)
                << "stop() waited for the hung disk";
            EXPECT_TRUE(disk.hanging());
            // Released before waiting on the future: had stop() been waiting for the disk, this is
            // what lets it finish so that the test can end.
            disk.release();
            stopped.wait();
            // The server is gone, so the checks below, which need a new phone to connect and a
            // failure event to arrive, do not apply to this case.
            return;
        }
        case End::secondBulkLink: {
            // Without "complete" the phone sends the bytes but no transfer.complete, so f1.bin
            // cannot be finished, and the first link is still the transfer's bulk link when the
            // second one shows the same token.
            const Json extra{{"complete", false}};
            const Json first = phone->upload("b", token, id, {empty, file}, extra);
            ASSERT_FALSE(first.contains("refused")) << first.dump();
            const Json second = phone->upload("b2", token, id, {empty, file}, extra);
            EXPECT_EQ(second["refused"]["message"]["payload"]["message"],
                      "token de canal bulk inválido")
                << second.dump();
            break;
        }
        case End::controlLinkEnds:
            phone->call({{"op", "close"}, {"id", "c"}});
            break;
    }
    // A fresh phone's hello needs the server to be responsive. Answered while the sync still
    // hangs, it shows that ending the transfer did not block the server on the disk.
    Phone other(*harness->server->port());
    harness->trust(other.fingerprint, "Outro telefone");
    other.openControl("c");
    EXPECT_TRUE(disk.hanging()) << "the end waited for the disk";

    disk.release();
    ASSERT_TRUE(waitFor<server_event::TransferFailed>(1)) << "the failure was never told";
    const auto failures = failuresOf(id);
    // ASSERT and not EXPECT, because front() below needs at least one element; exactly one is the
    // rule that a failure is told once.
    ASSERT_EQ(failures.size(), 1u);
    if (GetParam() == End::secondBulkLink) {
        EXPECT_EQ(failures.front(), "segundo canal de bytes para a mesma transferência");
    }
    EXPECT_FALSE(fs::exists(receiveFolder / "f1.bin")) << "an unfinished file showed";
}

INSTANTIATE_TEST_SUITE_P(Ends, HungDiskEndTest,
                         ::testing::Values(End::secondBulkLink, End::controlLinkEnds,
                                           End::serverStops),
                         [](const ::testing::TestParamInfo<End>& info) {
                             // The text becomes part of the test's name, where GoogleTest takes
                             // only letters, digits and underscores. The empty return after the
                             // switch covers the path that the cases do not reach.
                             switch (info.param) {
                                 case End::secondBulkLink:
                                     return "ASecondBulkLinkWithTheTokenInUse";
                                 case End::controlLinkEnds:
                                     return "TheControlLinkEndsBeforeTheBulkLinkCame";
                                 case End::serverStops:
                                     return "TheServerStops";
                             }
                             return "";
                         });

TEST_F(FileTransferTest, ThePhoneSendsThreeFilesThatLandWhole) {
    // Takes the name beforehand, so the incoming notas.txt has to step aside as "notas (2).txt"
    // and leave this content alone. The temporary stream closes at the end of the statement, so
    // the text is on disk before the transfer.
    std::ofstream(receiveFolder / "notas.txt") << "antigo";
    const auto empty = sources / "vazio.bin";
    const auto big = sources / "grande.bin";
    const auto notes = sources / "notas.txt";
    const auto emptyHash = writeFile(empty, 0);
    // Seven bytes past a round size, so the last chunk is a short one and a mistake in the final
    // offset or length changes the hash.
    const auto bigHash = writeFile(big, 20 * MiB + 7, 2);
    const auto notesHash = writeFile(notes, 1000, 3);

    phone->openControl("c");
    const std::string id = newLowercaseUuid();
    const Json response =
        offerAndAccept(id, {{"vazio.bin", 0}, {"grande.bin", 20 * MiB + 7}, {"notas.txt", 1000}});
    const auto incoming = harness->eventsOf<server_event::IncomingTransfer>().at(0).offer;
    EXPECT_EQ(incoming.fromDeviceId, phone->deviceId);
    ASSERT_EQ(incoming.files.size(), 3u);
    EXPECT_EQ(incoming.files[1].originalName, "grande.bin");

    const Json sent = phone->upload("b", response["bulkToken"], id, {empty, big, notes});
    // The default is true, so an answer that lacks the key, such as one reporting a refusal, fails
    // here too.
    ASSERT_EQ(sent.value("stopped", true), false) << sent.dump();
    ASSERT_TRUE(waitFor<server_event::TransferFinished>(1));

    EXPECT_EQ(sha256Of(receiveFolder / "vazio.bin"), emptyHash);
    // Needed beside the hash: a missing file hashes like an empty one in sha256Of(), while
    // file_size() throws if there is no file.
    EXPECT_EQ(fs::file_size(receiveFolder / "vazio.bin"), 0u);
    EXPECT_EQ(sha256Of(receiveFolder / "grande.bin"), bigHash);
    EXPECT_EQ(sha256Of(receiveFolder / "notas (2).txt"), notesHash);
    EXPECT_EQ(contentOf(receiveFolder / "notas.txt"), "antigo");
    const auto received = harness->eventsOf<server_event::FileReceived>();
    ASSERT_EQ(received.size(), 3u);
    // Files are reported in the order they were completed, so index 2 is the third file, and its
    // path has to be the name actually used and not the one offered.
    EXPECT_EQ(received[2].url, receiveFolder / "notas (2).txt");
    EXPECT_TRUE(failuresOf(id).empty());
}

TEST_F(FileTransferTest, TheComputerSendsTwoFilesThePhoneChecks) {
    const auto a = sources / "a.txt";
    const auto b = sources / "b.bin";
    const auto aHash = writeFile(a, 3000, 4);
    const auto bHash = writeFile(b, MiB + 5, 5);
    phone->openControl("c");

    const std::string id = harness->server->sendFiles(phone->deviceId, {a, b});
    const Json offer = phone->recvControl("c");
    ASSERT_EQ(offer["message"]["type"], "transfer.offer") << offer.dump();
    const Json& payload = offer["message"]["payload"];
    EXPECT_EQ(payload["transferId"], id);
    // 3000 + 1048576 + 5 = 1051581 bytes, the sum over both files.
    EXPECT_EQ(payload["totalBytes"], 3000 + MiB + 5);
    ASSERT_EQ(payload["files"].size(), 2u);
    EXPECT_EQ(payload["files"][0]["name"], "a.txt");
    EXPECT_EQ(payload["files"][1]["size"], MiB + 5);
    // The offer carries no digest; it comes with each file's transfer.complete, which is what the
    // phone's "digest_ok" below is checked against.
    EXPECT_FALSE(payload["files"][0].contains("sha256"));
    ASSERT_TRUE(waitFor<server_event::OutgoingTransfer>(1));
    EXPECT_EQ(
        harness->eventsOf<server_event::OutgoingTransfer>()[0],
        (server_event::OutgoingTransfer{id, phone->deviceId, {"a.txt", "b.bin"}, 3000 + MiB + 5}));

    phone->send("c", "transfer.response",
                {{"transferId", id}, {"accept", true}, {"bulkToken", "token-do-telefone"}});
    // The acceptance and the bulk link travel on different connections, with no order between
    // them. This makes sure the server has read the token before the phone presents it.
    phone->sync("c");
    const auto inbox = scratch.path() / "telefone";
    fs::create_directories(inbox);
    const Json got = phone->call({{"op", "download"},
                                  {"id", "b"},
                                  {"port", phone->port},
                                  {"token", "token-do-telefone"},
                                  {"dir", inbox.string()}});
    ASSERT_EQ(got["files"].size(), 2u) << got.dump();
    // The server closes the link itself after the last file, so the phone sees a plain end of
    // stream.
    EXPECT_EQ(got["ended"], "eof");
    EXPECT_TRUE(got["errors"].empty()) << got.dump();
    EXPECT_EQ(got["files"][0]["digest_ok"], true);
    EXPECT_EQ(got["files"][1]["digest_ok"], true);
    EXPECT_EQ(got["files"][0]["sha256_hex"], aHash);
    EXPECT_EQ(got["files"][1]["sha256_hex"], bHash);
    ASSERT_TRUE(waitFor<server_event::TransferFinished>(1));
    EXPECT_EQ(harness->eventsOf<server_event::TransferFinished>()[0].transferId, id);

    // A device without a control link gets no offer: the id fails at once.
    const std::string nobody = harness->server->sendFiles("NINGUEM", {a});
    ASSERT_TRUE(waitFor<server_event::TransferFailed>(1));
    EXPECT_EQ(failuresOf(nobody), std::vector<std::string>{"o aparelho não está conectado"});
}

// Names of control characters escape to six bytes each: a thousand of them
// make an offer larger than a frame. The transfer fails with a reason of its
// own (the same files would fail again); the link stays.
TEST_F(FileTransferTest, AnOfferTooLargeForAFrameFailsAndThePhoneStaysConnected) {
    const auto many = sources / "muitos";
    fs::create_directories(many);
    std::vector<fs::path> files;
    // Each name holds 240 control characters, which is 1440 bytes once escaped, so a thousand
    // names come to more than 1.4 million bytes. With at most three digits in front, a name is at
    // most 243 bytes long, within the usual limit of 255 for a file name.
    for (int i = 0; i < 1000; ++i) {
        files.push_back(many / (std::to_string(i) + std::string(240, '\x01')));
        writeFile(files.back(), 1, 1);
    }
    phone->openControl("c");
    const std::string id = harness->server->sendFiles(phone->deviceId, files);
    ASSERT_TRUE(waitFor<server_event::TransferFailed>(1));
    EXPECT_EQ(failuresOf(id),
              std::vector<std::string>{std::string(ControlServer::offerTooLargeReason)});

    const auto small = sources / "um.txt";
    writeFile(small, 10, 2);
    const std::string next = harness->server->sendFiles(phone->deviceId, {small});
    // The next message the phone gets is the small offer. Had any part of the large one been sent,
    // it would have been read here first.
    const Json offer = phone->recvControl("c");
    ASSERT_EQ(offer["message"]["type"], "transfer.offer") << offer.dump().substr(0, 300);
    EXPECT_EQ(offer["message"]["payload"]["transferId"], next);
    EXPECT_TRUE(harness->eventsOf<server_event::SessionClosed>().empty());
}

TEST_F(FileTransferTest, ABulkLinkAheadOfTheAnswerWaitsForIt) {
    const auto file = sources / "cedo.bin";
    const auto hash = writeFile(file, MiB, 9);
    phone->openControl("c");
    const std::string id = harness->server->sendFiles(phone->deviceId, {file});
    ASSERT_EQ(phone->recvControl("c")["message"]["type"], "transfer.offer");
    const auto inbox = scratch.path() / "cedo";
    fs::create_directories(inbox);
    // The "answer_after" option makes the peer accept on link "c" only when its bulk link is
    // already under way. The server cannot know the token at that moment and must hold the link
    // because an offer to this device is still unanswered.
    const Json got = phone->call({{"op", "download"},
                                  {"id", "b"},
                                  {"port", phone->port},
                                  {"token", "token-adiantado"},
                                  {"dir", inbox.string()},
                                  {"answer_after", {{"id", "c"}, {"transfer_id", id}}}});
    ASSERT_EQ(got["files"].size(), 1u) << got.dump();
    EXPECT_EQ(got["files"][0]["sha256_hex"], hash);

    // With no offer of ours waiting for the device, an unknown token is
    // refused at once.
    const Json refused = phone->call({{"op", "download"},
                                      {"id", "d"},
                                      {"port", phone->port},
                                      {"token", "token-que-ninguem-deu"},
                                      {"dir", inbox.string()}});
    EXPECT_TRUE(refused.contains("refused")) << refused.dump();
}

TEST_F(FileTransferTest, ACancelWhileChunksFlowEndsTheBulkLinkWithAnError) {
    const auto file = sources / "grande.iso";
    // Far more than the connection buffers, so the server is still in the middle of sending when
    // the cancel comes.
    writeFile(file, 64 * MiB, 11);
    phone->openControl("c");
    const std::string id = harness->server->sendFiles(phone->deviceId, {file});
    ASSERT_EQ(phone->recvControl("c")["message"]["type"], "transfer.offer");
    phone->send("c", "transfer.response",
                {{"transferId", id}, {"accept", true}, {"bulkToken", "token-do-telefone"}});
    phone->sync("c");
    // The peer stops reading after 1 MiB and leaves the link open, so later chunks pile up until
    // the server cannot send any more.
    const Json partial = phone->call({{"op", "download"},
                                      {"id", "b"},
                                      {"port", phone->port},
                                      {"token", "token-do-telefone"},
                                      {"dir", scratch.path().string()},
                                      {"stop_after", MiB}});
    ASSERT_EQ(partial.value("stopped", false), true) << partial.dump();

    phone->send("c", "transfer.cancel", {{"transferId", id}, {"reason", "cancelled"}});
    // Once this is answered the cancel has been read, so what the drain below finds is the end of
    // a cancelled transfer.
    phone->sync("c");
    const Json rest = phone->call({{"op", "drain"}, {"id", "b"}});
    EXPECT_EQ(rest["ended"], "eof");
    // The phone had read about 1 MiB of the 64, so 63 MiB were left. Fewer than that shows that
    // the server stopped and did not send the file to its end.
    EXPECT_LT(rest["bulk_bytes"].get<std::int64_t>(), 63 * MiB);
    ASSERT_FALSE(rest["messages"].empty()) << rest.dump();
    const Json& last = rest["messages"].back();
    EXPECT_EQ(last["type"], "session.error");
    EXPECT_EQ(last["payload"]["code"], "internal");
    EXPECT_EQ(last["payload"]["message"],
              "esta transferência não existe mais no Mac; comece outra");
    EXPECT_EQ(last["payload"]["retryable"], true);
    // The reason reported is the word the phone sent in its cancel, and it is reported once.
    EXPECT_EQ(failuresOf(id), std::vector<std::string>{"cancelled"});
    EXPECT_TRUE(harness->eventsOf<server_event::TransferFinished>().empty());
}

TEST_F(FileTransferTest, AKilledLinkResumesFromTheLastSyncedByte) {
    const std::int64_t size = 200 * MiB;
    const auto file = sources / "filme.mp4";
    const auto fileHash = writeFile(file, size, 6);
    phone->openControl("c");
    const std::string id = newLowercaseUuid();
    Json response = offerAndAccept(id, {{"filme.mp4", size}});
    EXPECT_TRUE(response["resume"].empty());

    // 410 chunks of 256 KiB: not a multiple of the 4 MiB sync interval.
    const std::int64_t stopAfter = 410 * 262144;
    const Json first =
        phone->upload("b", response["bulkToken"], id, {file}, {{"stop_after", stopAfter}});
    ASSERT_EQ(first.value("stopped", false), true) << first.dump();
    const std::int64_t sent = first["sent"];
    const auto part = receiveFolder / ".quorveline" / phone->deviceId / (id + "-0-filme.mp4.part");
    ASSERT_TRUE(eventually(
        [&] {
            std::error_code ec;
            // A missing file makes file_size() answer its largest value, which becomes -1 here and
            // never equals the count sent, so the wait simply goes on.
            return static_cast<std::int64_t>(fs::file_size(part, ec)) == sent;
        },
        30s));
    phone->call({{"op", "close"}, {"id", "b"}});
    phone->call({{"op", "close"}, {"id", "c"}});
    ASSERT_TRUE(waitFor<server_event::TransferFailed>(1));

    phone->openControl("c2");
    // The same id is offered again on a new control link; that is what makes it a resume. The 1
    // says that one offer was already reported.
    response = offerAndAccept(id, {{"filme.mp4", size}}, 1, "c2");
    // The resume map goes from the file index, as text, to the count of bytes kept. A file without
    // an entry starts at 0.
    const std::int64_t resumeAt = response["resume"].value("0", std::int64_t{0});
    EXPECT_LE(resumeAt, sent);
    // At most one sync interval may be lost. With 102.5 MiB sent, a resume point from 98.5 MiB
    // upward passes.
    EXPECT_LE(sent - resumeAt, 4 * MiB);
    const Json second =
        phone->upload("b2", response["bulkToken"], id, {file}, {{"resume", response["resume"]}});
    // The phone sends just the rest: resuming at 100 MiB it would send 100 of the 200.
    EXPECT_EQ(second["sent"], size - resumeAt);
    ASSERT_TRUE(waitFor<server_event::TransferFinished>(1));
    EXPECT_EQ(sha256Of(receiveFolder / "filme.mp4"), fileHash);
    // The part has taken its final name, so nothing is left under the old one.
    EXPECT_FALSE(fs::exists(part));
}

// A phone that reads its files side by side sends more of them at once than
// the receiver keeps open; cut and resumed, no file starts over.
TEST_F(FileTransferTest, FilesSentSideBySideResumeFromTheirLastSyncedByte) {
    const std::size_t count = 12;
    std::vector<fs::path> paths;
    std::vector<std::string> hashes;
    std::vector<std::pair<std::string, std::int64_t>> offered;
    std::int64_t total = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name = "lado-" + std::to_string(i) + ".bin";
        // Each file has a size of its own, from 2 MiB up in steps of 12345 bytes, so mixed-up
        // indexes would show in sizes and hashes. The total is 25980594 bytes.
        const std::int64_t size = 2 * MiB + static_cast<std::int64_t>(i) * 12345;
        paths.push_back(sources / name);
        hashes.push_back(writeFile(paths.back(), size, 50 + i));
        offered.emplace_back(name, size);
        total += size;
    }
    phone->openControl("c");
    const std::string id = newLowercaseUuid();
    Json response = offerAndAccept(id, offered);

    // Sixty percent of the total is 15588356 bytes, about 1.3 million for each of the twelve
    // files. Sent in turns, every file has then begun and none is complete.
    const Json first = phone->upload("b", response["bulkToken"], id, paths,
                                     {{"round_robin", true}, {"stop_after", total * 6 / 10}});
    ASSERT_EQ(first.value("stopped", false), true) << first.dump();
    const std::int64_t sent = first["sent"];
    cutOnceTheBytesLand(id, offered, sent);
    if (HasFatalFailure())
        return;

    phone->openControl("c2");
    response = offerAndAccept(id, offered, 1, "c2");
    std::int64_t kept = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t sentOfFile = first["sent_per_file"][i];
        ASSERT_GT(sentOfFile, 0) << i;
        // No file comes near the 4 MiB sync interval, so the regular marks alone would leave every
        // count at 0. The count must be recorded in some other way before the transfer ends, and
        // here it has to match to the byte.
        EXPECT_EQ(response["resume"].value(std::to_string(i), std::int64_t{0}), sentOfFile)
            << "file " << i << ": " << response.dump();
        kept += response["resume"].value(std::to_string(i), std::int64_t{0});
    }
    std::cout << "bytes kept across the resume: " << kept << " of " << sent << " sent\n";
    const Json second = phone->upload("b2", response["bulkToken"], id, paths,
                                      {{"round_robin", true}, {"resume", response["resume"]}});
    // Every byte kept is a byte not sent again; a file that started over would make this sum too
    // large.
    EXPECT_EQ(second["sent"], total - kept);
    ASSERT_TRUE(waitFor<server_event::TransferFinished>(1));
    for (std::size_t i = 0; i < count; ++i)
        EXPECT_EQ(sha256Of(receiveFolder / offered[i].first), hashes[i]) << i;
    // The one failure is the cut itself. The resumed attempt must not add another.
    EXPECT_EQ(failuresOf(id).size(), 1u);
}

// A file with nothing to send still gives one chunk without bytes, and its
// "transfer.complete" may come on the control link: a run of such files,
// up to the most one offer may hold, is not a peer sending nothing.
TEST_F(FileTransferTest, ARunOfEmptyFilesLandsWithTheirEndsOnTheControlLink) {
    phone->openControl("c");
    std::size_t offers = 0;
    for (const std::size_t count : {std::size_t{13}, TransferConstants::maxFilesPerTransfer}) {
        SCOPED_TRACE(count);
        std::vector<fs::path> paths;
        std::vector<std::pair<std::string, std::int64_t>> offered;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string name = "vazio-" + std::to_string(count) + "-" + std::to_string(i);
            paths.push_back(sources / name);
            writeFile(paths.back(), 0);
            offered.emplace_back(name, 0);
        }
        const std::string id = newLowercaseUuid();
        // The old value goes into the call and the new one is used below: the first round passes 0
        // and then waits for 1 finished transfer, the second passes 1 and waits for 2. That works
        // because each round's transfer finishes.
        const Json response = offerAndAccept(id, offered, offers++);
        const Json sent = phone->upload("b" + std::to_string(count), response["bulkToken"], id,
                                        paths, {{"complete_on", "c"}});
        ASSERT_EQ(sent.value("stopped", true), false) << sent.dump();
        ASSERT_TRUE(waitFor<server_event::TransferFinished>(offers)) << failuresOf(id).size();
        EXPECT_TRUE(failuresOf(id).empty());
        for (const auto& [name, size] : offered) {
            std::error_code ec;
            // With an error code given, a missing file yields the largest value and not 0, so this
            // check tells an absent file from an empty one.
            EXPECT_EQ(fs::file_size(receiveFolder / name, ec), 0u) << name << " " << ec.message();
        }
    }
}

// Resumed with most files already whole: each of those gives one chunk
// without bytes at its end, one after another.
TEST_F(FileTransferTest, AResumeWithManyFilesAlreadyWholeLandsEveryFile) {
    const std::size_t whole = 10;
    std::vector<fs::path> paths;
    std::vector<std::string> hashes;
    std::vector<std::pair<std::string, std::int64_t>> offered;
    std::int64_t total = 0;
    for (std::size_t i = 0; i < whole + 2; ++i) {
        const std::string name = "inteiro-" + std::to_string(i) + ".bin";
        // The whole ones end on a sync mark, so their count is recorded as
        // their last byte lands.
        const std::int64_t size = i < whole ? 4 * MiB : 3 * MiB + 5;
        paths.push_back(sources / name);
        hashes.push_back(writeFile(paths.back(), size, 70 + i));
        offered.emplace_back(name, size);
        total += size;
    }
    phone->openControl("c");
    const std::string id = newLowercaseUuid();
    Json response = offerAndAccept(id, offered);
    // Stops after 10 * 4 MiB + 1 MiB = 41 MiB: ten files are complete and 1 MiB of the eleventh
    // has been sent. Without "complete" the server never hears that a file is done, so even the
    // full ones remain part files, which cutOnceTheBytesLand() needs for its sum.
    const Json first = phone->upload(
        "b", response["bulkToken"], id, paths,
        {{"complete", false}, {"stop_after", static_cast<std::int64_t>(whole) * 4 * MiB + MiB}});
    ASSERT_EQ(first.value("stopped", false), true) << first.dump();
    const std::int64_t sent = first["sent"];
    cutOnceTheBytesLand(id, offered, sent);
    if (HasFatalFailure())
        return;

    phone->openControl("c2");
    response = offerAndAccept(id, offered, 1, "c2");
    std::int64_t kept = 0;
    // The resume point of each of these equals the file's size, so the second upload has no bytes
    // to send for them, only their ends.
    for (std::size_t i = 0; i < whole; ++i)
        EXPECT_EQ(response["resume"].value(std::to_string(i), std::int64_t{0}), 4 * MiB) << i;
    // Sums every entry and not just the ten above, since part of the eleventh file may have been
    // kept too. The second upload is then expected to send the total less this sum.
    for (const auto& [key, value] : response["resume"].items())
        kept += value.get<std::int64_t>();
    const Json second = phone->upload("b2", response["bulkToken"], id, paths,
                                      {{"resume", response["resume"]}, {"complete_on", "c2"}});
    EXPECT_EQ(second["sent"], total - kept) << second.dump();
    ASSERT_TRUE(waitFor<server_event::TransferFinished>(1)) << failuresOf(id).back();
    for (std::size_t i = 0; i < offered.size(); ++i)
        EXPECT_EQ(sha256Of(receiveFolder / offered[i].first), hashes[i]) << i;
    EXPECT_EQ(failuresOf(id).size(), 1u);
}

// The last file is empty and its "transfer.complete" on the control link
// overtakes its only chunk: that chunk comes after the transfer ended and is
// let pass, once, the link staying open; a second one is refused like any
// chunk for no transfer.
TEST_F(FileTransferTest, AnEmptyLastFilesChunkOvertakenByItsCompleteLeavesTheLinkOpen) {
    const std::vector<std::pair<std::string, std::int64_t>> offered{
        {"cheio.bin", 100000}, {"vazio-1", 0}, {"vazio-2", 0}};
    std::vector<fs::path> paths;
    for (const auto& [name, size] : offered) {
        paths.push_back(sources / name);
        writeFile(paths.back(), size, 9);
    }
    phone->openControl("c");
    const std::string id = newLowercaseUuid();
    const Json response = offerAndAccept(id, offered);
    // With "hold_last_end" the peer keeps back the empty chunk of the last file, while that file's
    // transfer.complete goes out on the control link. The transfer finishes without the chunk.
    const Json sent = phone->upload("b", response["bulkToken"], id, paths,
                                    {{"complete_on", "c"}, {"hold_last_end", true}});
    ASSERT_EQ(sent.value("stopped", true), false) << sent.dump();
    ASSERT_TRUE(waitFor<server_event::TransferFinished>(1)) << failuresOf(id).size();
    for (const auto& [name, size] : offered) {
        std::error_code ec;
        EXPECT_EQ(fs::file_size(receiveFolder / name, ec), static_cast<std::uintmax_t>(size))
            << name << " " << ec.message();
    }

    // The late end chunk. Once the link answered past it, its write was
    // handed to the disk threads; once they ran it, a refusal it caused
    // would come ahead of the next answer on the link.
    const std::string endChunk = testing::hexOf(BulkChunk{2, 0, {}}.encoded());
    const auto sendEndChunk = [&] {
        phone->call({{"op", "frame"}, {"id", "b"}, {"frame_type", 2}, {"data_hex", endChunk}});
    };
    sendEndChunk();
    phone->sync("b");
    // The first sync shows that the chunk was read, this lets its disk job run, and the second
    // sync would meet any error that job put on the link. Leaving out one of the three could let a
    // refusal arrive after the check.
    disk_threads::drain();
    phone->sync("b");
    if (HasFatalFailure())
        return;

    // The same again is refused, and the link ends with that refusal alone.
    sendEndChunk();
    const Json bulkEnd = phone->call({{"op", "drain"}, {"id", "b"}});
    EXPECT_EQ(bulkEnd["ended"], "eof");
    // Exactly one message: the two answers to sync() were already read, and the first late chunk
    // must not have left an error behind.
    ASSERT_EQ(bulkEnd["messages"].size(), 1u) << bulkEnd.dump();
    EXPECT_EQ(bulkEnd["messages"][0]["payload"]["message"],
              "não foi possível gravar o arquivo recebido");
    // The late chunks belong to a transfer that has already finished, so the refusal ends the link
    // but must not be reported as a failure of that transfer.
    EXPECT_TRUE(failuresOf(id).empty());
}

TEST_F(FileTransferTest, AWrongDigestOrHostileNamesWriteNothingOutsideTheFolder) {
    phone->openControl("c");

    // The digest does not match: the part goes and the transfer fails.
    const auto file = sources / "x.bin";
    writeFile(file, 300000, 7);
    const std::string bad = newLowercaseUuid();
    Json response = offerAndAccept(bad, {{"x.bin", 300000}});
    // 43 characters is the length of a 32-byte digest in unpadded base64url, so the value is well
    // formed and fails in the comparison, not in the decoding.
    phone->upload("b", response["bulkToken"], bad, {file}, {{"digests", {std::string(43, 'A')}}});
    ASSERT_TRUE(eventually([&] { return !failuresOf(bad).empty(); }));
    EXPECT_EQ(failuresOf(bad).size(), 1u);
    EXPECT_FALSE(fs::exists(receiveFolder / "x.bin"));
    // Looks for this id and index 0 in any file name under the work folder, so a part left in any
    // device's folder would be found.
    for (const auto& entry : fs::recursive_directory_iterator(receiveFolder / ".quorveline"))
        EXPECT_EQ(entry.path().filename().string().find(bad + "-0"), std::string::npos);
    // The phone hears of it on its control link, and the bulk link ends with
    // the same word.
    const Json told = phone->recvControl("c");
    EXPECT_EQ(told["message"]["type"], "transfer.cancel") << told.dump();
    EXPECT_EQ(told["message"]["payload"]["transferId"], bad);
    EXPECT_EQ(told["message"]["payload"]["reason"], "checksum_mismatch");
    const Json bulkEnd = phone->call({{"op", "drain"}, {"id", "b"}});
    EXPECT_EQ(bulkEnd["ended"], "eof");
    ASSERT_EQ(bulkEnd["messages"].size(), 1u) << bulkEnd.dump();
    EXPECT_EQ(bulkEnd["messages"][0]["type"], "transfer.cancel");
    EXPECT_EQ(bulkEnd["messages"][0]["payload"]["reason"], "checksum_mismatch");

    // A transfer id that is not a UUID makes the offer unreadable.
    phone->offer("c", "../x", {{"y.bin", 10}});
    const Json refused = phone->recvControl("c");
    EXPECT_EQ(refused["message"]["payload"]["code"], "malformed") << refused.dump();
    EXPECT_EQ(phone->recvControl("c").value("eof", false), true);
    // The one offer reported is the earlier one with the wrong digest. The unreadable offer never
    // reached the user.
    EXPECT_EQ(harness->eventsOf<server_event::IncomingTransfer>().size(), 1u);
    // The user's answer to an id the server never took in must have no effect. Used as a path
    // below the receive folder, that id would point at recebidos/x, which is looked for at the
    // end.
    harness->server->respondToTransfer("../x", true);

    // Names that try to leave the folder land inside it.
    const std::vector<std::string> names{"../../.bashrc", "/etc/passwd", std::string("a\0b", 3),
                                         "..", " . "};
    std::vector<std::pair<std::string, std::int64_t>> offered;
    std::vector<fs::path> paths;
    for (std::size_t i = 0; i < names.size(); ++i) {
        paths.push_back(sources / ("n" + std::to_string(i)));
        writeFile(paths.back(), 100 + static_cast<std::int64_t>(i), 10 + i);
        offered.emplace_back(names[i], 100 + static_cast<std::int64_t>(i));
    }
    const std::string hostile = newLowercaseUuid();
    // The malformed offer ended link "c", so a new control link is needed.
    phone->openControl("c2");
    response = offerAndAccept(hostile, offered, 1, "c2");
    phone->upload("b2", response["bulkToken"], hostile, paths);
    ASSERT_TRUE(waitFor<server_event::TransferFinished>(1));

    std::size_t placed = 0;
    // Walks the whole scratch folder, not just the receive folder, so a file that climbed out by a
    // level or two is seen. The test's own sources are left out.
    for (const auto& entry : fs::recursive_directory_iterator(scratch.path())) {
        if (!entry.is_regular_file() || entry.path().parent_path() == sources)
            continue;
        const auto parent = entry.path().parent_path();
        EXPECT_TRUE(parent == receiveFolder ||
                    parent == receiveFolder / ".quorveline" / phone->deviceId)
            << entry.path();
        placed += parent == receiveFolder ? 1 : 0;
    }
    // Five names must give five files in the receive folder itself. If two names were reduced to
    // the same one and overwrote each other, the count would fall short.
    EXPECT_EQ(placed, names.size());
    EXPECT_FALSE(fs::exists(scratch.path() / "recebidos" / "x"));
}

TEST_F(FileTransferTest, AnotherPairedDeviceCannotTouchSomeoneElsesTransfer) {
    Phone intruder(phone->port);
    // The second device is paired like the phone, so what it is refused below is due to whose
    // transfer it is and not to a missing trust.
    harness->trust(intruder.fingerprint, "Intruso");
    phone->openControl("c");
    intruder.openControl("i");

    // The computer offers files to the phone; the intruder answers and cancels.
    const auto file = sources / "foto.jpg";
    const auto fileHash = writeFile(file, 500000, 8);
    const std::string outgoing = harness->server->sendFiles(phone->deviceId, {file});
    ASSERT_EQ(phone->recvControl("c")["message"]["type"], "transfer.offer");
    intruder.send("i", "transfer.response",
                  {{"transferId", outgoing}, {"accept", true}, {"bulkToken", "do-intruso"}});
    intruder.send("i", "transfer.cancel", {{"transferId", outgoing}, {"reason", "cancelled"}});
    // Makes sure the server has handled the intruder's answer and cancel before the phone's own
    // acceptance is sent on another connection; otherwise the phone might win the race and the
    // test would show nothing.
    intruder.sync("i");
    phone->send("c", "transfer.response",
                {{"transferId", outgoing}, {"accept", true}, {"bulkToken", "do-telefone"}});
    phone->sync("c");
    // Nor may it take the phone's bulk link.
    const Json stolen = intruder.call({{"op", "download"},
                                       {"id", "ib"},
                                       {"port", phone->port},
                                       {"token", "do-telefone"},
                                       {"dir", scratch.path().string()}});
    // The token is the right one but the device is not. The phone then uses the same token with
    // success, so the refused attempt must neither consume it nor end the transfer.
    EXPECT_EQ(stolen["refused"]["message"]["payload"]["code"], "unauthorized") << stolen.dump();
    const auto inbox = scratch.path() / "telefone";
    fs::create_directories(inbox);
    const Json got = phone->call({{"op", "download"},
                                  {"id", "b"},
                                  {"port", phone->port},
                                  {"token", "do-telefone"},
                                  {"dir", inbox.string()}});
    ASSERT_EQ(got["files"].size(), 1u) << got.dump();
    EXPECT_EQ(got["files"][0]["sha256_hex"], fileHash);

    // The phone sends a file; the intruder's cancel changes nothing.
    const auto mine = sources / "meu.txt";
    const auto mineHash = writeFile(mine, 4000, 9);
    const std::string incoming = newLowercaseUuid();
    const Json response = offerAndAccept(incoming, {{"meu.txt", 4000}});
    intruder.send("i", "transfer.cancel", {{"transferId", incoming}, {"reason", "cancelled"}});
    intruder.sync("i");
    phone->upload("b2", response["bulkToken"], incoming, {mine});
    // The second finished transfer: the first was the download above.
    ASSERT_TRUE(waitFor<server_event::TransferFinished>(2));
    EXPECT_EQ(sha256Of(receiveFolder / "meu.txt"), mineHash);
    EXPECT_TRUE(harness->eventsOf<server_event::TransferFailed>().empty());
}

TEST_F(FileTransferTest, UnansweredOffersAreWithdrawnAndUnclaimedOnesExpire) {
    phone->openControl("c");
    const std::string id = newLowercaseUuid();
    phone->offer("c", id, {{"doc.pdf", 10}});
    ASSERT_TRUE(waitFor<server_event::IncomingTransfer>(1));
    // The control link closes before the user has answered, which withdraws the offer and reports
    // it as failed.
    phone->call({{"op", "close"}, {"id", "c"}});
    ASSERT_TRUE(waitFor<server_event::TransferFailed>(1));
    EXPECT_EQ(failuresOf(id).size(), 1u);
    harness->server->respondToTransfer(id, true);  // too late: nobody to answer

    // The same offer again is asked again, not dropped as a duplicate.
    phone->openControl("c2");
    offerAndAccept(id, {{"doc.pdf", 10}}, 1, "c2");
    // Accepted, but the bulk link never comes.
    coordinatorClock->advance(61s);
    ASSERT_TRUE(waitFor<server_event::TransferFailed>(2));
    EXPECT_EQ(failuresOf(id).back(), "o canal de bytes não foi aberto a tempo");
    // Several 20 ms sweeps pass in this time, so a transfer reported again at each sweep would
    // push the count beyond 2.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(failuresOf(id).size(), 2u);
}

// The directory iterator holds a descriptor of its own and so counts itself. Every measurement
// includes it, so differences between two calls come out right.
std::size_t openDescriptors() {
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// A folder that does not exist gives an empty list, not an exception, so "deleted" and "never
// created" look alike. The names are sorted because a directory has no fixed order.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t modeOf(const fs::path& path) {
    // Zeroed first, so a path that cannot be examined gives mode 0. lstat() looks at a link itself
    // and not at what it points to, and the mask drops the file type.
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST_F(FileTransferTest, ThousandsOfOffersHoldNoDescriptorsAndThePhoneCanStillConnect) {
    phone->openControl("c");
    const std::size_t before = openDescriptors();
    const int count = 10000;
    const auto cap = static_cast<int>(TransferCoordinator::maxUnboundPerDevice);
    // Offers beyond the cap are answered at once as rate_limited, while those within it wait for
    // the user. Exactly count - cap answers are therefore expected here.
    const Json refused = phone->call({{"op", "offers"},
                                      {"id", "c"},
                                      {"count", count},
                                      {"expect", count - cap},
                                      {"timeout", 120}});
    EXPECT_EQ(refused["counts"].value("transfer.response:rate_limited", 0), count - cap)
        << refused.dump();

    // The user accepts whatever was asked; the bulk links never come.
    ASSERT_TRUE(waitFor<server_event::IncomingTransfer>(static_cast<std::size_t>(cap)));
    const auto offers = harness->eventsOf<server_event::IncomingTransfer>();
    // The wait above is satisfied by at least that many. This checks that no offer beyond the cap
    // was shown to the user.
    EXPECT_EQ(offers.size(), static_cast<std::size_t>(cap));
    for (const auto& offer : offers)
        harness->server->respondToTransfer(offer.offer.transferId, true);
    // Sends no new offers and just collects the answers to the ones accepted above.
    const Json accepted = phone->call(
        {{"op", "offers"}, {"id", "c"}, {"count", 0}, {"expect", cap}, {"timeout", 60}});
    EXPECT_EQ(accepted["counts"].value("transfer.response:accepted", 0), cap) << accepted.dump();
    // Thousands of accepted transfers without a bulk link may not cost a descriptor each; the 16
    // leaves room for descriptors that have nothing to do with them.
    EXPECT_LE(openDescriptors(), before + 16);

    // A new link and a new transfer still work.
    phone->openControl("c2");
    const auto file = sources / "depois.txt";
    const auto fileHash = writeFile(file, 5000, 21);
    const std::string id = newLowercaseUuid();
    // The accepted transfers still count towards the device's cap. Until they expire the new offer
    // would be turned away, so the clock moves first and the test waits for all the failures.
    coordinatorClock->advance(61s);  // the unclaimed acceptances expire
    ASSERT_TRUE(waitFor<server_event::TransferFailed>(static_cast<std::size_t>(cap)));
    const Json response = offerAndAccept(id, {{"depois.txt", 5000}}, offers.size(), "c2");
    phone->upload("b", response["bulkToken"], id, {file});
    ASSERT_TRUE(waitFor<server_event::TransferFinished>(1));
    EXPECT_EQ(sha256Of(receiveFolder / "depois.txt"), fileHash);
}

TEST_F(FileTransferTest, AStaleBulkLinkNeitherWritesIntoNorEndsTheNextAttempt) {
    const auto file = sources / "video.mp4";
    const auto fileHash = writeFile(file, 3 * MiB, 22);
    phone->openControl("c");
    const std::string id = newLowercaseUuid();
    Json response = offerAndAccept(id, {{"video.mp4", 3 * MiB}});
    const Json first =
        phone->upload("b1", response["bulkToken"], id, {file}, {{"stop_after", MiB}});
    ASSERT_EQ(first.value("stopped", false), true) << first.dump();
    // A cancel from the phone ends the first attempt but leaves its bulk link "b1" open, which is
    // the stale link this test is about.
    phone->send("c", "transfer.cancel", {{"transferId", id}, {"reason", "timeout"}});
    ASSERT_TRUE(waitFor<server_event::TransferFailed>(1));

    // The same transfer again, while the first attempt's link is still open.
    response = offerAndAccept(id, {{"video.mp4", 3 * MiB}}, 1);
    // A cancel keeps nothing for a resume, so the second attempt starts from the beginning.
    EXPECT_TRUE(response["resume"].empty());
    // Two bytes of index, eight of offset and four of content. Written into the new attempt's part
    // it would replace the first four bytes, and the final hash would not match.
    const std::string strayChunk =
        "0000"
        "0000000000000000"
        "6c69786f";  // index 0, offset 0
    phone->call({{"op", "frame"}, {"id", "b1"}, {"frame_type", 2}, {"data_hex", strayChunk}});
    const Json staleEnd = phone->call({{"op", "drain"}, {"id", "b1"}, {"timeout", 10}});
    EXPECT_EQ(staleEnd["ended"], "eof") << staleEnd.dump();
    phone->call({{"op", "close"}, {"id", "b1"}});
    // The stale link has ended by now; an answer here shows that the phone's control link was not
    // taken down with it.
    phone->sync("c");

    const Json second = phone->upload("b2", response["bulkToken"], id, {file});
    EXPECT_EQ(second["sent"], 3 * MiB) << second.dump();
    ASSERT_TRUE(waitFor<server_event::TransferFinished>(1));
    EXPECT_EQ(sha256Of(receiveFolder / "video.mp4"), fileHash);
    // The only failure is the cancel of the first attempt. The end of the stale link must not be
    // counted against the second.
    EXPECT_EQ(failuresOf(id), std::vector<std::string>{"timeout"});
}

TEST_F(FileTransferTest, ResumeStateBelongsToTheDeviceThatLeftIt) {
    const std::int64_t size = 10 * MiB;
    const auto mine = sources / "a.bin";
    const auto theirs = sources / "b.bin";
    const auto mineHash = writeFile(mine, size, 23);
    const auto theirsHash = writeFile(theirs, size, 24);
    phone->openControl("c");
    const std::string id = newLowercaseUuid();
    Json response = offerAndAccept(id, {{"dados.bin", size}});
    // 6 MiB lies past the first 4 MiB mark and short of the second at 8, so a resume point between
    // 4 and 6 is what the first phone is later entitled to.
    phone->upload("b", response["bulkToken"], id, {mine}, {{"stop_after", 6 * MiB}});
    const auto part = receiveFolder / ".quorveline" / phone->deviceId / (id + "-0-dados.bin.part");
    ASSERT_TRUE(eventually([&] {
        std::error_code ec;
        // At least, not exactly, because the peer may pass the limit by part of a chunk. A missing
        // file becomes -1 here and keeps the wait going.
        return static_cast<std::int64_t>(fs::file_size(part, ec)) >= 6 * MiB;
    }));
    phone->call({{"op", "close"}, {"id", "b"}});
    phone->call({{"op", "close"}, {"id", "c"}});
    ASSERT_TRUE(waitFor<server_event::TransferFailed>(1));

    // Another paired phone offers the same id and name: it starts from zero
    // and its bytes go to a part file of its own.
    auto other = std::make_unique<Phone>(phone->port);
    harness->trust(other->fingerprint, "Outro telefone");
    other->openControl("o");
    const std::string envelope = other->offer("o", id, {{"dados.bin", size}});
    ASSERT_TRUE(waitFor<server_event::IncomingTransfer>(2));
    harness->server->respondToTransfer(id, true);
    const Json answer = other->recvControl("o");
    EXPECT_EQ(answer["message"]["re"], envelope);
    EXPECT_TRUE(answer["message"]["payload"]["resume"].empty()) << answer.dump();
    other->upload("ob", answer["message"]["payload"]["bulkToken"], id, {theirs});
    ASSERT_TRUE(waitFor<server_event::TransferFinished>(1));
    EXPECT_EQ(sha256Of(receiveFolder / "dados.bin"), theirsHash);
    // The second phone used the same id, index and name, yet the first one's part must survive
    // that phone's finished transfer, since the two lie in folders named by device.
    EXPECT_TRUE(fs::exists(part));

    // The first phone continues its own part.
    phone->openControl("c2");
    response = offerAndAccept(id, {{"dados.bin", size}}, 2, "c2");
    const std::int64_t resumeAt = response["resume"].value("0", std::int64_t{0});
    EXPECT_GE(resumeAt, 4 * MiB) << response.dump();
    EXPECT_LE(resumeAt, 6 * MiB) << response.dump();
    phone->upload("b2", response["bulkToken"], id, {mine}, {{"resume", response["resume"]}});
    ASSERT_TRUE(waitFor<server_event::TransferFinished>(2));
    // The second phone's file already holds dados.bin, so this one gets the numbered name. Its
    // hash shows that the resumed bytes joined the first phone's part and not the other's.
    EXPECT_EQ(sha256Of(receiveFolder / "dados (2).bin"), mineHash);
}

TEST_F(FileTransferTest, ACancelOfASuspendedTransferDeletesWhatItKept) {
    const auto file = sources / "grande.bin";
    writeFile(file, 8 * MiB, 25);
    phone->openControl("c");
    const std::string id = newLowercaseUuid();
    const Json response = offerAndAccept(id, {{"grande.bin", 8 * MiB}});
    phone->upload("b", response["bulkToken"], id, {file}, {{"stop_after", 5 * MiB}});
    const auto device = receiveFolder / ".quorveline" / phone->deviceId;
    // The resume record is a sign that the first 4 MiB mark was passed. Cutting the links before
    // it exists could leave nothing for the cancel to delete.
    ASSERT_TRUE(eventually([&] { return fs::exists(device / (id + ".resume.json")); }));
    phone->call({{"op", "close"}, {"id", "b"}});
    phone->call({{"op", "close"}, {"id", "c"}});
    ASSERT_TRUE(waitFor<server_event::TransferFailed>(1));
    // The part file and the resume record are kept after the cut.
    EXPECT_EQ(namesIn(device).size(), 2u);

    // Another device's cancel for that id touches nothing; the phone's own does.
    Phone other(phone->port);
    harness->trust(other.fingerprint, "Outro");
    other.openControl("o");
    other.send("o", "transfer.cancel", {{"transferId", id}, {"reason", "cancelled"}});
    // The other device's cancel has been read by now, so a deletion that it caused could show in
    // the next check.
    other.sync("o");
    EXPECT_EQ(namesIn(device).size(), 2u);
    phone->openControl("c2");
    phone->send("c2", "transfer.cancel", {{"transferId", id}, {"reason", "cancelled"}});
    phone->sync("c2");
    // Polled, because an answer on the link shows that the cancel was read and not that the files
    // are already gone.
    EXPECT_TRUE(eventually([&] { return namesIn(device).empty(); })) << namesIn(device).size();
}

TEST_F(FileTransferTest, AWorkFolderOpenToOthersIsNarrowedAndOneOfAnotherUserRefused) {
    fs::create_directories(receiveFolder / ".quorveline");
    // Created ahead of the server and open to everybody, as a folder left by something else might
    // be. Accepting a transfer has to narrow it to 0700.
    fs::permissions(receiveFolder / ".quorveline", fs::perms::all);
    phone->openControl("c");
    const auto file = sources / "a.txt";
    writeFile(file, 100, 26);
    const std::string id = newLowercaseUuid();
    const Json response = offerAndAccept(id, {{"a.txt", 100}});
    EXPECT_EQ(modeOf(receiveFolder / ".quorveline"), 0700u);
    EXPECT_EQ(modeOf(receiveFolder / ".quorveline" / phone->deviceId), 0700u);
    phone->upload("b", response["bulkToken"], id, {file});
    ASSERT_TRUE(waitFor<server_event::TransferFinished>(1));

    // What came before holds for any user, so the skip stands here and not at the top: only the
    // rest of the test needs root.
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving the folder to another user needs root";
    ASSERT_EQ(::chown((receiveFolder / ".quorveline").c_str(), 65534, 65534), 0);
    const std::string refused = newLowercaseUuid();
    const std::string envelope = phone->offer("c", refused, {{"b.txt", 10}});
    // The user is still asked. The folder is examined only on acceptance, so the refusal comes as
    // the answer to an offer that the user said yes to.
    ASSERT_TRUE(waitFor<server_event::IncomingTransfer>(2));
    harness->server->respondToTransfer(refused, true);
    const Json answer = phone->recvControl("c");
    EXPECT_EQ(answer["message"]["re"], envelope);
    EXPECT_EQ(answer["message"]["payload"]["accept"], false);
    EXPECT_EQ(answer["message"]["payload"]["reason"], "unsupported");
    EXPECT_EQ(modeOf(receiveFolder / ".quorveline"), 0700u);
}

// A test that needs a small file system of its own starts itself again in a
// private mount namespace (nothing it mounts is seen outside): as root, or
// else as root of a user namespace of its own. In that child `inChild` is
// true and the test goes on; in the parent the child's result has been
// checked, or `skip` says why there is none.
struct PrivateMounts {
    bool inChild = false;
    std::string skip;
};

PrivateMounts runInPrivateMounts() {
    // Set by the parent's command below, so its presence means that this process is the child,
    // already inside its own mount namespace.
    if (std::getenv("QUORVELINE_PRIVATE_MOUNTS"))
        return {true, {}};
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::vector<std::string> command{"unshare"};
    // Mounting needs root's rights. An ordinary user gets them inside a user namespace where it is
    // mapped to root; as root that step is not needed.
    if (::geteuid() != 0)
        command.insert(command.end(), {"--user", "--map-root-user"});
    // Starts this same executable with a filter naming only the current test, so the child runs
    // one test and the fixture is set up there anew.
    command.insert(command.end(),
                   {"--mount", "--propagation", "private", "env", "QUORVELINE_PRIVATE_MOUNTS=1",
                    fs::read_symlink("/proc/self/exe").string(),
                    std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()});
    const auto run = testing::runProcess(command, true);
    // Some machines do not permit such namespaces. That is a reason to skip and says nothing about
    // the code under test, so it is looked for before the exit code is checked.
    if (run.output.find("unshare failed") != std::string::npos)
        return {false, "no private mount namespace here: " + run.output};
    if (run.output.find("[  SKIPPED ]") != std::string::npos)
        return {false, "skipped in the private mount namespace: " + run.output};
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // A filter that matches no test also exits with 0, so the exit code is not enough; this text
    // shows that the one test really ran and passed.
    EXPECT_NE(run.output.find("[  PASSED  ] 1 test"), std::string::npos) << run.output;
    std::cout << run.output.substr(0, run.output.find("[----------] Global test environment tear"))
              << std::flush;
    // No skip text and not the child: the caller then returns at once, since the child's result
    // has already been judged.
    return {};
}

TEST_F(FileTransferTest, AFullDiskKeepsNoPartFileAndTheNextTransferLands) {
    const auto mounts = runInPrivateMounts();
    if (!mounts.inChild) {
        if (!mounts.skip.empty())
            GTEST_SKIP() << mounts.skip;
        return;
    }
    // Mounted over the receive folder after the server started but before the first offer, so the
    // work folder is created on the small disk. The sources lie outside it and keep their room.
    if (::mount("tmpfs", receiveFolder.c_str(), "tmpfs", 0, "size=6m,mode=0755") != 0)
        GTEST_SKIP() << "tmpfs: " << std::strerror(errno);

    const auto big = sources / "grande.bin";
    // 16 MiB cannot fit in 6, so the write fails partway through the transfer.
    writeFile(big, 16 * MiB, 27);
    phone->openControl("c");
    const std::string id = newLowercaseUuid();
    const Json response = offerAndAccept(id, {{"grande.bin", 16 * MiB}});
    phone->upload("b", response["bulkToken"], id, {big});
    ASSERT_TRUE(waitFor<server_event::TransferFailed>(1));
    const auto device = receiveFolder / ".quorveline" / phone->deviceId;
    EXPECT_TRUE(eventually([&] { return namesIn(device).empty(); }));
    // Repeats the check for its message: on failure it prints the names that were left.
    EXPECT_EQ(namesIn(device), std::vector<std::string>{});

    const auto small = sources / "pequeno.bin";
    const auto smallHash = writeFile(small, 2 * MiB, 28);
    const std::string next = newLowercaseUuid();
    // 2 MiB fits only if the failed part gave its space back, so landing this file also proves the
    // cleanup.
    const Json again = offerAndAccept(next, {{"pequeno.bin", 2 * MiB}}, 1);
    phone->upload("b2", again["bulkToken"], next, {small});
    ASSERT_TRUE(waitFor<server_event::TransferFinished>(1));
    EXPECT_EQ(sha256Of(receiveFolder / "pequeno.bin"), smallHash);
    ::umount2(receiveFolder.c_str(), MNT_DETACH);
}

// A phone uploading 100 MB into a disk that fills keeps sending while the
// answer is on its way, looks for it only every few MiB, and gives the link
// up at its first failed write: the link must stay readable until it had the
// answer and the end of the stream, never end in a reset first.
TEST_F(FileTransferTest, APhoneStillSendingWhenTheDiskFillsReadsWhyBeforeTheEnd) {
    const auto mounts = runInPrivateMounts();
    if (!mounts.inChild) {
        if (!mounts.skip.empty())
            GTEST_SKIP() << mounts.skip;
        return;
    }
    if (::mount("tmpfs", receiveFolder.c_str(), "tmpfs", 0, "size=4m,mode=0755") != 0)
        GTEST_SKIP() << "tmpfs: " << std::strerror(errno);

    constexpr std::int64_t size = 100 * MiB;
    phone->openControl("c");
    for (int attempt = 0; attempt < 3; ++attempt) {
        SCOPED_TRACE(attempt);
        const std::string id = newLowercaseUuid();
        const Json response =
            offerAndAccept(id, {{"cheio.bin", size}}, static_cast<std::size_t>(attempt));
        // This operation writes without reading and looks for messages only after every 8 MiB, so
        // the refusal may sit unread while the phone goes on sending.
        const Json upload = phone->call({{"op", "upload_blind"},
                                         {"id", "b" + std::to_string(attempt)},
                                         {"port", phone->port},
                                         {"token", response["bulkToken"]},
                                         {"transfer_id", id},
                                         {"bytes", size},
                                         {"look_every", 8 * MiB}});
        // A reset would discard what the phone had not read yet, the reason included. An ordinary
        // end of stream is what lets it read that first.
        EXPECT_EQ(upload.value("ended", ""), "eof") << upload.dump();
        EXPECT_LT(upload.value("sent", size), size) << "the link took the whole file";
        const Json messages = upload.value("messages", Json::array());
        ASSERT_FALSE(messages.empty()) << upload.dump();
        const Json& last = messages.back();
        EXPECT_EQ(last.value("type", ""), "session.error") << upload.dump();
        EXPECT_EQ(last["payload"], (Json{{"code", "internal"},
                                         {"message", "não foi possível gravar o arquivo recebido"},
                                         {"retryable", true}}))
            << upload.dump();
        // The failure is waited for before the next round, so that each attempt is its own
        // transfer and not one overlapping the last.
        ASSERT_TRUE(eventually([&] { return !failuresOf(id).empty(); }));
    }
    ::umount2(receiveFolder.c_str(), MNT_DETACH);
}

// Every disk thread busy until released (or, only so that a failing test
// cannot hang, until the guard's time is up).
class DiskThreadsHeld {
  public:
    DiskThreadsHeld() {
        for (unsigned i = 0; i < disk_threads::count; ++i) {
            // Each job keeps its own share of the state, so a thread that wakes after this object
            // is gone still has a valid mutex and condition variable.
            disk_threads::post([state = state_] {
                std::unique_lock lock(state->mutex);
                ++state->holding;
                state->changed.notify_all();
                // Waiting gives up the mutex, so the other jobs can enter and count themselves. A
                // job occupies its thread until then, so as many jobs as there are threads take
                // one each.
                state->changed.wait_for(lock, 120s, [&] { return state->released; });
            });
        }
    }
    ~DiskThreadsHeld() { release(); }
    // False means that some thread is still busy with other work. Without this check a test could
    // believe the disk stalled while one thread went on writing.
    bool allHeld(std::chrono::milliseconds limit) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, limit,
                                        [&] { return state_->holding == disk_threads::count; });
    }
    void release() {
        std::lock_guard lock(state_->mutex);
        // Set under the mutex, so a job that is just about to wait cannot miss it. Calling
        // release() twice, by hand and from the destructor, does no harm.
        state_->released = true;
        state_->changed.notify_all();
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        unsigned holding = 0;
        bool released = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The disk stalls while a phone uploads, so the link is no longer read once
// its chunks waiting for the disk pass their mark; then the disk fills with
// what waited. The phone, stuck in its write until then, must still read why
// on the link it sends on, before the end of the stream: one that looks for
// answers every few MiB, and one that looks only once it sent the whole file,
// over loopback or at a phone's pace, seconds after the refusal.
TEST_F(FileTransferTest, APhoneHeldUnreadWhenTheDiskFillsReadsWhyBeforeTheEnd) {
    const auto mounts = runInPrivateMounts();
    if (!mounts.inChild) {
        if (!mounts.skip.empty())
            GTEST_SKIP() << mounts.skip;
        return;
    }
    if (::mount("tmpfs", receiveFolder.c_str(), "tmpfs", 0, "size=2m,mode=0755") != 0)
        GTEST_SKIP() << "tmpfs: " << std::strerror(errno);

    struct Case {
        const char* what;
        std::int64_t size;
        std::int64_t lookEvery;
        std::int64_t pace;  // bytes a second; 0: as fast as loopback takes them
    };
    // The second and third look only after their last byte, so everything they write must be taken
    // before they read why. At 16 MiB a second, 64 MiB take about four seconds, during which the
    // link has to stay open after the refusal.
    const std::vector<Case> cases{
        {"looks every 8 MiB", 100 * MiB, 8 * MiB, 0},
        {"looks once it sent everything", 100 * MiB, 100 * MiB, 0},
        {"looks once it sent everything, at 16 MiB/s", 64 * MiB, 64 * MiB, 16 * MiB},
    };
    phone->openControl("c");
    for (std::size_t attempt = 0; attempt < cases.size(); ++attempt) {
        const Case& c = cases[attempt];
        SCOPED_TRACE(c.what);
        const std::string id = newLowercaseUuid();
        const Json response = offerAndAccept(id, {{"cheio.bin", c.size}}, attempt);
        // Work left over from accepting the offer is finished first, so the jobs below find every
        // thread free.
        disk_threads::drain();
        DiskThreadsHeld held;
        ASSERT_TRUE(held.allHeld(10s)) << "the disk threads never took the jobs that hold them";
        Json command{{"op", "upload_blind"},     {"id", "b" + std::to_string(attempt)},
                     {"port", phone->port},      {"token", response["bulkToken"]},
                     {"transfer_id", id},        {"bytes", c.size},
                     {"look_every", c.lookEvery}};
        if (c.pace != 0)
            command["pace"] = c.pace;
        // The phone blocks in its write once the server stops reading, so the call must run aside;
        // the main thread is the one that releases the disk.
        auto upload = std::async(std::launch::async, [&] { return phone->call(command); });
        // Past the link's mark of 8 MiB waiting for the disk, the link is not read.
        const bool backlogFull =
            eventually([&] { return harness->server->receivingBacklogBytes() > 8 * MiB; }, 30s);
        // Released before the result is checked. If the ASSERT left the test first, the future's
        // destructor would wait for an upload that itself waits for the disk, until the guard's
        // 120 seconds were over.
        held.release();
        ASSERT_TRUE(backlogFull) << harness->server->receivingBacklogBytes()
                                 << " bytes waited for the disk";
        ASSERT_EQ(upload.wait_for(60s), std::future_status::ready)
            << "the phone's upload never ended";
        const Json result = upload.get();
        EXPECT_EQ(result.value("ended", ""), "eof") << result.dump();
        // Only the case that looks on the way can stop early; the others send their whole size by
        // design.
        if (c.lookEvery < c.size) {
            EXPECT_LT(result.value("sent", c.size), c.size) << "the phone read why only at the end";
        }
        const Json messages = result.value("messages", Json::array());
        ASSERT_FALSE(messages.empty()) << result.dump();
        EXPECT_EQ(messages.back().value("type", ""), "session.error") << result.dump();
        EXPECT_EQ(messages.back()["payload"],
                  (Json{{"code", "internal"},
                        {"message", "não foi possível gravar o arquivo recebido"},
                        {"retryable", true}}))
            << result.dump();
        ASSERT_TRUE(eventually([&] { return !failuresOf(id).empty(); }));
    }
    ::umount2(receiveFolder.c_str(), MNT_DETACH);
}

TEST_F(FileTransferTest, TinyAndEmptyChunksCannotGrowTheProcessAndTheNextUploadLands) {
    phone->openControl("c");

    // Chunks without bytes at the current offset, as fast as they go: a short
    // run is refused and the transfer ends. At the end of a file (an empty
    // one here) the first such chunk closes the file, the rest move nothing on.
    std::size_t offers = 0;
    std::int64_t before = 0;
    // With 1000 bytes the empty chunks come before the end of the file, with 0 at its end. Those
    // are two different situations for the receiver, and both have to end with the same reason.
    for (const std::int64_t size : {std::int64_t{1000}, std::int64_t{0}}) {
        SCOPED_TRACE(size);
        const auto small = sources / ("pouco-" + std::to_string(size) + ".bin");
        writeFile(small, size, 30);
        const std::string empty = newLowercaseUuid();
        const Json response = offerAndAccept(empty, {{small.filename().string(), size}}, offers++);
        // The window opens after the offer is accepted, so the growth measured is that of the
        // upload alone.
        before = testing::startPeakWindow();
        const Json refused = phone->upload("vazio-" + std::to_string(size), response["bulkToken"],
                                           empty, {small}, {{"empty_chunks", 1000000}});
        ASSERT_TRUE(eventually([&] { return !failuresOf(empty).empty(); })) << refused.dump();
        EXPECT_EQ(failuresOf(empty), std::vector<std::string>{"chunks vazios demais"});
        // A million chunks within 64 MiB leaves about 67 bytes for each, so holding even a small
        // record per chunk in memory would go over.
        EXPECT_LT(testing::peakGrowthSince(before), 64 * MiB);
    }

    // One-byte chunks: each waits for the disk at its real cost, and every
    // byte lands.
    const auto dribble = sources / "gota.bin";
    const auto dribbleHash = writeFile(dribble, 400000, 31);
    const std::string tiny = newLowercaseUuid();
    const Json response = offerAndAccept(tiny, {{"gota.bin", 400000}}, offers++);
    before = testing::startPeakWindow();
    // 400000 chunks of one byte each. The limit below allows about 167 bytes a chunk if all were
    // queued at once, although the content itself is under half a megabyte.
    const Json sent = phone->upload("gota", response["bulkToken"], tiny, {dribble}, {{"chunk", 1}});
    ASSERT_TRUE(waitFor<server_event::TransferFinished>(1)) << sent.dump();
    EXPECT_LT(testing::peakGrowthSince(before), 64 * MiB);
    EXPECT_EQ(sha256Of(receiveFolder / "gota.bin"), dribbleHash);

    // One transfer finished, the one-byte upload; the two before it failed. By now `offers` is 3,
    // one for each offer made.
    expectNextUploadLands(1, offers);
}

TEST_F(FileTransferTest, ManyFileTransfersHoldFewDescriptorsAndReleaseThemWithTheirLinks) {
    phone->openControl("c");
    const std::size_t before = openDescriptors();
    const std::size_t transfers = 4;
    const auto files = static_cast<int>(TransferConstants::maxFilesPerTransfer);
    std::vector<std::pair<std::string, std::int64_t>> offered;
    for (int i = 0; i < files; ++i)
        offered.emplace_back("f" + std::to_string(i) + ".bin", 2);
    std::vector<std::string> ids;
    for (std::size_t t = 0; t < transfers; ++t) {
        ids.push_back(newLowercaseUuid());
        const Json response = offerAndAccept(ids.back(), offered, t);
        // One byte of every file; only the last one is completed.
        const Json scattered = phone->call({{"op", "scatter"},
                                            {"id", "b" + std::to_string(t)},
                                            {"port", phone->port},
                                            {"token", response["bulkToken"]},
                                            {"transfer_id", ids.back()},
                                            {"count", files}});
        ASSERT_EQ(scattered.value("ok", false), true) << scattered.dump();
    }
    // Each transfer's last file landed, so every chunk before it was written.
    ASSERT_TRUE(waitFor<server_event::FileReceived>(transfers));
    // The bound covers all four transfers together, whatever the number of files in each; it is
    // the growth per file that must not appear.
    EXPECT_LT(openDescriptors(), before + 256);

    for (std::size_t t = 0; t < transfers; ++t)
        phone->call({{"op", "close"}, {"id", "b" + std::to_string(t)}});
    // The last file of each transfer landed but the others never will, so closing the bulk link
    // has to end each transfer as a failure.
    ASSERT_TRUE(eventually([&] {
        return std::all_of(ids.begin(), ids.end(),
                           [&](const std::string& id) { return !failuresOf(id).empty(); });
    }));
    // Only the ends of the closed links may still be draining.
    ASSERT_TRUE(eventually([&] { return openDescriptors() <= before + 8; }))
        << openDescriptors() - before;

    // No transfer has finished so far, so the count starts from 0 while the four offers are
    // already used up.
    expectNextUploadLands(0, transfers);
}

// Frame by frame: every file gives at least one chunk, its "transfer.complete"
// follows its last chunk, and the link closes after the last one.
TEST(OutgoingFiles, AnEmptyFileIsOneHeaderOnlyChunkAndTheLastFileClosesTheLink) {
    ScratchDir scratch;
    const auto empty = scratch / "vazio";
    const auto small = scratch / "pequeno";
    writeFile(empty, 0);
    const auto smallHash = writeFile(small, 300000, 12);
    ServerHarness h(ServerHarness::defaultConfig(), nullptr, makeTransfers(scratch / "recebidos"));
    h.server->start(std::nullopt, std::nullopt, std::nullopt);  // forwards the transfer reports
    const auto fp = testing::fingerprintOf(3);
    h.trust(fp);
    auto control = h.connect(fp);
    control->sendFrame(FrameType::control,
                       ServerHarness::message(MessageType::hello, ServerHarness::hello(fp)));
    ASSERT_TRUE(h.waitForEvents<server_event::SessionOpened>(1));

    const std::string id = h.server->sendFiles(DeviceIdentifier::deviceId(fp), {empty, small});
    // Index 0 on this link is the hello_ack, so the offer is at 1.
    const auto offer = ServerHarness::received(*control, 1);
    ASSERT_EQ(offer.envelope.type, "transfer.offer");
    control->sendFrame(FrameType::control,
                       ServerHarness::message(MessageType::transferResponse,
                                              TransferResponsePayload::accepted(id, {}, "t")));
    // Its bulk link comes once the acceptance was read.
    control->sendFrame(FrameType::control, ServerHarness::message("x.sincronia", Json::object()));
    // The hello_ack, the offer and the answer to the unknown type. The last one shows that the
    // acceptance before it was read, so the token "t" is known when the bulk link arrives.
    ASSERT_TRUE(control->frames().waitForCount(3));
    auto bulk = h.connect(fp);
    auto hello = ServerHarness::hello(fp, ChannelRole::bulk);
    hello.bulkToken = "t";
    hello.direction = BulkDirection::download;
    bulk->sendFrame(FrameType::control, ServerHarness::message(MessageType::hello, hello));
    ASSERT_TRUE(bulk->waitForEnd());

    const auto frames = bulk->frames().items();
    // The hello_ack, one chunk and one end for the empty file, then two chunks and one end for the
    // other: 300000 bytes are 262144 and a rest of 37856.
    ASSERT_EQ(frames.size(), 6u);
    EXPECT_EQ(ControlMessage::peek(frames[0].payload).envelope.type, "session.hello_ack");
    EXPECT_EQ(frames[1], (Frame{FrameType::bulk, BulkChunk{0, 0, {}}.encoded()}));
    const auto first =
        ControlMessage::payload<TransferCompletePayload>(ControlMessage::peek(frames[2].payload));
    // The digest of a file without bytes, in unpadded base64url, the form in which it goes over
    // the link.
    EXPECT_EQ(first,
              (TransferCompletePayload{id, 0, "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU"}));
    EXPECT_EQ(BulkChunk::decode(frames[3].payload).bytes.size(), 262144u);
    EXPECT_EQ(BulkChunk::decode(frames[4].payload).offset, 262144);
    const auto second =
        ControlMessage::payload<TransferCompletePayload>(ControlMessage::peek(frames[5].payload));
    EXPECT_EQ(second.fileIndex, 1);
    EXPECT_EQ(quorveline::testing::hexOf(fromBase64Url(second.sha256)), smallHash);
    ASSERT_TRUE(h.waitForEvents<server_event::TransferFinished>(1));
}

// A device offering files over in-memory links, with the user accepting.
struct PipeDevice {
    ServerHarness& h;
    Bytes fp = testing::fingerprintOf(5);
    std::shared_ptr<testing::FramePeer> control;
    // The position of the next control message to read. It starts at 1 because the hello_ack is at
    // 0, and offerAccepted() moves it by one for each answer, so nothing else may be received on
    // this link in between.
    std::size_t seen = 1;

    explicit PipeDevice(ServerHarness& harness) : h(harness) {
        // Trusted before connecting, since the hello goes out right after the link is made.
        h.trust(fp);
        control = h.connect(fp);
        control->sendFrame(FrameType::control,
                           ServerHarness::message(MessageType::hello, ServerHarness::hello(fp)));
    }
    // The transfer.response to an accepted offer of one file.
    TransferResponsePayload offerAccepted(const std::string& id, std::size_t offersSoFar) {
        TransferOfferPayload offer{id, {{"a.txt", 3, std::nullopt, std::nullopt}}, 3, {}, {}};
        control->sendFrame(FrameType::control,
                           ServerHarness::message(MessageType::transferOffer, offer));
        // The server must have reported the offer before the user can answer it. As in the
        // fixture, the count is of all the offers since the start.
        EXPECT_TRUE(h.waitForEvents<server_event::IncomingTransfer>(offersSoFar + 1));
        h.server->respondToTransfer(id, true);
        return ControlMessage::payload<TransferResponsePayload>(
            ServerHarness::received(*control, seen++));
    }
    // Only sends the hello and does not wait for an answer: one caller expects an acceptance and
    // the other a refusal, and each waits for its own.
    std::shared_ptr<testing::FramePeer> bulk(const std::string& token) {
        auto link = h.connect(fp);
        auto hello = ServerHarness::hello(fp, ChannelRole::bulk);
        hello.bulkToken = token;
        link->sendFrame(FrameType::control, ServerHarness::message(MessageType::hello, hello));
        return link;
    }
};

TEST(IncomingFiles, EveryOtherWayAnAcceptedTransferEndsIsOneFailure) {
    ScratchDir scratch;
    const auto folder = scratch / "recebidos";
    ServerHarness h(ServerHarness::defaultConfig(), nullptr, makeTransfers(folder));
    h.server->start(std::nullopt, std::nullopt, std::nullopt);
    PipeDevice device(h);
    ASSERT_TRUE(h.waitForEvents<server_event::SessionOpened>(1));
    const auto failuresOf = [&](const std::string& id) {
        std::size_t n = 0;
        for (const auto& failed : h.eventsOf<server_event::TransferFailed>())
            n += failed.transferId == id ? 1 : 0;
        return n;
    };

    // A second bulk link for the same transfer: refused, and the transfer ends.
    const std::string twice = newLowercaseUuid();
    const auto accepted = device.offerAccepted(twice, 0);
    ASSERT_TRUE(accepted.accept);
    auto first = device.bulk(*accepted.bulkToken);
    // The first link has had its hello answered before the second is opened, so it is certain
    // which of the two holds the token and which is one too many.
    ASSERT_TRUE(first->frames().waitForCount(1));
    auto second = device.bulk(*accepted.bulkToken);
    ASSERT_TRUE(second->waitForEnd());
    EXPECT_EQ(ControlMessage::payload<ErrorPayload>(ServerHarness::received(*second, 0)).code,
              ErrorCode::unauthorized);
    // The bytes are valid for the offered file, yet the transfer has already ended, so they must
    // end this link too and not complete a file.
    first->sendFrame(FrameType::bulk, BulkChunk{0, 0, {1, 2, 3}}.encoded());
    ASSERT_TRUE(first->waitForEnd());
    ASSERT_TRUE(eventually([&] { return failuresOf(twice) >= 1; }));

    // The receive folder cannot be used: the offer is answered as unsupported.
    fs::remove_all(folder / ".quorveline");
    fs::create_directory_symlink(scratch.path(), folder / ".quorveline");
    const std::string unusable = newLowercaseUuid();
    const auto refused = device.offerAccepted(unusable, 1);
    EXPECT_EQ(refused, TransferResponsePayload::declined(unusable, "unsupported"));
    ASSERT_TRUE(eventually([&] { return failuresOf(unusable) >= 1; }));

    // Gives a second report of either failure time to arrive. Without the pause the counts below
    // could be taken too soon to notice it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(failuresOf(twice), 1u);
    EXPECT_EQ(failuresOf(unusable), 1u);
    EXPECT_EQ(h.eventsOf<server_event::TransferFailed>().size(), 2u);
}

}  // namespace
}  // namespace quorveline
