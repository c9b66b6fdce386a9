/*
 * Drives a TransferCoordinator through offers, uploads, resumes, cancellations and timeouts, then
 * checks its answers, its events and what is left on disk. In the fixture tests a Harness builds
 * the coordinator on a temporary folder with a manual clock and stores events in a vector as they
 * are posted. A receive goes from offer to answer, to claiming the bulk link with the token from
 * that answer, to chunks and a digest notice per file. An upload goes from prepareUpload through
 * acceptedUpload and the claim to finishUpload. Time moves only when a test advances the clock, so
 * deadlines and progress intervals are exact.
 */
#include <fcntl.h>
#include <gtest/gtest.h>

#include "support/log_capture.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/common/uuid.h"
#include "QuorvelineCore/transfer/resume_record.h"
#include "QuorvelineCore/transfer/transfer_coordinator.h"
#include "QuorvelineCore/transfer/transfer_error.h"
#include "transfer_test_files.h"

using namespace quorveline;
using namespace quorveline::testing_files;
using namespace std::chrono_literals;

namespace {

using Coordinator = TransferCoordinator;
using IncomingFile = FileReceiver::IncomingFile;
// Full chunks in these tests carry 262'144 bytes, so four of them make one mebibyte.
constexpr std::int64_t mebibyte = 1024 * 1024;
const std::string phone = "AAAAAAAAAAAAAAAAAAAAAAAAAA";
const std::string tablet = "BBBBBBBBBBBBBBBBBBBBBBBBBB";

// One coordinator on a private receive folder, with virtual time and every
// event collected in order.
struct Harness {
    // The body can attach at once because all members, the event vector included, exist before it
    // runs. The inline poster runs the handler during the coordinator call that raised the event,
    // so a test can inspect events as soon as that call returns.
    explicit Harness(const fs::path& root) : root(root), coordinator(root / "recebidos", clock) {
        coordinator.events().attach(inlinePoster(),
                                    [this](const Coordinator::Event& e) { events.push_back(e); });
    }

    fs::path receiveFolder() const { return root / "recebidos"; }
    // Where the phone's part files and records wait.
    fs::path workFolder() const { return receiveFolder() / ".quorveline" / phone; }

    // The default id is made anew on each call. The id comes back even when the coordinator
    // ignores or refuses the offer, so callers judge the outcome by the events and not by the
    // returned value.
    std::string offer(std::vector<IncomingFile> files, std::string id = newLowercaseUuid(),
                      const std::string& device = phone) {
        // The announced total is the sum of the file sizes, which is what progress snapshots later
        // report as their total.
        std::int64_t total = 0;
        for (const auto& f : files)
            total += f.size;
        coordinator.handleOffer(id, device, "Celular", std::move(files), total, std::nullopt,
                                std::nullopt);
        return id;
    }

    // Offers, accepts and claims the bulk link; the acceptance.
    Coordinator::OfferResponse open(const std::string& id) {
        auto response = coordinator.respondToOffer(id, true);
        EXPECT_TRUE(response && response->accept);
        // The claim names the phone, so it fits only offers made with the default device. It
        // answers with the id of the transfer the token belongs to.
        EXPECT_EQ(coordinator.claimBulkChannel(response->bulkToken, phone), id);
        return *response;
    }

    // Stops at the first refused chunk and leaves the rest unsent. A false result therefore means
    // that some prefix of the list may already have been written.
    bool send(const std::string& id, const std::vector<BulkChunk>& chunks) {
        for (const auto& chunk : chunks) {
            if (!coordinator.writeChunk(id, chunk))
                return false;
        }
        return true;
    }

    // Copies out the events of one type in the order they were raised. Events of other types make
    // get_if return null and are skipped, so relative order between types has to be checked on the
    // events vector itself.
    template <typename E>
    std::vector<E> eventsOf() const {
        std::vector<E> out;
        for (const auto& e : events) {
            if (const auto* x = std::get_if<E>(&e))
                out.push_back(*x);
        }
        return out;
    }

    // Filters by transfer, because one harness may run several. The size of the result tells how
    // often the transfer was reported as failed, and an empty result means no failure was
    // announced.
    std::vector<std::string> failureReasons(const std::string& id) const {
        std::vector<std::string> out;
        for (const auto& f : eventsOf<Coordinator::TransferFailed>()) {
            if (f.transferId == id)
                out.push_back(f.reason);
        }
        return out;
    }

    // Asks the coordinator for a fresh list each time, so the answer reflects the state after the
    // latest call.
    bool isActive(const std::string& id) const {
        const auto ids = coordinator.activeTransferIds();
        return std::find(ids.begin(), ids.end(), id) != ids.end();
    }

    fs::path root;
    // Declared before the coordinator because members are built in declaration order and the
    // coordinator's constructor takes this clock.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    Coordinator coordinator;
    std::vector<Coordinator::Event> events;
};

class TransferCoordinatorTest : public ::testing::Test {
  protected:
    // Source files go directly into the temporary folder, outside the receive folder, so they
    // can't collide with received names or disturb checks of the work folder.
    fs::path file(const std::string& name, const Bytes& bytes) {
        const fs::path path = temp.path() / name;
        writeFile(path, bytes);
        return path;
    }

    TempDir temp;
    // Has to follow temp, whose path it reads while being built. It is also destroyed first, so
    // the coordinator is gone before the folder's owner.
    Harness h{temp.path()};
};

}  // namespace

