/*
 * Checks how frames are laid out on the wire and how a decoder recovers them from a byte stream
 * cut at arbitrary places. A frame is a four-byte big-endian payload length, one type byte, then
 * the payload. The decoder is driven in two ways: push takes bytes and returns the frames they
 * complete, while prepare, commit and next let the caller write into the decoder's own room and
 * then draw frames out. The last tests cover PayloadBuffers, a pool whose state is shared by the
 * whole process, so what one test leaves there is visible to the next.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "QuorvelineCore/protocol/frame.h"
#include "QuorvelineCore/protocol/frame_decoder.h"
#include "QuorvelineCore/protocol/payload_buffers.h"
#include "QuorvelineCore/protocol/quorveline_protocol.h"

using namespace quorveline;

namespace {

// Takes ints so that character literals and values such as 0xff can stand in one braced list; each
// is narrowed to a byte here.
Bytes bytesOf(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values)
        out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The error text a push raises, or "" when it raises nothing.
std::string pushError(FrameDecoder& decoder, const Bytes& bytes) {
    try {
        decoder.push(bytes);
    } catch (const FramingError& e) {
        // Checked inside the helper, so a framing error that is not fatal fails the calling test
        // even when its text matches.
        EXPECT_TRUE(e.isFatal());
        return e.message();
    }
    return "";
}

}  // namespace

TEST(Frame, EncodesHeaderThenPayload) {
    // An empty payload still gets a full header: four zero length bytes and type byte 3.
    EXPECT_EQ(Frame::encode(FrameType::ping, Bytes{}), bytesOf({0, 0, 0, 0, 3}));
    EXPECT_EQ(Frame::encode(FrameType::control, "abc"), bytesOf({0, 0, 0, 3, 1, 'a', 'b', 'c'}));
    // The length 0x010203 (66051) gives the header bytes 0, 1, 2, 3, all different, so a swapped
    // byte order would show.
    const Frame bulk{FrameType::bulk, Bytes(0x010203, 7)};
    const Bytes wire = bulk.encoded();
    // Has to stop the test on failure, because the next line reads five bytes from the front.
    ASSERT_EQ(wire.size(), 0x010203u + frameHeaderSize);
    EXPECT_EQ(Bytes(wire.begin(), wire.begin() + 5), bytesOf({0, 1, 2, 3, 2}));
}

TEST(Frame, PayloadLimitIsInclusive) {
    // 1048576 bytes must still encode, and one more must throw rather than be cut short.
    const Bytes atLimit(QuorvelineProtocol::maxFramePayload, 0);
    EXPECT_EQ(Frame::encode(FrameType::bulk, atLimit).size(), atLimit.size() + 5);
    try {
        Frame::encode(FrameType::bulk, Bytes(QuorvelineProtocol::maxFramePayload + 1, 0));
        FAIL() << "no error";
    } catch (const FramingError& e) {
        EXPECT_EQ(e, FramingError("payload de 1048577 bytes excede o máximo de 1048576", true));
    }
}

TEST(Frame, TypeFromByte) {
    EXPECT_EQ(frameTypeFromByte(1), FrameType::control);
    EXPECT_EQ(frameTypeFromByte(4), FrameType::pong);
    // 0 and 5 are the neighbours of the valid range 1 to 4; they give no value instead of being
    // cast to an enumerator that does not exist.
    EXPECT_EQ(frameTypeFromByte(0), std::nullopt);
    EXPECT_EQ(frameTypeFromByte(5), std::nullopt);
    EXPECT_EQ(frameTypeFromByte(255), std::nullopt);
}

TEST(FrameDecoder, OneByteAtATimeCompletesOnTheLastByte) {
    const Bytes wire = Frame::encode(FrameType::control, "hello");
    FrameDecoder decoder;
    // Stops one byte short of the end. "hello" makes a 10-byte frame, so nine pushes return
    // nothing while the buffered count climbs from 1 to 9, and the tenth byte completes it.
    for (std::size_t i = 0; i + 1 < wire.size(); ++i) {
        EXPECT_TRUE(decoder.push(Bytes{wire[i]}).empty()) << i;
        EXPECT_EQ(decoder.bufferedBytes(), i + 1);
    }
    const auto frames = decoder.push(Bytes{wire.back()});
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], (Frame{FrameType::control, Bytes{'h', 'e', 'l', 'l', 'o'}}));
    EXPECT_EQ(decoder.bufferedBytes(), 0u);
}

TEST(FrameDecoder, SeveralFramesAndATailInOnePush) {
    // 15 bytes on the wire: a 5-byte header and 10 digits. The stream below carries the first 8,
    // meaning the header and three digits, so the remaining 7 have to arrive in a later push.
    const Bytes third = Frame::encode(FrameType::bulk, "0123456789");
    const Bytes wire =
        concat({Frame::encode(FrameType::ping, Bytes{}), Frame::encode(FrameType::control, "{}"),
                Bytes(third.begin(), third.begin() + 8)});
    FrameDecoder decoder;
    const auto frames = decoder.push(wire);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0], (Frame{FrameType::ping, {}}));
    EXPECT_EQ(frames[1], (Frame{FrameType::control, Bytes{'{', '}'}}));
    EXPECT_EQ(decoder.bufferedBytes(), 8u);
    // An empty push changes nothing; the rest of the tail completes the frame.
    EXPECT_TRUE(decoder.push(Bytes{}).empty());
    const auto rest = decoder.push(Bytes(third.begin() + 8, third.end()));
    ASSERT_EQ(rest.size(), 1u);
    EXPECT_EQ(rest[0].encoded(), third);
    EXPECT_EQ(decoder.bufferedBytes(), 0u);
}

TEST(FrameDecoder, OverlongLengthFailsAsSoonAsTheHeaderIsIn) {
    FrameDecoder decoder;
    // These four bytes already spell out 4294967295, yet nothing is raised: the length is judged
    // only once the type byte completes the header.
    EXPECT_EQ(pushError(decoder, bytesOf({0xff, 0xff, 0xff, 0xff})), "");
    EXPECT_EQ(pushError(decoder, bytesOf({1})),
              "frame anuncia 4294967295 bytes, acima do máximo de 1048576");

    FrameDecoder justOver;
    // 0x00100001 is 1048577, one past the limit, and is refused with no payload byte received.
    EXPECT_EQ(pushError(justOver, bytesOf({0x00, 0x10, 0x00, 0x01, 2})),
              "frame anuncia 1048577 bytes, acima do máximo de 1048576");
    // The largest allowed length waits for its payload.
    FrameDecoder atLimit;
    EXPECT_EQ(pushError(atLimit, bytesOf({0x00, 0x10, 0x00, 0x00, 2})), "");
    EXPECT_EQ(atLimit.bufferedBytes(), 5u);
}

TEST(FrameDecoder, UnknownTypeFailsOnlyOnceTheWholeFrameIsIn) {
    // The type is printed in hex without padding, so 0 reads 0x0 and 5 reads 0x5.
    for (const auto& [byte, text] :
         std::vector<std::pair<int, std::string>>{{0x2a, "tipo de frame desconhecido: 0x2a"},
                                                  {0x00, "tipo de frame desconhecido: 0x0"},
                                                  {0x05, "tipo de frame desconhecido: 0x5"},
                                                  {0xff, "tipo de frame desconhecido: 0xff"}}) {
        FrameDecoder decoder;
        // The length is 2, so the header and 'x' pass without complaint and the error comes with
        // 'y', the last byte of the frame.
        EXPECT_EQ(pushError(decoder, bytesOf({0, 0, 0, 2, byte})), "");
        EXPECT_EQ(pushError(decoder, bytesOf({'x'})), "");
        EXPECT_EQ(pushError(decoder, bytesOf({'y'})), text);
    }
}

TEST(FrameDecoder, FailureReturnsNoFrameKeepsEveryByteAndRepeatsUntilReset) {
    const Bytes good = Frame::encode(FrameType::control, "ok");
    const Bytes bad = bytesOf({0, 0, 0, 1, 9, 'z'});
    // The same 13 bytes reach the decoder in two ways: in one push into an empty decoder, or as 12
    // bytes behind one that is already buffered. Both must fail alike.
    for (bool startEmpty : {true, false}) {
        FrameDecoder decoder;
        Bytes first = concat({good, bad});
        if (!startEmpty) {
            // Reach the buffered path: hold one byte of the first frame back.
            EXPECT_TRUE(decoder.push(Bytes{first[0]}).empty());
            first.erase(first.begin());
        }
        // The good frame comes first in the stream, but the push throws because of the bad one
        // behind it, so the caller does not get the good one either.
        EXPECT_EQ(pushError(decoder, first), "tipo de frame desconhecido: 0x9");
        // Counts 7 + 6 = 13 bytes: the good frame is not consumed by the failed push.
        EXPECT_EQ(decoder.bufferedBytes(), good.size() + bad.size());
        EXPECT_EQ(pushError(decoder, Bytes{}), "tipo de frame desconhecido: 0x9");
        // A valid frame does not clear the failure; the same error comes back until reset.
        EXPECT_EQ(pushError(decoder, good), "tipo de frame desconhecido: 0x9");

        decoder.reset();
        EXPECT_EQ(decoder.bufferedBytes(), 0u);
        const auto frames = decoder.push(good);
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].payload, (Bytes{'o', 'k'}));
    }
}

// Property: however a stream is cut, the decoder hands out the same frames in
// the same order as for the whole stream, and holds nothing at the end.
TEST(FrameDecoder, RandomCutsYieldTheSameFramesAsTheWholeStream) {
    // The fixed seed repeats the same rounds on each run with the same standard library, so the
    // round number printed on failure is enough to find the case again.
    std::mt19937 rng(20240521);
    for (int round = 0; round < 300; ++round) {
        std::vector<Frame> sent;
        Bytes stream;
        // Zero frames is a wanted case: the stream is empty, the reading loops do not run, and
        // both lists must be empty.
        const int count = std::uniform_int_distribution(0, 12)(rng);
        for (int i = 0; i < count; ++i) {
            // Indexes 0 to 3, so allFrameTypes must hold at least four entries.
            const auto type = allFrameTypes[std::uniform_int_distribution(0, 3)(rng)];
            // Mostly small frames, now and then one that spans many reads.
            const std::size_t size = std::uniform_int_distribution(0, 9)(rng) == 0
                                         ? std::uniform_int_distribution<std::size_t>(
                                               0, QuorvelineProtocol::maxFramePayload)(rng)
                                         : std::uniform_int_distribution<std::size_t>(0, 40)(rng);
            Bytes payload(size);
            for (auto& b : payload)
                b = static_cast<std::uint8_t>(rng());
            sent.push_back(Frame{type, payload});
            const Bytes wire = Frame::encode(type, payload);
            stream.insert(stream.end(), wire.begin(), wire.end());
        }

        FrameDecoder whole;
        // Stops here on a mismatch, since the cut runs below are only meaningful when the uncut
        // stream decodes correctly.
        ASSERT_EQ(whole.push(stream), sent);

        FrameDecoder cut;
        std::vector<Frame> received;
        std::size_t pos = 0;
        while (pos < stream.size()) {
            // Pieces from empty to larger than a frame, biased toward small.
            const std::size_t limit = std::uniform_int_distribution(0, 3)(rng) == 0 ? 200'000 : 12;
            // A piece may be empty, which does not advance pos; the loop still ends because later
            // draws do. The min keeps subspan inside the stream.
            const std::size_t n = std::min(
                stream.size() - pos, std::uniform_int_distribution<std::size_t>(0, limit)(rng));
            auto frames = cut.push(std::span(stream).subspan(pos, n));
            received.insert(received.end(), frames.begin(), frames.end());
            pos += n;
        }
        EXPECT_EQ(received, sent) << "round " << round;
        EXPECT_EQ(cut.bufferedBytes(), 0u);

        // A reader that receives into the decoder's own room, large frames
        // straight into their payload, gets the same frames.
        FrameDecoder inPlace;
        received.clear();
        pos = 0;
        while (pos < stream.size()) {
            const std::size_t want = std::uniform_int_distribution<std::size_t>(1, 300'000)(rng);
            const auto room = inPlace.prepare(want);
            // An empty room would make n zero below and the loop would spin without advancing.
            ASSERT_FALSE(room.empty());
            // Simulates a short read: at most the room offered, the bytes left and a random count
            // up to want. All three are at least 1, so each pass makes progress.
            const std::size_t n =
                std::min({room.size(), stream.size() - pos,
                          std::uniform_int_distribution<std::size_t>(1, want)(rng)});
            std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(pos), n, room.begin());
            // Tells the decoder how much of the room was really filled, which may be less than it
            // offered.
            inPlace.commit(n);
            pos += n;
            // One commit can complete several small frames, so frames are drawn until next has
            // none left before more room is requested.
            while (auto frame = inPlace.next())
                received.push_back(std::move(*frame));
        }
        EXPECT_EQ(received, sent) << "round " << round;
        EXPECT_EQ(inPlace.bufferedBytes(), 0u);
    }
}

TEST(FrameDecoder, ReadInPlaceALargeFrameOfUnknownTypeFailsOnceItIsIn) {
    // Ten bytes over the threshold, so the payload is large enough to be received straight into
    // its own buffer.
    const Bytes payload(FrameDecoder::inPlaceThreshold + 10, 7);
    Bytes wire = Frame::encode(FrameType::bulk, payload);
    // Index 4 is the type byte, after the four length bytes; 9 is not a known type.
    wire[4] = 9;
    FrameDecoder decoder;
    auto room = decoder.prepare(100);
    std::copy_n(wire.begin(), 100, room.begin());
    decoder.commit(100);
    // The header and 95 payload bytes are in, the bad type among them, and next still reports
    // neither a frame nor an error.
    EXPECT_EQ(decoder.next(), std::nullopt);
    room = decoder.prepare(1'000'000);
    ASSERT_EQ(room.size(), wire.size() - 100);  // exactly what the frame still lacks
    std::copy(wire.begin() + 100, wire.end(), room.begin());
    // Outside the try block: the error is expected from next, not from commit.
    decoder.commit(room.size());
    try {
        decoder.next();
        FAIL() << "no error";
    } catch (const FramingError& e) {
        EXPECT_EQ(e.message(), "tipo de frame desconhecido: 0x9");
    }
}

namespace {

// Makes each byte depend on its position and the seed, so shifted or foreign bytes show up. i * 31
// alone repeats every 256 bytes; i >> 9 changes the run every 512. With seed 1, bytes 0, 1, 256
// and 512 are 1, 32, 1 and 2.
Bytes chunkPattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + i * 31 + (i >> 9));
    return bytes;
}

}  // namespace

TEST(PayloadBuffers, ABufferGivenBackIsHandedOutAgainAtTheAskedSize) {
    Bytes first(256 * 1024, 0xAB);
    // Taken before the move, because first no longer owns the memory afterwards. The equal address
    // below is what proves reuse.
    const std::uint8_t* memory = first.data();
    PayloadBuffers::give(std::move(first));
    const Bytes again = PayloadBuffers::take(100'000);
    EXPECT_EQ(again.data(), memory);
    EXPECT_EQ(again.size(), 100'000u);

    // Buffers below the kept size are simply freed.
    const std::size_t idle = PayloadBuffers::idleCount();
    PayloadBuffers::give(Bytes(100));
    EXPECT_EQ(PayloadBuffers::idleCount(), idle);
    EXPECT_EQ(PayloadBuffers::take(10).size(), 10u);

    // Past the idle bound a buffer given back is freed; trimming leaves a few.
    const std::size_t size = PayloadBuffers::minKeptCapacity;
    // Gives back four buffers more than the bound can hold, so the limit is reached whatever was
    // idle before.
    for (std::size_t i = 0; i < PayloadBuffers::maxIdleBytes / size + 4; ++i)
        PayloadBuffers::give(Bytes(size));
    EXPECT_LE(PayloadBuffers::idleBytes(), PayloadBuffers::maxIdleBytes);
    // Together with the line above this pins the total: within the bound, but with less than one
    // buffer's worth of it unused.
    EXPECT_GT(PayloadBuffers::idleBytes(), PayloadBuffers::maxIdleBytes - size);
    PayloadBuffers::trim();
    EXPECT_EQ(PayloadBuffers::idleCount(), PayloadBuffers::keptWhenTrimmed);
    EXPECT_EQ(PayloadBuffers::idleBytes(), PayloadBuffers::keptWhenTrimmed * size);
}

TEST(PayloadBuffers, ASharedBufferComesBackWhenItsLastHolderLetsGo) {
    // Empties the shared pool so that the counts below can be exact. Each buffer taken is a
    // temporary that is destroyed at once and does not return to the pool.
    while (PayloadBuffers::idleCount() > 0)
        (void)PayloadBuffers::take(PayloadBuffers::minKeptCapacity);
    auto shared = PayloadBuffers::share(Bytes(300'000, 1));
    const std::uint8_t* memory = shared->data();
    auto second = shared;
    shared.reset();
    // second still holds the buffer, so dropping the first holder must not give it back.
    EXPECT_EQ(PayloadBuffers::idleCount(), 0u);
    second.reset();
    ASSERT_EQ(PayloadBuffers::idleCount(), 1u);
    EXPECT_EQ(PayloadBuffers::take(300'000).data(), memory);
}

TEST(FrameDecoder, LargeFramesReadIntoUsedBuffersHoldOnlyTheirOwnBytes) {
    // Buffers left full of other bytes, of sizes around the frames' own.
    for (const std::size_t size : {70'000u, 262'154u, 300'000u, 262'154u})
        PayloadBuffers::give(Bytes(size, 0xEE));
    std::vector<Frame> sent;
    Bytes stream;
    std::uint8_t seed = 1;
    for (const std::size_t size : {262'154u, 80'000u, 290'000u, 262'154u, 100u, 75'722u}) {
        // Raising the seed gives each frame its own pattern, so bytes left over from an earlier
        // frame are told apart too.
        sent.push_back(Frame{FrameType::bulk, chunkPattern(size, seed++)});
        const Bytes wire = Frame::encode(FrameType::bulk, sent.back().payload);
        stream.insert(stream.end(), wire.begin(), wire.end());
    }
    FrameDecoder decoder;
    std::vector<Frame> received;
    for (std::size_t pos = 0; pos < stream.size();) {
        const auto room = decoder.prepare(32 * 1024);
        const std::size_t n = std::min(room.size(), stream.size() - pos);
        std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(pos), n, room.begin());
        decoder.commit(n);
        pos += n;
        while (auto frame = decoder.next()) {
            // Copied before the payload is moved into the pool on the next line. Giving it back
            // lets later frames land in memory that still holds earlier frames' bytes.
            received.push_back(*frame);
            PayloadBuffers::give(std::move(frame->payload));
        }
    }
    EXPECT_EQ(received, sent);
}
