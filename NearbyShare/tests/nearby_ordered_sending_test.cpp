// Chunks sealed on several threads still reach the stream in sequence order;
// a frame that fails to seal ends the transfer with nothing written after it;
// a chunk's hand-written frame head is the protobuf runtime's own encoding.

#include <gtest/gtest.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <fstream>
#include <limits>
#include <sstream>

#include "NearbyShare/engine/byte_strings.h"
#include "NearbyShare/engine/ordered_frames.h"
#include "NearbyShare/engine/secure_channel.h"
#include "NearbyShare/proto/offline_wire_formats.pb.h"
#include "NearbyShare/proto/wire_format.pb.h"
#include "NearbyShare/sender/file_chunk_frame.h"
#include "NearbyShare/sender/outbound_nearby_connection.h"
#include "support/temp_dir.h"

namespace quorveline::nearby {
namespace {

namespace nc = location::nearby::connections;
namespace sn = sharing::nearby;

// Operations on three turns: "f<n>" fills turn n, "s" stops.
TEST(NearbyOrderedFrames, DeliversInTurnOrderAndNothingAfterAStop) {
    struct Row {
        const char* name;
        const char* operations;
        const char* delivered;  // turns in the order they were delivered
    };
    const Row rows[] = {
        {"in order", "f0 f1 f2", "0 1 2"},
        {"reverse", "f2 f1 f0", "0 1 2"},
        {"middle first", "f1 f0 f2", "0 1 2"},
        {"last first", "f2 f0 f1", "0 1 2"},
        {"stopped before any", "f1 s f0 f2", ""},
        {"stopped after the first", "f0 f2 s f1", "0"},
        {"stopped with all delivered", "f0 f1 f2 s", "0 1 2"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string delivered;
        int sentCalls = 0;
        // The frame's only byte is its turn number, so the delivered string shows the order
        // directly. Calling sent at once stands for a stream that takes each write immediately.
        OrderedFrames frames([&](Bytes bytes, std::function<void()> sent) {
            delivered += (delivered.empty() ? "" : " ") + std::to_string(bytes.at(0));
            sent();
        });
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(frames.take(), static_cast<OrderedFrames::Turn>(i));
        // All three turns are taken and none is filled, so settled must be false here. It may turn
        // true only once each turn has been delivered or dropped.
        EXPECT_FALSE(frames.settled());
        std::istringstream operations(row.operations);
        for (std::string op; operations >> op;) {
            if (op == "s") {
                frames.stop();
                continue;
            }
            // The digit character becomes the turn number, so "f2" gives '2' - '0' = 2. The same
            // value is the turn to fill and the one byte of its frame.
            const auto turn = static_cast<std::uint8_t>(op[1] - '0');
            frames.fill(turn, Bytes{turn}, [&] { ++sentCalls; });
        }
        EXPECT_EQ(delivered, row.delivered);
        // In "f1 s f0 f2" nothing is delivered, yet three completions must run: the one for turn
        // 1, which waits when the stop comes, and those for turns 0 and 2, filled after it. A
        // completion lost this way would leave its caller waiting for a buffer or a count that
        // never comes back.
        EXPECT_EQ(sentCalls, 3) << "every completion runs once, delivered or dropped";
        EXPECT_TRUE(frames.settled());
    }
}

TEST(NearbyOrderedFrames, AFillFromInsideADeliveryKeepsTheOrder) {
    // A transport whose stream is gone completes at once, and the sender then
    // takes and fills the next turn from inside the delivery.
    std::vector<int> delivered;
    // The lambda given to fill below reaches back into this object, so it must stay alive until
    // the outermost fill has returned.
    std::optional<OrderedFrames> frames;
    frames.emplace([&](Bytes bytes, std::function<void()> sent) {
        delivered.push_back(bytes.at(0));
        sent();
    });
    const auto first = frames->take();
    const auto second = frames->take();
    // Turn 1 is filled while turn 0 is still open, so it is held and nothing is delivered yet.
    frames->fill(second, Bytes{1}, [] {});
    // This fill delivers turn 0, whose completion runs inside the delivery and fills turn 2 while
    // turn 1 is still held. The nested fill must not overtake it: the expected result is 0, 1, 2,
    // not 0, 2, 1.
    frames->fill(first, Bytes{0}, [&] {
        const auto third = frames->take();
        frames->fill(third, Bytes{2}, [] {});
    });
    EXPECT_EQ(delivered, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(frames->settled());
}

TEST(NearbyFileChunkFrame, HeadIsTheRuntimesEncodingUpToTheBody) {
    struct Row {
        std::int64_t id, total, offset;
        std::size_t body;
    };
    // A protobuf varint holds seven bits a byte, so 127 is the last value of one byte and 128
    // needs two; 16383 is the last of two and 16384 needs three. The extreme 64-bit values cover
    // the longest encodings, and the last row covers an empty body.
    const Row rows[] = {
        {5, 100, 0, 100},
        {-1, 1, 0, 1},
        {std::numeric_limits<std::int64_t>::min(), 1 << 20, 524288, 524288},
        {0x1234'5678'9abcLL, std::numeric_limits<std::int64_t>::max(), 127, 127},
        {42, 300, 128, 128},
        {7, 20000, 16383, 16384},
        {7, 0, 0, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.id) + " " + std::to_string(row.body));
        // The reference frame is built with the generated classes and must set the same fields as
        // the hand-written head. Fields that hold false or 0 are set explicitly too, because the
        // comparison is byte for byte.
        nc::OfflineFrame frame;
        frame.set_version(nc::OfflineFrame::V1);
        frame.mutable_v1()->set_type(nc::V1Frame::PAYLOAD_TRANSFER);
        auto* transfer = frame.mutable_v1()->mutable_payload_transfer();
        transfer->set_packet_type(nc::PayloadTransferFrame::DATA);
        auto* header = transfer->mutable_payload_header();
        header->set_id(row.id);
        header->set_type(nc::PayloadTransferFrame::PayloadHeader::FILE);
        header->set_total_size(row.total);
        header->set_is_sensitive(false);
        auto* chunk = transfer->mutable_payload_chunk();
        chunk->set_flags(0);
        chunk->set_offset(row.offset);
        const std::string body(row.body, '\x5a');
        chunk->set_body(body);
        const std::string expected = frame.SerializeAsString();

        // The head is given the body's size but not its bytes. Each message that encloses the body
        // has a length prefix that counts it, so the size must be known before the body is
        // appended.
        Bytes actual = fileChunkFrameHead(row.id, row.total, row.offset, row.body);
        actual.insert(actual.end(), body.begin(), body.end());
        EXPECT_EQ(textOf(actual), expected);
    }
}

// ---- the sending connection over a recording transport ----------------------

class RecordingTransport final : public NearbyTransport {
  public:
    explicit RecordingTransport(asio::any_io_executor strand) : strand_(std::move(strand)) {}
    // The handlers are kept so that each write can later give its buffer back to the connection
    // through written.
    void start(Handlers handlers) override { handlers_ = std::move(handlers); }
    void send(Bytes bytes, std::function<void()> sent) override {
        // A send after the finish is counted instead of recorded, so the test can tell it apart
        // from frames that went out in time. The expected count is 0.
        if (finished) {
            ++afterFinish;
        } else {
            // This has to be a copy, because the buffer itself is moved into the posted completion
            // below and may then be overwritten by a later seal.
            writes.push_back(bytes);
        }
        // Taken later, as a socket write completes, and its buffer handed back
        // to be sealed into again, as it was left.
        asio::post(strand_, [this, bytes = std::move(bytes), sent = std::move(sent)]() mutable {
            // The handlers may have been cleared by finishSending between the send and this
            // completion, so the check is needed. The sent callback belongs to the single write
            // and runs even then.
            if (handlers_.written)
                handlers_.written(std::move(bytes));
            if (sent)
                sent();
        });
    }
    void finishSending(std::function<void()> done) override {
        finished = true;
        handlers_ = {};  // they hold the connection: it goes once the test lets go
        // Posting puts done behind the write completions already queued on the strand, so the
        // connection hears of the end after those writes.
        if (done)
            asio::post(strand_, std::move(done));
    }
    void close() override {}

    std::vector<Bytes> writes;
    bool finished = false;
    int afterFinish = 0;

  private:
    // The test passes the strand the connection runs on, so completions never overlap with the
    // connection's own work.
    asio::any_io_executor strand_;
    Handlers handlers_;
};

// Keeps just the ways a transfer can end, in order, so a second report or a finish after a failure
// shows up as an extra entry. It needs no lock, because the connection's strand runs only while
// the test's own thread runs the io_context.
class EndRecorder final : public OutboundNearbyConnectionDelegate {
  public:
    void outboundConnectionWasEstablished(OutboundNearbyConnection&) override {}
    void outboundConnectionTransferAccepted(OutboundNearbyConnection&) override {}
    void outboundConnectionProgress(OutboundNearbyConnection&, double) override {}
    void outboundConnectionFailed(OutboundNearbyConnection&, const NearbyError& error) override {
        ends.push_back("fail " + error.detail());
    }
    void outboundConnectionTransferFinished(OutboundNearbyConnection&) override {
        ends.push_back("finish");
    }
    std::vector<std::string> ends;
};

// A byte payload carrying one sharing frame, sealed by the receiver's end.
Bytes sealedSharingFrame(SecureChannel& receiver, const sn::Frame& sharing) {
    nc::OfflineFrame frame;
    frame.set_version(nc::OfflineFrame::V1);
    frame.mutable_v1()->set_type(nc::V1Frame::PAYLOAD_TRANSFER);
    auto* transfer = frame.mutable_v1()->mutable_payload_transfer();
    transfer->set_packet_type(nc::PayloadTransferFrame::DATA);
    const std::string body = sharing.SerializeAsString();
    auto* header = transfer->mutable_payload_header();
    header->set_id(99);
    header->set_type(nc::PayloadTransferFrame::PayloadHeader::BYTES);
    header->set_total_size(static_cast<std::int64_t>(body.size()));
    // The whole message travels in one chunk: offset 0, total size equal to the body, and flag bit
    // 1 to mark it as the last.
    transfer->mutable_payload_chunk()->set_flags(1);
    transfer->mutable_payload_chunk()->set_offset(0);
    transfer->mutable_payload_chunk()->set_body(body);
    // Sealing uses up the channel's next sequence number, so sealed frames must be handed to the
    // connection in the order they were made.
    return receiver.seal(bytesOf(frame.SerializeAsString()));
}

// What the receiver reads from the recorded writes: one word per frame
// ("bytes", "chunk <offset>", "last <offset>", "disconnect"), opened in order
// by the receiver's channel, which checks every sequence number.
std::vector<std::string> readFrames(const std::vector<Bytes>& writes, SecureChannel& receiver) {
    std::vector<std::string> out;
    for (const Bytes& write : writes) {
        // One write may hold several frames back to back, so the inner loop walks the buffer until
        // it is used up instead of expecting one frame per write.
        for (std::size_t at = 0; at < write.size();) {
            // The length prefix is four bytes, most significant first: 00 00 01 2C is 256 + 44 =
            // 300. With at = 0 the sealed message is then bytes 4 to 303 and the next prefix
            // starts at 304.
            const std::size_t length = (std::size_t{write[at]} << 24) |
                                       (std::size_t{write[at + 1]} << 16) |
                                       (std::size_t{write[at + 2]} << 8) | write[at + 3];
            // A frame out of sequence makes this throw, which the caller turns into a test
            // failure. The frames must therefore be opened in the order they were written, and
            // once only.
            const auto inner = receiver.open({write.data() + at + 4, length});
            at += 4 + length;
            nc::OfflineFrame frame;
            EXPECT_TRUE(frame.ParseFromArray(inner.data(), static_cast<int>(inner.size())));
            if (frame.v1().type() == nc::V1Frame::DISCONNECTION) {
                out.push_back("disconnect");
                continue;
            }
            const auto& transfer = frame.v1().payload_transfer();
            if (transfer.payload_header().type() ==
                nc::PayloadTransferFrame::PayloadHeader::BYTES) {
                out.push_back("bytes");
                continue;
            }
            // Bit 0 of the flags marks the last chunk. The sender puts it on a frame of its own
            // after the data, so its offset is the file's full size.
            const bool last = (transfer.payload_chunk().flags() & 1) != 0;
            out.push_back((last ? "last " : "chunk ") +
                          std::to_string(transfer.payload_chunk().offset()));
        }
    }
    return out;
}

TEST(NearbyOrderedSending, ChunksGoOutInSequenceAndASealingFailureEndsTheTransfer) {
    constexpr std::size_t chunk = OutboundNearbyConnection::chunkBytes;
    // Sequence numbers: the introduction takes 1 and 2, the eight chunks 3 to
    // 10, the last-chunk frame 11 and the disconnection 12.
    std::vector<std::string> allChunks{"bytes", "bytes"};
    for (std::size_t i = 0; i < 8; ++i)
        allChunks.push_back("chunk " + std::to_string(i * chunk));
    struct Row {
        const char* name;
        std::int32_t failAt;  // 0: nothing fails
        // Numbering starts at 1, so this is failAt - 1. A failure at 7 leaves six frames before
        // it: two of the introduction and the chunks numbered 3 to 6.
        std::size_t framesBeforeFailure;
    };
    const Row rows[] = {
        {"nothing fails", 0, 0},
        {"the first chunk", 3, 2},
        {"a middle chunk", 7, 6},
        {"the last-chunk frame", 11, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        quorveline::testing::TempDir temp;
        const auto path = temp / "oito.bin";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the connection is created from its path.
        std::ofstream(path, std::ios::binary) << std::string(8 * chunk, 'q');

        asio::io_context io;
        // While chunks are being sealed on other threads the io_context can be without work. The
        // guard keeps it from stopping then, since a stopped context would make each later
        // run_one_for return at once.
        auto guard = asio::make_work_guard(io);
        auto strand = asio::make_strand(io);
        auto transport = std::make_shared<RecordingTransport>(strand);
        auto connection = OutboundNearbyConnection::create(
            transport, "RECV", strand, {ShareItem::ofFile(path)}, {"SEND", "Remetente", {}});
        auto recorder = std::make_shared<EndRecorder>();
        connection->setDelegate(recorder);
        const SecureChannelKeys keys{Bytes(32, 1), Bytes(32, 2), Bytes(32, 3), Bytes(32, 4)};
        // The mirrored keys give the receiver's side of the channel. One object both seals the
        // replies and later opens the recorded writes, with its counters for each direction
        // starting fresh in each row.
        SecureChannel receiver(keys.mirrored());
        // The connection is driven only from its strand. Nothing in this lambda runs until the
        // loop below runs the io_context, and the locals it captures by reference outlive that
        // loop.
        asio::post(strand, [&] {
            connection->start();
            // The handshake is skipped: the connection gets its keys directly and waits for the
            // peer's paired-key result, which is the first frame handed to it below.
            connection->enterSecureStateForTesting(
                keys, OutboundNearbyConnection::State::sentPairedKeyResult);
            // Set before any frame is processed, so that it is in place when the first sequence
            // number is used. With 0 nothing fails.
            connection->failSealingForTesting(row.failAt);
            sn::Frame result;
            result.set_version(sn::Frame::V1);
            result.mutable_v1()->set_type(sn::V1Frame::PAIRED_KEY_RESULT);
            result.mutable_v1()->mutable_paired_key_result()->set_status(
                sn::PairedKeyResultFrame::SUCCESS);
            Bytes sealed = sealedSharingFrame(receiver, result);
            connection->processReceivedFrame(sealed);
            sn::Frame accept;
            accept.set_version(sn::Frame::V1);
            accept.mutable_v1()->set_type(sn::V1Frame::RESPONSE);
            accept.mutable_v1()->mutable_connection_response()->set_status(
                sn::ConnectionResponseFrame::ACCEPT);
            sealed = sealedSharingFrame(receiver, accept);
            // The acceptance is what starts the file chunks. It must come after the paired-key
            // result, which lets the introduction go out first.
            connection->processReceivedFrame(sealed);
        });
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{20};
        // Both events are awaited, because the stream's finish and the report to the delegate need
        // not come in the same step.
        while (!(transport->finished && !recorder->ends.empty()) &&
               std::chrono::steady_clock::now() < deadline) {
            // Short slices let the loop look at the deadline even when no work arrives.
            io.run_one_for(std::chrono::milliseconds{20});
        }
        // Late seals of chunks after a failure still come back to the strand.
        const auto settle = std::chrono::steady_clock::now() + std::chrono::milliseconds{300};
        while (std::chrono::steady_clock::now() < settle)
            io.run_one_for(std::chrono::milliseconds{20});

        ASSERT_TRUE(transport->finished);
        EXPECT_EQ(transport->afterFinish, 0);
        std::vector<std::string> frames;
        // The channel checks the sequence numbers while opening, so a missing or swapped frame
        // throws here before the words are even compared.
        ASSERT_NO_THROW(frames = readFrames(transport->writes, receiver))
            << "a gap or a swap in the sequence numbers";
        if (row.failAt == 0) {
            auto expected = allChunks;
            expected.push_back("last " + std::to_string(8 * chunk));
            expected.push_back("disconnect");
            EXPECT_EQ(frames, expected);
            EXPECT_EQ(recorder->ends, std::vector<std::string>{"finish"});
        } else {
            // A prefix of the stream, and nothing from the failed frame on.
            ASSERT_LE(frames.size(), row.framesBeforeFailure);
            EXPECT_GE(frames.size(), 2u) << "the introduction went out before";
            EXPECT_EQ(frames, std::vector<std::string>(allChunks.begin(),
                                                       allChunks.begin() + frames.size()));
            // Exactly one end report, and a failure: no second failure and no finish may follow
            // it.
            ASSERT_EQ(recorder->ends.size(), 1u);
            EXPECT_NE(recorder->ends[0].find("falha provocada pelo teste"), std::string::npos)
                << recorder->ends[0];
        }
        // The last reference held here is dropped on the strand, where the connection's work runs,
        // and the io_context is run once more so that this happens before the locals go.
        asio::post(strand, [&] { connection.reset(); });
        io.run_one_for(std::chrono::milliseconds{50});
    }
}

}  // namespace
}  // namespace quorveline::nearby
