// The fixed-layout payloads of the screen channel.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "QuorvelineCore/screen/screen_records.h"

using namespace quorveline;

namespace {

// Gives the framing error's text, or "" when the decode succeeds. Other exceptions pass through
// and fail the test.
std::string decodeError(const std::function<void()>& decode) {
    try {
        decode();
    } catch (const ScreenFramingError& e) {
        return e.message();
    }
    return "";
}

TEST(ScreenRecords, ShortPayloadsAreRefusedWithTheirNames) {
    // Each size is one byte below the minimum. The loop expects that size to fail and one byte
    // more to read, so for the first row 31 bytes fail and 32 pass.
    const struct {
        std::size_t size;
        std::function<void(const Bytes&)> decode;
        std::string error;
    } rows[] = {
        {31, [](const Bytes& b) { ScreenFrameHeader::decode(b); }, "FRAME com 31 bytes, mínimo 32"},
        {39, [](const Bytes& b) { ScreenFrameStats::decode(b); },
         "FRAME_STATS com 39 bytes, mínimo 40"},
        {0, [](const Bytes& b) { ScreenRequestIdr::decode(b); },
         "REQUEST_IDR com 0 bytes, mínimo 1"},
        {7, [](const Bytes& b) { ScreenPing::decode(b); }, "PING com 7 bytes, mínimo 8"},
        {23, [](const Bytes& b) { ScreenPong::decode(b); }, "PONG com 23 bytes, mínimo 24"},
        {0, [](const Bytes& b) { ScreenBye::decode(b); }, "BYE com 0 bytes, mínimo 1"},
        {23, [](const Bytes& b) { ScreenInputEvent::decode(b); }, "INPUT com 23 bytes, mínimo 24"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(decodeError([&] { row.decode(Bytes(row.size, 0)); }), row.error);
        EXPECT_EQ(decodeError([&] { row.decode(Bytes(row.size + 1, 0)); }), "") << row.error;
    }
}

TEST(ScreenRecords, RoundTripNegativeTimesAndUnknownValues) {
    // All bits set in the unsigned fields and negative times would expose a field that is cut
    // short or loses its sign.
    const ScreenFrameHeader header{0xFFFFFFFF, 0xFFFF, -1, -2, -3};
    EXPECT_EQ(ScreenFrameHeader::decode(header.encode({})), header);
    Bytes reserved = header.encode({});
    // Bytes 6 and 7 lie between the flags and the first time. Decoding must ignore them, so any
    // value there gives the same header.
    reserved[6] = reserved[7] = 0x5A;
    EXPECT_EQ(ScreenFrameHeader::decode(reserved), header);

    const ScreenFrameStats stats{9, 7, -1, INT64_MIN, INT64_MAX, 0};
    const Bytes statsBytes = stats.encode();
    ASSERT_EQ(statsBytes.size(), 40u);
    // The 7 must sit at offset 4 itself; a wider big-endian field would have 0 there.
    EXPECT_EQ(statsBytes[4], 7);
    EXPECT_EQ(ScreenFrameStats::decode(statsBytes), stats);

    EXPECT_EQ(ScreenRequestIdr::encode(ScreenRequestIdrReason::noCodecConfig), Bytes{4});
    // The raw number is returned, so an unknown reason such as 200 survives, and the trailing byte
    // is ignored.
    EXPECT_EQ(ScreenRequestIdr::decode(Bytes{200, 1}), 200);

    Bytes ping = ScreenPing::encode(-1);
    ping.push_back(0x77);
    EXPECT_EQ(ScreenPing::decode(ping), -1);

    const ScreenPong pong{-1, -5, 1};
    EXPECT_EQ(ScreenPong::decode(pong.encode()), pong);

    ScreenInputEvent input;
    input.version = 2;
    input.action = ScreenInputAction::scroll;
    input.flags = ScreenInputFlag::pen | ScreenInputFlag::twoFingers;
    input.x = 65535;
    input.dx = -300;
    input.dy = INT16_MIN;
    input.seq = 0xBEEF;
    input.tEvt = -1;
    const Bytes inputBytes = input.encode();
    ASSERT_EQ(inputBytes.size(), 24u);
    EXPECT_EQ(ScreenInputEvent::decode(inputBytes), input);
}

TEST(ScreenBye, CutsAndReadsItsText) {
    EXPECT_EQ(ScreenBye(ScreenByeCode::normal, "").encode(), Bytes{0});
    // One code byte plus 1024 bytes of text make 1025. A text one byte longer is cut to the same
    // size.
    EXPECT_EQ(ScreenBye(1, std::string(1024, 'x')).encode().size(), 1025u);
    EXPECT_EQ(ScreenBye(1, std::string(1025, 'x')).encode().size(), 1025u);
    // A 4-byte character straddling the limit goes whole.
    std::string straddling(1022, 'x');
    straddling += "\xF0\x9F\x98\x80";
    // 1022 + 4 is 1026, over the 1024 limit, so the whole character is dropped: 1 + 1022 = 1023.
    EXPECT_EQ(ScreenBye(1, straddling).encode().size(), 1023u);
    // Each character takes two bytes. A limit of 3 has room for one and a half, so only one stays;
    // a limit of 1 keeps nothing.
    EXPECT_EQ(ScreenBye::truncateUTF8("\xC3\xA9\xC3\xA9", 3), (Bytes{0xC3, 0xA9}));
    EXPECT_EQ(ScreenBye::truncateUTF8("\xC3\xA9", 1), Bytes{});

    EXPECT_EQ(ScreenBye::decode(Bytes{3}), ScreenBye(ScreenByeCode::protocolError, ""));
    // 0xFF never occurs in UTF-8. It is replaced by U+FFFD (EF BF BD) instead of making the whole
    // BYE fail.
    EXPECT_EQ(ScreenBye::decode(Bytes{0, 'o', 0xFF, 'k'}).text, "o\xEF\xBF\xBDk");
    const auto unknown = ScreenBye::decode(Bytes{200, 'a'});
    EXPECT_EQ(unknown.code, 200);
    EXPECT_FALSE(unknown.knownCode());
    // 11 is known while 10 is not, so the known codes have a gap and a simple upper bound could
    // not tell them apart.
    EXPECT_EQ(ScreenBye(11, "").knownCode(), ScreenByeCode::declined);
    EXPECT_FALSE(ScreenBye(10, "").knownCode());
    for (const auto code : allScreenByeCodes)
        EXPECT_EQ(ScreenBye(code, "").knownCode(), code);
    // A peer's text cannot forge log lines.
    EXPECT_EQ(ScreenBye(3, "fim\nfalso").describeForLog(), "code 3: fim\\nfalso");
}

}  // namespace
