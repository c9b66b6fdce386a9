// The length-prefixed framing under a connection: frames reach it whole and
// in order however the peer's bytes are cut into reads, and a trusted peer's
// frames are read straight into the buffer they are handled in.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include "NearbyShare/engine/holding_budget.h"
#include "NearbyShare/engine/nearby_connection.h"
#include "NearbyShare/engine/received_body.h"

namespace quorveline::nearby {
namespace {

// Reads the way TcpTransport does: into the room the connection names before
// each read, or into a buffer of its own when it names none.
class ReadingTransport final : public NearbyTransport {
  public:
    void start(Handlers handlers) override { handlers_ = std::move(handlers); }
    void send(Bytes, std::function<void()> sent) override {
        if (sent)
            sent();
    }
    void finishSending(std::function<void()> done) override {
        if (done)
            done();
    }
    void close() override {}

    // Hands `stream` over in reads of `readSize(i)` bytes at most (the i-th
    // read); `afterRead(i)` runs after each.
    void feed(const Bytes& stream, const std::function<std::size_t(std::size_t)>& readSize,
              const std::function<void(std::size_t)>& afterRead = nullptr) {
        std::size_t at = 0;
        for (std::size_t i = 0; at < stream.size(); ++i) {
            std::size_t n = std::min(readSize(i), stream.size() - at);
            std::span<std::uint8_t> room =
                handlers_.readInto ? handlers_.readInto() : std::span<std::uint8_t>();
            if (room.empty()) {
                own_.assign(stream.begin() + static_cast<std::ptrdiff_t>(at),
                            stream.begin() + static_cast<std::ptrdiff_t>(at + n));
                bytesThroughOwnBuffer += n;
                handlers_.received(own_);
            } else {
                offered.push_back({at, room.size()});
                n = std::min(n, room.size());
                std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(at), n, room.begin());
                rooms.push_back(room.first(n));
                handlers_.received(room.first(n));
            }
            at += n;
            if (afterRead)
                afterRead(i);
        }
    }

    std::size_t bytesThroughOwnBuffer = 0;
    // Each room the connection offered: where in the stream, and how large.
    struct Offer {
        std::size_t at;
        std::size_t bytes;
    };
    std::vector<Offer> offered;
    // Where the reads into the connection's room put their bytes, since the
    // last frame was handled.
    std::vector<std::span<std::uint8_t>> rooms;

  private:
    Handlers handlers_;
    Bytes own_;
};

class RecordingConnection final : public NearbyConnection {
  public:
    static std::shared_ptr<RecordingConnection> create(std::shared_ptr<ReadingTransport> transport,
                                                       asio::any_io_executor strand) {
        return std::shared_ptr<RecordingConnection>(
            new RecordingConnection(std::move(transport), std::move(strand)));
    }

    void processReceivedFrame(std::span<std::uint8_t> frame) override {
        frames.emplace_back(frame.begin(), frame.end());
        if (!frame.empty()) {
            // Its first and last bytes lie where reads put them: the frame
            // was not copied on its way.
            const auto within = [&](const std::uint8_t* p) {
                return std::any_of(transport_->rooms.begin(), transport_->rooms.end(),
                                   [p](std::span<std::uint8_t> r) {
                                       return p >= r.data() && p < r.data() + r.size();
                                   });
            };
            inPlace.push_back(within(frame.data()) && within(&frame.back()));
        }
        transport_->rooms.clear();
    }

    void trustFromNow() { releaseHoldings(); }
    void holdAsStranger(std::shared_ptr<HoldingBudget> budget) {
        // Past the key agreement: frames of any length up to the limit.
        encryptionDone_ = true;
        holdWithin(std::move(budget), "192.0.2.7");
    }

    std::vector<Bytes> frames;
    std::vector<bool> inPlace;

  protected:
    bool isServer() const override { return true; }
    void processTransferSetupFrame(const sharing::nearby::Frame&) override {}

  private:
    RecordingConnection(std::shared_ptr<ReadingTransport> transport, asio::any_io_executor strand)
        : NearbyConnection(transport, "framing", std::move(strand)),
          transport_(std::move(transport)) {}