// Three files cover three ways to finish: an empty file on its notice alone, a large file whose
// notice comes before its bytes, and a file whose name is already taken in the receive folder.
TEST_F(TransferCoordinatorTest, ReceivesAnOfferFromOfferToLastFile) {
    fs::create_directories(h.receiveFolder());
    // Occupies the name of the third offered file. The received one must then land as "foto
    // (2).jpg" and leave this single byte alone.
    writeFile(h.receiveFolder() / "foto.jpg", {7});
    const Bytes big = patternBytes(2 * mebibyte, 1);
    const Bytes photo = patternBytes(70'000, 2);
    const std::vector<IncomingFile> files{{"vazio.txt", 0, std::nullopt},
                                          {"grande.bin", 2 * mebibyte, std::nullopt},
                                          {"foto.jpg", 70'000, "image/jpeg"}};
    const std::string id = h.offer(files);
    // The assertion guards the index below, since a failed ASSERT leaves the test before events[0]
    // is read.
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_EQ(std::get<Coordinator::IncomingOffer>(h.events[0]),
              (Coordinator::IncomingOffer{id, phone, "Celular", files, 2 * mebibyte + 70'000,
                                          std::nullopt, std::nullopt}));
    EXPECT_EQ(h.coordinator.ownerOf(id), phone);

    const auto response = h.open(id);
    // Nothing was received under this id before, so there is no offset to continue from.
    EXPECT_TRUE(response.resume.empty());
    EXPECT_EQ(response.bulkToken.size(), 43u);

    // An empty file completes at once; a notice before the last byte waits.
    EXPECT_TRUE(h.coordinator.completeFile(id, 0, sha256Text({})));
    // The notice is accepted though none of the file's bytes have come. The count of completed
    // files stays at one until the last chunk is written.
    EXPECT_TRUE(h.coordinator.completeFile(id, 1, sha256Text(big)));
    EXPECT_EQ(h.eventsOf<Coordinator::FileCompleted>().size(), 1u);
    EXPECT_TRUE(h.send(id, chunksOf(1, big)));
    EXPECT_EQ(h.eventsOf<Coordinator::FileCompleted>().size(), 2u);

    // Progress: the first chunk, then once per mebibyte while the clock stands still.
    const auto progress = h.eventsOf<Coordinator::TransferProgressSnapshot>();
    // The 2 MiB file travels in eight chunks. The first reports 262'144 bytes, and the fifth
    // reaches 1'310'720, one mebibyte later. The next report would need 2'359'296 bytes, more than
    // the file has, so there are exactly two.
    ASSERT_EQ(progress.size(), 2u);
    EXPECT_EQ(progress[0],
              (Coordinator::TransferProgressSnapshot{id, 262'144, 2 * mebibyte + 70'000, 1}));
    EXPECT_EQ(progress[1].bytesTransferred, 262'144 + mebibyte);

    // A chunk that completes the last file: its progress first, then the file,
    // then the transfer.
    h.clock->advance(200ms);
    h.events.clear();
    EXPECT_TRUE(h.coordinator.completeFile(id, 2, sha256Text(photo)));
    // At 70'000 bytes the photo fits in one chunk, so a single write yields all three events
    // checked below.
    EXPECT_TRUE(h.send(id, chunksOf(2, photo)));
    ASSERT_EQ(h.events.size(), 3u);
    EXPECT_TRUE(std::holds_alternative<Coordinator::TransferProgressSnapshot>(h.events[0]));
    // The event carries the path actually used and, beside it, the name from the offer. They
    // differ because of the existing file.
    EXPECT_EQ(std::get<Coordinator::FileCompleted>(h.events[1]),
              (Coordinator::FileCompleted{id, h.receiveFolder() / "foto (2).jpg", "foto.jpg"}));
    EXPECT_EQ(std::get<Coordinator::TransferCompleted>(h.events[2]).transferId, id);

    EXPECT_EQ(readFile(h.receiveFolder() / "grande.bin"), big);
    EXPECT_EQ(readFile(h.receiveFolder() / "foto (2).jpg"), photo);
    EXPECT_EQ(readFile(h.receiveFolder() / "foto.jpg"), Bytes{7});
    EXPECT_EQ(readFile(h.receiveFolder() / "vazio.txt"), Bytes{});

    // Forgotten with its token: a late close or chunk changes nothing.
    EXPECT_FALSE(h.isActive(id));
    EXPECT_EQ(h.coordinator.claimBulkChannel(response.bulkToken), std::nullopt);
    h.coordinator.bulkChannelClosed(id, "fim");
    EXPECT_FALSE(h.coordinator.writeChunk(id, {1, 0, {1}}));
    // Still the three events from the photo, so none of the late calls raised another one.
    EXPECT_EQ(h.events.size(), 3u);
}

// Each file's "transfer.complete" may overtake its chunk without bytes; after
// the transfer completed, that chunk alone is let pass, once per file, on the
// transfer's own bulk link, for the last few transfers only.
TEST_F(TransferCoordinatorTest, AfterCompletionOnlyEachFilesFirstLateEndChunkPasses) {
    // One empty file and one of three bytes. Their end chunks are therefore at offset 0 and offset
    // 3, each without bytes.
    const std::string id = h.offer({{"a", 0, std::nullopt}, {"b", 3, std::nullopt}});
    const auto token = h.open(id).bulkToken;
    EXPECT_TRUE(h.send(id, {{1, 0, {1, 2, 3}}}));
    EXPECT_TRUE(h.coordinator.completeFile(id, 1, sha256Text({1, 2, 3})));
    // The empty file's notice comes last and completes the transfer, although no end chunk was
    // sent for either file.
    EXPECT_TRUE(h.coordinator.completeFile(id, 0, sha256Text({})));
    ASSERT_EQ(h.eventsOf<Coordinator::TransferCompleted>().size(), 1u);
    // The size remains available after completion, for as long as the transfer is remembered.
    EXPECT_EQ(h.coordinator.incomingFileSize(id, 1), 3);

    // The rows run in order against the same remembered state, so their sequence matters. Refused
    // rows stand before the row that passes, which shows that a wrong token, a wrong offset or
    // extra bytes don't use up a file's single allowance.
    const struct {
        const char* what;
        std::string transferId;
        std::string token;
        BulkChunk chunk;
        bool passes;
    } cases[] = {
        {"another link's end chunk", id, "outro", {0, 0, {}}, false},
        {"file 0's end", id, token, {0, 0, {}}, true},
        {"file 0's end again", id, token, {0, 0, {}}, false},
        {"short of file 1's end", id, token, {1, 2, {}}, false},
        {"bytes past file 1's end", id, token, {1, 3, {4}}, false},
        {"file 1's end", id, token, {1, 3, {}}, true},
        {"file 1's end again", id, token, {1, 3, {}}, false},
        {"a file the offer lacked", id, token, {2, 0, {}}, false},
        {"an unknown transfer", newLowercaseUuid(), token, {0, 0, {}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(h.coordinator.writeChunk(c.transferId, c.token, c.chunk.view()), c.passes)
            << c.what;

    // Only the most recent completions are remembered.
    const std::string old = h.offer({{"velho", 0, std::nullopt}});
    const auto oldToken = h.open(old).bulkToken;
    // The end chunk of this transfer is deliberately not sent, so its allowance is still unused
    // when the check after the loop tries it.
    EXPECT_TRUE(h.coordinator.completeFile(old, 0, sha256Text({})));
    // Completes as many further transfers as the memory holds, which pushes the old one out.
    for (std::size_t i = 0; i < CompletedReceptions::maxRemembered; ++i) {
        const std::string next = h.offer({{"novo-" + std::to_string(i), 0, std::nullopt}});
        h.open(next);
        EXPECT_TRUE(h.coordinator.completeFile(next, 0, sha256Text({})));
    }
    // Token, offset and empty payload are all right, and only the forgotten transfer explains the
    // refusal.
    EXPECT_FALSE(h.coordinator.writeChunk(old, oldToken, BulkChunk{0, 0, {}}.view()));
    EXPECT_EQ(h.coordinator.incomingFileSize(old, 0), std::nullopt);
    // The refused late chunks earlier in the test did not turn the completed transfer into a
    // failed one.
    EXPECT_TRUE(h.failureReasons(id).empty());
}

// Ten mebibytes and three bytes make forty full chunks and a last one of three bytes. The link
// drops after 22 of them, and the second offer must finish the file without sending it all again.
TEST_F(TransferCoordinatorTest, ResumesAfterTheBulkLinkDrops) {
    const Bytes content = patternBytes(10 * mebibyte + 3, 4);
    const std::vector<IncomingFile> files{{"filme.mkv", 10 * mebibyte + 3, std::nullopt}};
    const std::string id = h.offer(files);
    h.open(id);
    const auto chunks = chunksOf(0, content);
    EXPECT_TRUE(h.send(id, {chunks.begin(), chunks.begin() + 22}));  // 5.5 mebibyte
    h.coordinator.bulkChannelClosed(id, "tempo esgotado");
    EXPECT_EQ(h.failureReasons(id),
              std::vector<std::string>{
                  "o canal de bytes fechou antes do fim da transferência (tempo esgotado)"});
    EXPECT_FALSE(h.isActive(id));

    // The device offers the same transfer again and continues where it stopped.
    h.offer(files, id);
    const auto response = h.open(id);
    // Resume offsets are keyed by the file's index in the offer, written as decimal text.
    ASSERT_EQ(response.resume.count("0"), 1u);
    const std::int64_t resumeAt = response.resume.at("0");
    // The offset may trail the bytes received, by up to 4 MiB. With 5'767'168 bytes sent, any
    // value from 1'572'864 to 5'767'168 is accepted, so the test doesn't depend on exactly when
    // progress was recorded.
    EXPECT_GE(resumeAt, 22 * 262'144 - 4 * mebibyte);
    EXPECT_LE(resumeAt, 22 * 262'144);
    // Sending starts at the offset the coordinator gave and not where the link dropped, because
    // the bytes after that offset are expected again.
    EXPECT_TRUE(h.send(id, chunksOf(0, content, static_cast<std::size_t>(resumeAt))));
    // The digest covers the whole file, so the part kept from the first attempt is verified along
    // with the new bytes.
    EXPECT_TRUE(h.coordinator.completeFile(id, 0, sha256Text(content)));
    EXPECT_EQ(readFile(h.receiveFolder() / "filme.mkv"), content);
    // The one failure is that of the dropped link, and the resumed run adds none.
    EXPECT_EQ(h.failureReasons(id).size(), 1u);
    EXPECT_EQ(h.eventsOf<Coordinator::TransferCompleted>().size(), 1u);
}

TEST_F(TransferCoordinatorTest, DigestMismatchFailsTheTransferAndDiscardsThePart) {
    const Bytes content = patternBytes(300'000, 8);
    const std::string id = h.offer({{"a.bin", 300'000, std::nullopt}});
    h.open(id);
    EXPECT_TRUE(h.send(id, chunksOf(0, content)));
    // All the bytes have arrived, so the notice is judged at once. The digest given belongs to
    // other content, and the call answers false.
    EXPECT_FALSE(h.coordinator.completeFile(id, 0, sha256Text(patternBytes(3))));
    EXPECT_EQ(h.failureReasons(id),
              std::vector<std::string>{"o arquivo chegou diferente do que foi enviado"});
    EXPECT_FALSE(h.isActive(id));
    // Neither part file nor record survives. A new offer with this id could otherwise resume from
    // content already known to be wrong.
    EXPECT_TRUE(fs::is_empty(h.workFolder()));
    EXPECT_FALSE(fs::exists(h.receiveFolder() / "a.bin"));
}

// An offer can be answered once. Unknown ids, uploads and offers already answered give nullopt,
// while a refusal by the user is a real answer with accept set to false.
TEST_F(TransferCoordinatorTest, AnswersOnlyOffersThatWait) {
    quorveline::testing::LogCapture lines;
    const std::string id = h.offer({{"a", 1, std::nullopt}});
    // The second offer reuses the id with a different file. It is logged and dropped, and no
    // second event reaches the consumer.
    h.offer({{"b", 2, std::nullopt}}, id);
    EXPECT_TRUE(lines.containsPart("oferta duplicada para " + id + "; ignorando"));
    EXPECT_EQ(h.events.size(), 1u);

    EXPECT_EQ(h.coordinator.respondToOffer(newLowercaseUuid(), true), std::nullopt);
    EXPECT_EQ(h.coordinator.respondToOffer(id, false), (Coordinator::OfferResponse{false, {}, ""}));
    EXPECT_FALSE(h.isActive(id));
    // Offering and declining leave the disk untouched: the receive folder doesn't exist yet.
    EXPECT_FALSE(fs::exists(h.receiveFolder()));

    const std::string again = h.offer({{"a", 1, std::nullopt}});
    EXPECT_TRUE(h.coordinator.respondToOffer(again, true));
    EXPECT_EQ(h.coordinator.respondToOffer(again, true), std::nullopt);

    const auto upload = newLowercaseUuid();
    h.coordinator.prepareUpload({file("x", {1})}, upload, phone);
    // The upload is registered under this id, but it was not offered by a device, so there is
    // nothing to accept.
    EXPECT_EQ(h.coordinator.respondToOffer(upload, true), std::nullopt);

    // Ids that would name files elsewhere are never registered; names that
    // are not UTF-8 are repaired, not refused.
    h.events.clear();
    // The id becomes part of file names in the work folder, so a path separator or an empty id
    // would break the naming. No event is raised for these offers.
    for (const std::string bad : {"../x", "", "../../etc/passwd"})
        h.offer({{"a", 1, std::nullopt}}, bad);
    EXPECT_TRUE(h.events.empty());
    // The byte 0xE1 followed by a plain letter is not valid UTF-8. The consumer already sees the
    // replacement character in the offer event, and the offer can be accepted as usual.
    const std::string odd = h.offer({{"rel\xe1torio.txt", 1, std::nullopt}});
    ASSERT_EQ(h.events.size(), 1u);
    EXPECT_EQ(std::get<Coordinator::IncomingOffer>(h.events[0]).files[0].originalName,
              "rel\uFFFDtorio.txt");
    EXPECT_TRUE(h.coordinator.respondToOffer(odd, true));
}

// Each scenario ends a transfer by a different route in a harness of its own. The shared loop
// below then checks that one failure was raised and that late calls for the same id stay silent.
TEST_F(TransferCoordinatorTest, EveryEndingFailsTheTransferExactlyOnce) {
    const Bytes small = {1, 2, 3};
    const auto smallFile = file("pequeno", small);
    struct Scenario {
        std::string name;
        // Sets a transfer up in the harness and ends it; returns its id.
        std::function<std::string(Harness&)> run;
        // Left empty where the test doesn't pin the text; the number of failures is still checked.
        std::string reason;
    };
    const std::vector<Scenario> scenarios{
        {"receive folder unusable",
         [](Harness& h) {
             // Accepting has to create folders under a path that is a regular file, which fails.
             // The answer is then nullopt, and the transfer ends with a failure event.
             writeFile(h.receiveFolder(), {1});  // a file where the folder should be
             const auto id = h.offer({{"a", 1, std::nullopt}});
             EXPECT_EQ(h.coordinator.respondToOffer(id, true), std::nullopt);
             return id;
         },
         ""},
        {"device gone before the answer",
         [](Harness& h) {
             const auto id = h.offer({{"a", 1, std::nullopt}});
             h.coordinator.deviceDisconnected(phone, "o aparelho desconectou");
             return id;
         },
         "o aparelho desconectou"},
        {"device gone before the bulk link",
         [](Harness& h) {
             const auto id = h.offer({{"a", 1, std::nullopt}});
             h.coordinator.respondToOffer(id, true);
             h.coordinator.deviceDisconnected(phone, "o aparelho desconectou");
             return id;
         },
         "o aparelho desconectou"},
        {"no bulk link within the deadline",
         [](Harness& h) {
             const auto id = h.offer({{"a", 1, std::nullopt}});
             h.coordinator.respondToOffer(id, true);
             // Fifty-nine seconds after acceptance nothing expires. One more second reaches sixty,
             // and the transfer expires at that exact moment, so the limit itself counts as too
             // late.
             h.clock->advance(59s);
             EXPECT_EQ(h.coordinator.expireUnclaimed(), 0u);
             h.clock->advance(1s);
             EXPECT_EQ(h.coordinator.expireUnclaimed(), 1u);
             return id;
         },
         "o canal de bytes não foi aberto a tempo"},
        {"upload never linked",
         [&](Harness& h) {
             const auto id = newLowercaseUuid();
             h.coordinator.prepareUpload({smallFile}, id, phone);
             // Acceptance by the device doesn't stop the wait. An upload also needs its link to be
             // claimed, and the same deadline applies to it.
             EXPECT_TRUE(h.coordinator.acceptedUpload(id, "token-do-aparelho", {}));
             h.clock->advance(61s);
             h.coordinator.expireUnclaimed();
             return id;
         },
         "o canal de bytes não foi aberto a tempo"},
        {"second bulk link",
         [](Harness& h) {
             const auto id = h.offer({{"a", 1, std::nullopt}});
             const auto response = h.open(id);
             // The first claim used the token up. Presenting it again is refused and also ends the
             // transfer that was already linked.
             EXPECT_EQ(h.coordinator.claimBulkChannel(response.bulkToken), std::nullopt);
             return id;
         },
         "segundo canal de bytes para a mesma transferência"},
        {"resume refused",
         [&](Harness& h) {
             const auto id = newLowercaseUuid();
             h.coordinator.prepareUpload({smallFile}, id, phone);
             // The file has three bytes, so 3 would be the largest possible offset. Resuming at 4
             // lies past its end and fails the upload.
             EXPECT_FALSE(h.coordinator.acceptedUpload(id, "t", {{"0", 4}}));
             return id;
         },
         "retomada em 4 além do tamanho do arquivo 0"},
        {"upload token taken by another transfer",
         [&](Harness& h) {
             const auto other = h.offer({{"a", 1, std::nullopt}});
             // This token was issued for an incoming transfer. An upload that presents the same
             // one must fail, while the first holder keeps it and can still claim its link.
             const auto token = h.coordinator.respondToOffer(other, true)->bulkToken;
             const auto id = newLowercaseUuid();
             h.coordinator.prepareUpload({smallFile}, id, phone);
             EXPECT_FALSE(h.coordinator.acceptedUpload(id, token, {}));
             EXPECT_EQ(h.coordinator.claimBulkChannel(token), other);
             return id;
         },
         "token de canal bulk inválido"},
        {"offer could not be sent",
         [&](Harness& h) {
             const auto id = newLowercaseUuid();
             h.coordinator.prepareUpload({smallFile}, id, phone);
             // The path for callers that find a problem outside the coordinator: the text they
             // pass becomes the reason unchanged.
             h.coordinator.fail(id, "falha ao codificar a oferta");
             return id;
         },
         "falha ao codificar a oferta"},
        {"chunk out of order",
         [](Harness& h) {
             const auto id = h.offer({{"a", 10, std::nullopt}});
             h.open(id);
             // Nothing has been written yet, so the file expects offset 0. A gap is refused and
             // not filled in.
             EXPECT_FALSE(h.coordinator.writeChunk(id, {0, 5, {1}}));
             return id;
         },
         "chunk fora de ordem no arquivo 0: esperava offset 0, recebeu 5"},
        {"completion for a file not offered",
         [](Harness& h) {
             const auto id = h.offer({{"a", 10, std::nullopt}});
             h.open(id);
             // One file was offered, so index 0 is the only one known. The digest text plays no
             // part, because the index is refused.
             EXPECT_FALSE(h.coordinator.completeFile(id, 1, "x"));
             return id;
         },
         "índice de arquivo desconhecido: 1"},
        {"cancel",
         [](Harness& h) {
             const auto id = h.offer({{"a", 10, std::nullopt}});
             h.open(id);
             h.coordinator.cancel(id, "user", std::nullopt);
             return id;
         },
         "user"},
    };

    for (const auto& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        // A fresh folder and clock per scenario keep a file planted by one, or time advanced by
        // it, from affecting the next.
        TempDir root;
        Harness harness(root.path());
        const std::string id = scenario.run(harness);
        auto reasons = harness.failureReasons(id);
        // Has to stop the test on any other count, since reasons[0] is read next.
        ASSERT_EQ(reasons.size(), 1u);
        if (!scenario.reason.empty()) {
            EXPECT_EQ(reasons[0], scenario.reason);
        }
        EXPECT_FALSE(harness.isActive(id));
        // An ended upload no longer hands out its sender, and a receive has none, so one check
        // serves all scenarios.
        EXPECT_EQ(harness.coordinator.sender(id), nullptr);

        // Whatever arrives afterwards, nothing more is said about it.
        harness.coordinator.fail(id, "de novo");
        harness.coordinator.bulkChannelClosed(id, "fechou");
        harness.coordinator.cancel(id, "io_error", std::nullopt);
        harness.coordinator.deviceDisconnected(phone, "saiu");
        harness.clock->advance(120s);
        harness.coordinator.expireUnclaimed();
        EXPECT_FALSE(harness.coordinator.writeChunk(id, {0, 0, {1}}));
        EXPECT_EQ(harness.failureReasons(id).size(), 1u);
    }
}

// A transfer belongs to the device it was offered by or prepared for. Claims and disconnections
// must respect that even when two devices are active at once.
TEST_F(TransferCoordinatorTest, BindsEveryTransferToItsDevice) {
    const std::string incoming = h.offer({{"a", 1, std::nullopt}});
    const std::string upload = newLowercaseUuid();
    h.coordinator.prepareUpload({file("x", {1})}, upload, tablet);
    EXPECT_EQ(h.coordinator.ownerOf(incoming), phone);
    EXPECT_EQ(h.coordinator.ownerOf(upload), tablet);
    EXPECT_EQ(h.coordinator.ownerOf(newLowercaseUuid()), std::nullopt);

    // Another device's link with the right token is refused without using it up.
    const auto token = h.coordinator.respondToOffer(incoming, true)->bulkToken;
    EXPECT_EQ(h.coordinator.claimBulkChannel(token, tablet), std::nullopt);
    EXPECT_EQ(h.coordinator.claimBulkChannel("token-que-nao-existe", phone), std::nullopt);
    // The right device still succeeds after the tablet's attempt with the same token, and no
    // failure was raised in between.
    EXPECT_EQ(h.coordinator.claimBulkChannel(token, phone), incoming);
    EXPECT_TRUE(h.failureReasons(incoming).empty());

    // A device that leaves takes only its own unlinked transfers along.
    h.coordinator.deviceDisconnected(phone, "saiu");
    EXPECT_TRUE(h.isActive(incoming));
    EXPECT_TRUE(h.isActive(upload));
    // The upload has no link yet, so the departure of its own device ends it.
    h.coordinator.deviceDisconnected(tablet, "saiu");
    EXPECT_FALSE(h.isActive(upload));

    // A finished upload keeps its owner while a late failure may still come.
    const std::string done = newLowercaseUuid();
    h.coordinator.prepareUpload({file("y", {})}, done, tablet);
    h.coordinator.finishUpload(done);
    EXPECT_EQ(h.coordinator.ownerOf(done), tablet);
}

// For an upload, the receiver's reason gets the prefix "destinatario:", except for "user". With
// "io_error" the text before the colon in the detail replaces the reason if it is file_locked or
// file_missing; other details leave "io_error". So "file_locked: em uso" becomes
// "destinatario:file_locked", and "disco: cheio" becomes "destinatario:io_error". Other reasons
// ignore the detail.
TEST_F(TransferCoordinatorTest, CancelOfARunningTransfer) {
    const auto content = file("c", patternBytes(10));
    struct Case {
        std::string reason;
        std::optional<std::string> detail;
        std::string expected;
    } cases[] = {
        {"io_error", "file_locked: em uso", "destinatario:file_locked"},
        {"io_error", "file_missing:x", "destinatario:file_missing"},
        {"io_error", "disco: cheio", "destinatario:io_error"},
        {"io_error", "sem dois pontos", "destinatario:io_error"},
        {"io_error", std::nullopt, "destinatario:io_error"},
        {"antivirus", std::nullopt, "destinatario:antivirus"},
        {"checksum_mismatch", "file_locked: x", "destinatario:checksum_mismatch"},
        {"user", std::nullopt, "user"},
    };
    for (const auto& c : cases) {
        // Cancelling ends the upload, so every row needs an id of its own.
        const auto id = newLowercaseUuid();
        h.coordinator.prepareUpload({content}, id, phone);
        h.coordinator.cancel(id, c.reason, c.detail);
        EXPECT_EQ(h.failureReasons(id), std::vector<std::string>{c.expected}) << c.reason;
    }

    // A receive keeps the reason as it came and loses its partial files.
    const std::string id = h.offer({{"a", 5 * mebibyte, std::nullopt}});
    h.open(id);
    // Four mebibytes and one byte out of five leave the file incomplete, with something in the
    // work folder for the cancellation to remove.
    EXPECT_TRUE(h.send(id, chunksOf(0, patternBytes(4 * mebibyte + 1))));
    EXPECT_FALSE(fs::is_empty(h.workFolder()));
    h.coordinator.cancel(id, "io_error", "file_locked: x");
    // The detail would have changed an upload's reason. For a receive it is ignored, and no prefix
    // is added.
    EXPECT_EQ(h.failureReasons(id), std::vector<std::string>{"io_error"});
    EXPECT_TRUE(fs::is_empty(h.workFolder()));
}

TEST_F(TransferCoordinatorTest, LateFailureOfAFinishedUpload) {
    using Seconds = std::chrono::duration<double>;
    // The window is 120 seconds plus the receiver's finishing time, capped at 3600. The finishing
    // time corresponds to 5 MiB per second: 5'368'709'120 bytes are 5120 MiB, hence 1024 seconds
    // and a window of 1144. At 18'245'222'400 bytes it is 3480 seconds, which reaches the cap
    // exactly. Zero and negative sizes get the bare 120.
    EXPECT_EQ(Coordinator::lateFailureWindow(0), Seconds(120));
    EXPECT_EQ(Coordinator::lateFailureWindow(-5), Seconds(120));
    EXPECT_EQ(Coordinator::lateFailureWindow(5'368'709'120), Seconds(1144));
    EXPECT_EQ(Coordinator::lateFailureWindow(18'245'222'400), Seconds(3600));
    EXPECT_EQ(Coordinator::lateFailureWindow(INT64_MAX), Seconds(3600));
    EXPECT_EQ(Coordinator::receiverFinishTime(5'368'709'120), Seconds(1024));

    quorveline::testing::LogCapture lines;
    const auto small = file("s", {1, 2});
    // Produces an upload that is already reported as completed. It skips acceptance and linking,
    // which finishUpload doesn't demand.
    const auto finished = [&] {
        const auto id = newLowercaseUuid();
        h.coordinator.prepareUpload({small}, id, phone);
        h.coordinator.finishUpload(id);
        EXPECT_EQ(h.eventsOf<Coordinator::TransferCompleted>().back().transferId, id);
        return id;
    };

    const auto first = finished();
    h.clock->advance(10s);
    // Ten seconds is inside the window of about 120 for a two-byte file. The transfer then has
    // both a completion and a failure event, so consumers must be ready for a failure after
    // success.
    h.coordinator.cancel(first, "checksum_mismatch", std::nullopt);
    EXPECT_EQ(h.failureReasons(first), std::vector<std::string>{"destinatario:checksum_mismatch"});
    EXPECT_TRUE(lines.containsPart("o destinatário derrubou o envio " + first +
                                   " depois do último byte: checksum_mismatch — -"));
    // The first report used up the memory of this upload, and repeating the cancellation adds
    // nothing.
    h.coordinator.cancel(first, "checksum_mismatch", std::nullopt);
    EXPECT_EQ(h.failureReasons(first).size(), 1u);

    const auto second = finished();
    // A user's cancellation after the last byte says nothing about the file. It is logged, and the
    // upload stays remembered, as the owner check shows.
    h.coordinator.cancel(second, "user", std::nullopt);
    EXPECT_TRUE(lines.containsPart("transfer.cancel (user) depois do fim do envio " + second +
                                   ": não diz que o arquivo falhou; ignorado"));
    EXPECT_EQ(h.coordinator.ownerOf(second), phone);
    // One second beyond the 120-second base, enough for a file this small to fall outside its
    // window.
    h.clock->advance(121s);
    h.coordinator.cancel(second, "io_error", std::nullopt);
    EXPECT_TRUE(lines.containsPart("transfer.cancel (io_error) para o envio " + second +
                                   " depois da janela de falha tardia; ignorado"));
    // Once the window has passed the upload is forgotten, owner included, and no failure was
    // raised for it.
    EXPECT_EQ(h.coordinator.ownerOf(second), std::nullopt);
    EXPECT_TRUE(h.failureReasons(second).empty());
}

// Suspending differs from cancelling and from a dropped link: partial files stay for a later
// resume, and consumers hear nothing.
TEST_F(TransferCoordinatorTest, SuspendAllKeepsPartialFilesAndSaysNothing) {
    const std::string id = h.offer({{"a", 6 * mebibyte, std::nullopt}});
    h.open(id);
    // Five of six mebibytes, so the file can't complete and has to be suspended.
    EXPECT_TRUE(h.send(id, chunksOf(0, patternBytes(5 * mebibyte))));
    const auto upload = newLowercaseUuid();
    h.coordinator.prepareUpload({file("s", {1})}, upload, phone);
    h.coordinator.finishUpload(upload);
    h.events.clear();

    h.coordinator.suspendAll();
    EXPECT_TRUE(h.events.empty());
    EXPECT_TRUE(h.coordinator.activeTransferIds().empty());
    FileDescriptor work(::open(h.workFolder().c_str(), O_RDONLY | O_DIRECTORY));
    // The record holds exactly what was written, 5'242'880 bytes. Suspending brings it up to date,
    // whereas the test of a dropped link tolerates an offset up to 4 MiB behind.
    EXPECT_EQ(ResumeRecord::read(work.get(), id), (ResumeRecord::Entries{{"0", 5 * mebibyte}}));
    // Suspension leaves the memory of finished uploads alone, so a late report from the receiver
    // still gets through.
    h.coordinator.cancel(upload, "antivirus", std::nullopt);
    EXPECT_EQ(h.failureReasons(upload), std::vector<std::string>{"destinatario:antivirus"});
}

// Plays both the device and the pump that reads chunks from the sender. The device already holds
// the first 262'144 bytes of file 0, and file 1 starts from zero.
TEST_F(TransferCoordinatorTest, SendsAnUploadWithTheDevicesResumeOffsets) {
    const Bytes first = patternBytes(600'000, 21);
    const Bytes second = patternBytes(1000, 22);
    const auto id = newLowercaseUuid();
    // A source that can't be opened throws before anything is registered, so the same id can be
    // used again below.
    EXPECT_ANY_THROW(h.coordinator.prepareUpload({temp.path() / "ausente"}, id, phone));
    EXPECT_FALSE(h.isActive(id));

    const auto sender =
        h.coordinator.prepareUpload({file("um.bin", first), file("dois.txt", second)}, id, phone);
    EXPECT_EQ(h.coordinator.sender(id), sender);
    // The id is in use by a running upload. The call throws, and the first sender stays in place.
    EXPECT_THROW(h.coordinator.prepareUpload({file("x", {1})}, id, phone), TransferError);
    EXPECT_EQ(sender->offer()[1],
              (FileSender::OfferedFile{"dois.txt", 1000, std::string("text/plain")}));

    EXPECT_TRUE(h.coordinator.acceptedUpload(id, "token-do-aparelho", {{"0", 262'144}}));
    // A second acceptance is refused without harming the upload: the first token still claims the
    // link, and no failure is raised by the end.
    EXPECT_FALSE(h.coordinator.acceptedUpload(id, "outro", {}));
    EXPECT_EQ(h.coordinator.claimBulkChannel("token-do-aparelho", phone), id);

    // The pump's side: chunks and digests straight from the sender.
    Bytes received(first.begin(), first.begin() + 262'144);
    while (auto chunk = sender->nextChunk(0)) {
        EXPECT_EQ(chunk->offset, static_cast<std::int64_t>(received.size()));
        received.insert(received.end(), chunk->bytes.begin(), chunk->bytes.end());
    }
    EXPECT_EQ(received, first);
    // The digest is that of the complete file, including the leading bytes that were skipped and
    // not sent.
    EXPECT_EQ(sender->digest(0), sha256Text(first));
    const auto progress = h.coordinator.reportUploadProgress(id);
    ASSERT_TRUE(progress);
    // Resumed bytes count as transferred: 600'000 is all of file 0, though only 337'856 bytes of
    // it were read as chunks.
    EXPECT_EQ(*progress, (Coordinator::TransferProgressSnapshot{id, 600'000, 601'000, 0}));
    while (sender->nextChunk(1)) {
    }
    EXPECT_EQ(h.coordinator.reportUploadProgress(id), std::nullopt);  // too soon, too little
    // Only 1'000 bytes were added since the last snapshot, so it takes elapsed time to allow the
    // next one.
    h.clock->advance(200ms);
    EXPECT_EQ(h.coordinator.reportUploadProgress(id)->bytesTransferred, 601'000);

    h.coordinator.finishUpload(id);
    EXPECT_EQ(h.coordinator.sender(id), nullptr);
    EXPECT_EQ(h.eventsOf<Coordinator::TransferCompleted>().size(), 1u);
    EXPECT_TRUE(h.eventsOf<Coordinator::TransferFailed>().empty());
}

// Consumers call back into the coordinator from their handlers, and a device may cancel while
// chunks are being written. A plain mutex held during event delivery would deadlock in the first
// case.
TEST_F(TransferCoordinatorTest, ConsumersAndOtherThreadsMayCallIn) {
    // A consumer that answers from inside the event, as automatic acceptance does.
    TempDir root;
    auto clock = std::make_shared<ManualClock>();
    Coordinator coordinator(root.path() / "recebidos", clock);
    std::vector<Coordinator::OfferResponse> answers;
    int failures = 0;
    coordinator.events().attach(inlinePoster(), [&](const Coordinator::Event& e) {
        // The answer is stored before handleOffer returns, because the poster runs the handler
        // inline. The test relies on this when it reads the answers right after each offer.
        if (const auto* offer = std::get_if<Coordinator::IncomingOffer>(&e)) {
            if (auto answer = coordinator.respondToOffer(offer->transferId, true))
                answers.push_back(*answer);
        }
        if (std::holds_alternative<Coordinator::TransferFailed>(e)) {
            ++failures;
            coordinator.activeTransferIds();
        }
        // A repeated notice for the file just finished, from inside its event.
        if (const auto* done = std::get_if<Coordinator::FileCompleted>(&e))
            coordinator.completeFile(done->transferId, 0, "repetido");
    });

    const auto first = newLowercaseUuid();
    coordinator.handleOffer(first, phone, "Celular",
                            {{"vazio", 0, std::nullopt}, {"b", 1, std::nullopt}}, 1, std::nullopt,
                            std::nullopt);
    ASSERT_EQ(answers.size(), 1u);
    // Completing file 0 makes the handler repeat its notice with a digest that doesn't match. The
    // repeat must not be taken for a mismatch, which the failure count of zero confirms.
    EXPECT_TRUE(coordinator.completeFile(first, 0, sha256Text({})));
    EXPECT_TRUE(coordinator.completeFile(first, 1, sha256Text({4})));
    // The notice for file 1 was already waiting, so its single byte completes the transfer. No
    // link was claimed: this form of writeChunk takes no token and passes without one.
    EXPECT_TRUE(coordinator.writeChunk(first, {1, 0, {4}}));
    EXPECT_TRUE(coordinator.activeTransferIds().empty());
    EXPECT_EQ(failures, 0);
    // Lets the loop below expect exactly one answer more per round.
    answers.clear();

    // Chunks flow on one thread while the device cancels from another.
    const Bytes content = patternBytes(3 * mebibyte, 5);
    for (int round = 0; round < 8; ++round) {
        const auto id = newLowercaseUuid();
        coordinator.handleOffer(id, phone, "Celular", {{"a", 3 * mebibyte, std::nullopt}},
                                3 * mebibyte, std::nullopt, std::nullopt);
        ASSERT_EQ(answers.size(), static_cast<std::size_t>(round + 1));
        ASSERT_EQ(coordinator.claimBulkChannel(answers.back().bulkToken), id);
        // The checks that may leave the test stand before this line, since destroying a thread
        // that was not joined would terminate the program.
        std::thread writer([&] {
            for (const auto& chunk : chunksOf(0, content)) {
                if (!coordinator.writeChunk(id, chunk))
                    break;
            }
        });
        // The delay grows from 0 to 2'100 microseconds over eight rounds, so the cancellation
        // lands at different points of the writing. No completion notice is sent, so there is a
        // running transfer to cancel even if all chunks were written.
        std::this_thread::sleep_for(std::chrono::microseconds(300 * round));
        coordinator.cancel(id, "user", std::nullopt);
        // Joining comes first, so that a chunk in flight at the time of the cancellation has
        // finished before the folder is inspected.
        writer.join();
        // One failure per round: a chunk refused after the cancellation must not report a second
        // one.
        EXPECT_EQ(failures, round + 1);
        EXPECT_TRUE(fs::is_empty(root.path() / "recebidos" / ".quorveline" / phone));
    }
}

TEST(TransferCoordinatorStart, DeletesPartFilesAndRecordsLeftForAWeek) {
    TempDir temp;
    const auto work = temp.path() / "recebidos" / ".quorveline";
    const std::string old = newLowercaseUuid();
    const std::string recent = newLowercaseUuid();
    fs::create_directories(work / phone);
    auto clock = std::make_shared<ManualClock>();
    // Sets a file's times relative to the manual clock and not the system's, since the coordinator
    // judges age by the clock it is given. Both access and modification time get the same stamp,
    // in whole seconds.
    const auto age = [&](const fs::path& path, std::chrono::hours hours) {
        writeFile(path, {1, 2, 3});
        const auto when = clock->now() - hours;
        const timespec stamp{
            std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count(), 0};
        const timespec times[2] = {stamp, stamp};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    };
    const std::chrono::hours week{24 * 7};
    // An hour on either side of a week marks the boundary: files of 169 hours must go and files of
    // 167 hours must stay.
    age(work / phone / (old + "-0-a.bin.part"), week + 1h);
    age(work / phone / (old + ".resume.json"), week + 1h);
    age(work / (old + "-1-b.bin.part"), week + 1h);  // written before device folders
    age(work / (old + ".resume.json"), week + 1h);
    age(work / phone / (recent + "-0-a.bin.part"), week - 1h);
    age(work / phone / (recent + ".resume.json"), week - 1h);
    age(work / "notas.txt", week + 1h);  // not one of ours

    // The deletion runs on a disk thread, and before anything of the
    // coordinator touches the work folder: here a discard of another transfer.
    Coordinator coordinator(temp.path() / "recebidos", clock);
    // Nothing is stored under this fresh id, so the count is zero. The call matters for its
    // ordering: once it returns, the deletion has finished and the folder can be compared.
    EXPECT_EQ(coordinator.discardSuspended(newLowercaseUuid(), phone), 0u);
    EXPECT_EQ(tree(work),
              (std::set<std::string>{phone, phone + "/" + recent + "-0-a.bin.part",
                                     phone + "/" + recent + ".resume.json", "notas.txt"}));
}

// Part files and records lying directly in the work folder name no device. An offer with the same
// id from the phone takes them over and continues from the recorded offset.
TEST_F(TransferCoordinatorTest, ATransferWrittenBeforeDeviceFoldersIsResumedByItsNextOffer) {
    const Bytes content = patternBytes(5 * mebibyte);
    const std::string id = newLowercaseUuid();
    fs::create_directories(h.receiveFolder() / ".quorveline");
    const auto unbound = h.receiveFolder() / ".quorveline";
    // Three of the five mebibytes are real content, because the final digest covers them too.
    Bytes head(content.begin(), content.begin() + 3 * mebibyte);
    writeFile(unbound / (id + "-0-v.bin.part"), head);
    // Spells out the record {"0":3145728}, which says that file 0 is complete up to 3 × 1'048'576
    // bytes, the exact length of the part file.
    writeFile(unbound / (id + ".resume.json"),
              Bytes{'{', '"', '0', '"', ':', '3', '1', '4', '5', '7', '2', '8', '}'});
    h.offer({{"v.bin", 5 * mebibyte, std::nullopt}}, id);
    const auto response = h.open(id);
    EXPECT_EQ(response.resume, (std::map<std::string, std::int64_t>{{"0", 3 * mebibyte}}));
    // Only the last two mebibytes are sent. The final comparison would fail if the old part had
    // not been used.
    ASSERT_TRUE(h.send(id, chunksOf(0, content, 3 * mebibyte)));
    EXPECT_TRUE(h.coordinator.completeFile(id, 0, sha256Text(content)));
    EXPECT_EQ(readFile(h.receiveFolder() / "v.bin"), content);
}
