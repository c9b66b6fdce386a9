// Screen-channel framing: the encoder and decoder against fixed byte vectors
// and against a stream written by Python's struct and cut at random points.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/screen/screen_records.h"
#include "QuorvelineCore/screen/screen_wire.h"
#include "support/subprocess.h"

using namespace quorveline;

namespace {

// Reads two digits per byte, so "00C3" gives 0x00 and 0xC3. stoi throws if a pair does not start
// with a hex digit.
Bytes hex(const std::string& text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Builds the five bytes before a payload: the payload length with its high byte first, then the
// type. 300 becomes 00 00 01 2C. Tests use it to announce a length without supplying the payload.
Bytes header(std::uint32_t length, std::uint8_t type) {
    return {static_cast<std::uint8_t>(length >> 24), static_cast<std::uint8_t>(length >> 16),
            static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length), type};
}

Bytes concat(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Gives the refusal text, or "" when the encoder accepts the type and size.
std::string encodeError(std::uint8_t type, const Bytes& payload) {
    try {
        ScreenWire::encode(type, payload);
    } catch (const ScreenFramingError& e) {
        return e.message();
    }
    return "";
}

// Uses a new decoder for each call, because one that has thrown keeps throwing and would spoil the
// next case.
std::string pushError(const Bytes& bytes) {
    ScreenFrameDecoder decoder;
    try {
        decoder.push(bytes);
    } catch (const ScreenFramingError& e) {
        return e.message();
    }
    return "";
}

TEST(ScreenWire, EncodesTheByteVectors) {
    // Length 8, type 0x16, then the number 1 as eight big-endian bytes. The length does not count
    // the five header bytes.
    EXPECT_EQ(ScreenWire::encode(ScreenFrameType::ping, ScreenPing::encode(1)),
              hex("00000008160000000000000001"));
    // Length 3 covers the code byte and the two bytes of the text.
    EXPECT_EQ(ScreenWire::encode(ScreenFrameType::bye, ScreenBye(0, "\xC3\xA9").encode()),
              hex("000000031F00C3A9"));
    // The 35-byte video payload: header fields big-endian, then the access unit.
    const ScreenFrameHeader frame{258, ScreenFrameFlag::key | ScreenFrameFlag::refresh, 1, 2, 0};
    // 258 is 0x0102 and the two flags together give 0003. Two zero bytes and three 8-byte times
    // follow, so the fixed part is 4 + 2 + 2 + 24 = 32 bytes, with the 3 bytes of the access unit
    // after it.
    const Bytes payload = frame.encode(Bytes{0xAA, 0xBB, 0xCC});
    EXPECT_EQ(payload, hex("00000102000300000000000000000001000000000000000200000000000000"
                           "00AABBCC"));
    EXPECT_EQ(ScreenFrameHeader::decode(std::span(payload).first(32)), frame);
    // An accepted type without a window of its own may be empty.
    EXPECT_EQ(ScreenWire::encode(0x18, {}), hex("0000000018"));
    // The largest BYE payload that is allowed: 5 + 1025 = 1030 bytes on the wire.
    EXPECT_EQ(ScreenWire::encode(ScreenFrameType::bye, Bytes(1025, 0x41)).size(), 1030u);

    // The first three rows are refused for their type, the others for a size just outside an
    // inclusive window, such as 1026 against [1, 1025] or 39 against [40, 256].
    const struct {
        std::uint8_t type;
        std::size_t size;
        std::string error;
    } refused[] = {
        {0x10, 4, "tipo 0x10 não é enviado no canal screen"},
        {0x11, 0, "tipo 0x11 não é enviado no canal screen"},
        {0x00, 0, "tipo 0x0 não é enviado no canal screen"},
        {0x1F, 1026, "payload de 1026 bytes fora de [1, 1025] para o tipo 0x1f"},
        {0x15, 0, "payload de 0 bytes fora de [1, 256] para o tipo 0x15"},
        {0x01, 65537, "payload de 65537 bytes fora de [2, 65536] para o tipo 0x1"},
        {0x14, 39, "payload de 39 bytes fora de [40, 256] para o tipo 0x14"},
    };
    for (const auto& r : refused)
        EXPECT_EQ(encodeError(r.type, Bytes(r.size, 0)), r.error) << int(r.type);
}

TEST(ScreenWire, DecodesTheByteVectors) {
    // Receiving is more tolerant than sending: 0x10, which encode refuses, is skipped here and
    // reported with its length. Limits are judged from the five header bytes alone, so rows that
    // announce too much fail without any payload. Skipped types have a limit too: 0x99 passes with
    // 12 bytes but not with 9437184, above 8388608.
    const struct {
        const char* what;
        Bytes stream;
        std::vector<ScreenWireItem> items;
        std::string error;
    } rows[] = {
        {"13-byte ping",
         hex("00000008160000000000000001"),
         {ScreenWireItem::frame(0x16, hex("0000000000000001"))},
         ""},
        {"0x10 is skipped",
         concat(header(4, 0x10), Bytes(4, 7)),
         {ScreenWireItem::discarded(0x10, 4)},
         ""},
        {"0x99 with 12 bytes is skipped",
         concat(header(12, 0x99), Bytes(12, 1)),
         {ScreenWireItem::discarded(0x99, 12)},
         ""},
        {"0x99 announcing 9437184",
         header(9'437'184, 0x99),
         {},
         "tipo 0x99 anuncia 9437184 bytes, acima de 8388608"},
        {"json of 65537", header(65'537, 0x01), {}, "tipo 0x1 anuncia 65537 bytes, acima de 65536"},
        {"json of 1",
         concat(header(1, 0x01), Bytes{'{'}),
         {},
         "tipo 0x1 anuncia 1 bytes, abaixo de 2"},
        {"video frame above the maximum, no payload yet",
         header(8'388'609, 0x13),
         {},
         "tipo 0x13 anuncia 8388609 bytes, acima de 8388608"},
        {"empty 0x4f", header(0, 0x4F), {ScreenWireItem::frame(0x4F, {})}, ""},
        {"bye text of 1023 + 2 bytes",
         ScreenWire::encode(0x1F, ScreenBye(3, std::string(1023, 'a') + "\xC3\xA9").encode()),
         {ScreenWireItem::frame(0x1F, concat(Bytes{3}, Bytes(1023, 'a')))},
         ""},
        {"good frame then a bad length: nothing delivered",
         concat(hex("00000008160000000000000001"), header(300, 0x14)),
         {},
         "tipo 0x14 anuncia 300 bytes, acima de 256"},
    };
    for (const auto& row : rows) {
        ScreenFrameDecoder decoder;
        if (row.error.empty()) {
            EXPECT_EQ(decoder.push(row.stream), row.items) << row.what;
            // Nothing may stay buffered, which shows that the payload of a skipped frame was
            // consumed along with its header.
            EXPECT_EQ(decoder.bufferedBytes(), 0) << row.what;
        } else {
            EXPECT_EQ(pushError(row.stream), row.error) << row.what;
        }
    }
    // The bye text cut on a character boundary: 1 + 1023 bytes.
    EXPECT_EQ(ScreenBye(3, std::string(1023, 'a') + "\xC3\xA9").encode().size(), 1024u);
}

TEST(ScreenFrameDecoder, WaitsForWholeFramesAndKeepsFailing) {
    ScreenFrameDecoder decoder;
    const Bytes ping = hex("00000008160000000000000001");
    EXPECT_TRUE(decoder.push(std::span(ping).first(3)).empty());
    EXPECT_TRUE(decoder.push(std::span(ping).subspan(3, 2)).empty());
    // 3 + 2 bytes complete the header, but the 8 payload bytes are still to come, so the decoder
    // holds all 5 and delivers nothing.
    EXPECT_EQ(decoder.bufferedBytes(), 5);
    EXPECT_EQ(decoder.push(std::span(ping).subspan(5)).size(), 1u);

    // Two frames and the start of a third in one push.
    const Bytes three = concat(concat(ping, ping), Bytes(ping.begin(), ping.begin() + 7));
    EXPECT_EQ(decoder.push(three).size(), 2u);
    // The push had 13 + 13 + 7 = 33 bytes. Two frames use 26 and the other 7 wait; the last 6
    // bytes of the ping then complete the third frame.
    EXPECT_EQ(decoder.bufferedBytes(), 7);
    EXPECT_EQ(decoder.push(std::span(ping).subspan(7)).size(), 1u);

    // After a throw every push throws again, until reset.
    EXPECT_THROW(decoder.push(header(1, 0x01)), ScreenFramingError);
    // This ping is valid by itself, yet it does not clear the earlier failure.
    EXPECT_THROW(decoder.push(ping), ScreenFramingError);
    // Drops both the failure and the buffered bytes, so the next push starts at a frame boundary.
    decoder.reset();
    EXPECT_EQ(decoder.bufferedBytes(), 0);
    EXPECT_EQ(decoder.push(ping).size(), 1u);
}

TEST(ScreenFrameDecoder, ReadsAPythonStreamCutAtRandomPoints) {
    // The seed goes to the script and into the failure message, so a mismatch names the run to
    // repeat.
    for (int seed = 1; seed <= 12; ++seed) {
        const auto run = quorveline::testing::runProcess(
            {"/usr/bin/python3",
             std::string(QUORVELINE_SOURCE_DIR) + "/QuorvelineCore/tests/python/screen_stream.py",
             std::to_string(seed)});
        // Stops before the parse, since the output of a failed script need not be JSON.
        ASSERT_EQ(run.exitCode, 0) << run.output;
        const auto fixture = json::Json::parse(run.output);
        const Bytes stream = hex(fixture["stream_hex"]);
        std::vector<ScreenWireItem> expected;
        for (const auto& item : fixture["items"]) {
            // A skipped item carries only the type and the payload length; a delivered one carries
            // its payload as hex.
            if (item.contains("discarded"))
                expected.push_back(ScreenWireItem::discarded(item["type"], item["discarded"]));
            else
                expected.push_back(ScreenWireItem::frame(item["type"], hex(item["payload_hex"])));
        }
        ScreenFrameDecoder decoder;
        std::vector<ScreenWireItem> got;
        std::size_t from = 0;
        std::vector<std::size_t> cuts;
        for (const auto& cut : fixture["cuts"])
            cuts.push_back(cut.get<std::size_t>());
        // The end of the stream serves as the last cut; without it the bytes after the final
        // random cut would not be pushed. Cuts at 4 and 9 in 20 bytes give pushes of 4, 5 and 11.
        cuts.push_back(stream.size());
        for (const auto cut : cuts) {
            // The cuts must not go backwards: cut - from is unsigned and would wrap to a huge
            // length.
            for (auto& item : decoder.push(std::span(stream).subspan(from, cut - from)))
                got.push_back(std::move(item));
            from = cut;
        }
        // However the stream is cut, the items and their order must be the same.
        EXPECT_EQ(got, expected) << "seed " << seed;
        EXPECT_EQ(decoder.bufferedBytes(), 0);
    }
}

}  // namespace