    std::shared_ptr<ReadingTransport> transport_;
};

std::vector<Bytes> framesOfLengths(const std::vector<std::size_t>& lengths) {
    std::vector<Bytes> frames;
    std::uint8_t next = 1;
    for (std::size_t length : lengths) {
        Bytes frame(length);
        for (auto& byte : frame)
            byte = next++;
        frames.push_back(std::move(frame));
    }
    return frames;
}

Bytes streamOf(const std::vector<Bytes>& frames) {
    Bytes stream;
    for (const Bytes& frame : frames) {
        const auto length = static_cast<std::uint32_t>(frame.size());
        for (int shift : {24, 16, 8, 0})
            stream.push_back(static_cast<std::uint8_t>(length >> shift));
        stream.insert(stream.end(), frame.begin(), frame.end());
    }
    return stream;
}

TEST(NearbyFraming, FramesArriveWholeHoweverTheStreamIsCutAndATrustedPeersInPlace) {
    // File chunks (512 KiB and more), small frames between them, empty ones,
    // and lengths around the 4-byte length prefix.
    const auto frames =
        framesOfLengths({0, 1, 3, 4, 5, 100, 524'400, 2, 0, 4096, 700'001, 17, 524'400, 6});
    const Bytes stream = streamOf(frames);
    // How the socket cuts the stream: the i-th read gets at most this much.
    struct Cut {
        const char* name;
        std::function<std::size_t(std::size_t)> readSize;
    };
    const std::vector<Cut> cuts{
        {"a byte at a time", [](std::size_t) { return 1; }},
        {"three bytes", [](std::size_t) { return 3; }},
        {"the length prefix's size", [](std::size_t) { return 4; }},
        {"five bytes", [](std::size_t) { return 5; }},
        {"64 KiB and a bit", [](std::size_t) { return 65'543; }},
        {"everything waiting", [](std::size_t) { return 8 << 20; }},
        {"mixed",
         [](std::size_t i) {
             static constexpr std::size_t sizes[] = {1, 4, 7, 1000, 300'000, 2, 9000};
             return sizes[i % std::size(sizes)];
         }},
    };
    // Who the peer is: trusted from the start; a stranger held within the
    // budget throughout; a stranger trusted once a fifth of the stream
    // arrived, partway through a frame.
    enum class Peer { trusted, stranger, trustedPartway };
    for (const Peer peer : {Peer::trusted, Peer::stranger, Peer::trustedPartway}) {
        for (const Cut& cut : cuts) {
            if (peer == Peer::stranger && std::string(cut.name) == "a byte at a time")
                continue;  // the same path as three bytes, a million reads longer
            if (peer == Peer::trustedPartway && std::string(cut.name) == "everything waiting")
                continue;  // all of it is read before it is trusted
            SCOPED_TRACE(std::string(cut.name) + (peer == Peer::trusted    ? ", trusted"
                                                  : peer == Peer::stranger ? ", stranger"
                                                                           : ", trusted partway"));
            asio::io_context io;
            auto transport = std::make_shared<ReadingTransport>();
            auto connection = RecordingConnection::create(transport, asio::make_strand(io));
            connection->start();
            if (peer != Peer::trusted)
                connection->holdAsStranger(std::make_shared<HoldingBudget>(8 << 20, 64 << 20));
            std::size_t read = 0;
            std::size_t bytesWhenTrusted = stream.size();
            transport->feed(stream, cut.readSize, [&](std::size_t i) {
                read += cut.readSize(i);
                if (peer == Peer::trustedPartway && bytesWhenTrusted == stream.size() &&
                    read >= stream.size() / 5) {
                    connection->trustFromNow();
                    bytesWhenTrusted = transport->bytesThroughOwnBuffer;
                }
            });

            ASSERT_FALSE(connection->lastError()) << connection->lastError()->detail();
            ASSERT_EQ(connection->frames.size(), frames.size());
            for (std::size_t i = 0; i < frames.size(); ++i)
                EXPECT_TRUE(connection->frames[i] == frames[i]) << "frame " << i;
            switch (peer) {
                case Peer::trusted:
                    EXPECT_EQ(transport->bytesThroughOwnBuffer, 0u);
                    EXPECT_EQ(
                        std::count(connection->inPlace.begin(), connection->inPlace.end(), false),
                        0);
                    break;
                case Peer::stranger:
                    // What it holds follows what it sent: the room a frame
                    // under way offers is a quarter of what it has of it and
                    // a small read more at most, never what it announced.
                    for (const auto& offer : transport->offered) {
                        std::size_t start = 0;
                        for (std::size_t i = 0, at = 0; i < frames.size() && at <= offer.at; ++i) {
                            start = at;
                            at += 4 + frames[i].size();
                        }
                        const std::size_t here = offer.at - start;
                        EXPECT_LE(offer.bytes,
                                  here / 4 + NearbyConnection::untrustedReadBytes + 1024)
                            << "at " << offer.at << ", " << here << " bytes of the frame here";
                    }
                    break;
                case Peer::trustedPartway:
                    EXPECT_EQ(transport->bytesThroughOwnBuffer, bytesWhenTrusted)
                        << "read through the transport's buffer after it was trusted";
                    // The last frames, wholly after it: in place.
                    EXPECT_TRUE(connection->inPlace.back());
                    EXPECT_TRUE(connection->inPlace[connection->inPlace.size() - 2]);
                    break;
            }
        }
    }
}

TEST(NearbyFraming, AChunkWaitingForTheDiskCountsItsWholeBufferAndOnlySmallOnesAreKept) {
    // A chunk's body keeps the buffer its frame was read into until the
    // disk is done with it; what that buffer holds beside the body counts
    // too, and a buffer larger than a chunk's frame is not kept after.
    const struct {
        const char* name;
        std::size_t capacity;
        bool kept;
    } cases[] = {
        {"a chunk's frame", 512 * 1024 + 200, true},
        {"the largest kept", ReceiveBuffers::largestKept, true},
        {"one byte more", ReceiveBuffers::largestKept + 1, false},
        {"a one-byte chunk in a frame of 5 MB", 5'000'100, false},
    };
    for (const auto& c : cases) {
        auto buffers = std::make_shared<ReceiveBuffers>();
        FrameBuffer frame;
        frame.reserve(c.capacity);
        frame.append(Bytes(c.capacity, 7));
        {
            const ReceivedBody body(std::move(frame), c.capacity - 1, 1, buffers);
            EXPECT_EQ(body.size(), 1u) << c.name;
            EXPECT_EQ(body.capacity(), c.capacity) << c.name;
        }
        const FrameBuffer next = buffers->take();
        EXPECT_EQ(next.capacity(), c.kept ? c.capacity : 0) << c.name;
        EXPECT_TRUE(next.empty()) << c.name;
    }
}

}  // namespace
}  // namespace quorveline::nearby
