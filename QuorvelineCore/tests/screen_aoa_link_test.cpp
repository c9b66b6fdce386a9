// The cable's record format: byte examples, encoder errors, the decoder's
// resynchronisation, and agreement with an encoder written in Python.
#include <gtest/gtest.h>

#include <numeric>
#include <string>

#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/screen/aoa_link.h"
#include "support/subprocess.h"

namespace quorveline {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two digits per byte, high nibble first, so "1C" gives 1 << 4 | 12 = 28. The `| 0x20` folds
// letters to lower case, which lets both cases through. Nothing is validated: the text must hold
// only hex digits, and the last digit of an odd-length text is dropped by size / 2.
Bytes aoaHex(const std::string& hex) {
    const auto nibble = [](char c) {
        return static_cast<std::uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    };
    Bytes out(hex.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::uint8_t>(nibble(hex[2 * i]) << 4 | nibble(hex[2 * i + 1]));
    return out;
}

// Sixteen bytes counting up from 0xA0 to 0xAF. All differ, so a shifted or swapped nonce cannot
// compare equal by chance.
Bytes aoaNonce() {
    Bytes nonce(16);
    std::iota(nonce.begin(), nonce.end(), std::uint8_t{0xA0});
    return nonce;
}

// Builds the record the decoder has to give back for encodeOpen(aoaNonce()), so the version and
// nonce here must stay in step with what that encoder writes.
AoaRecord aoaOpenRecord(std::uint16_t flags = 0) {
    AoaRecord::Open open;
    open.version = 1;
    open.flags = flags;
    const Bytes nonce = aoaNonce();
    std::copy(nonce.begin(), nonce.end(), open.nonce.begin());
    return {open};
}

Bytes aoaJoin(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// An empty result means that encode returned normally, which lets one helper check both refusals
// and accepted sizes. Exceptions of other types are not caught and fail the test.
std::string aoaEncodeError(const std::function<void()>& encode) {
    try {
        encode();
    } catch (const AoaLink::Error& e) {
        return e.message();
    }
    return "";
}

TEST(AoaLinkRecords, EncodersWriteTheDocumentedBytes) {
    const Bytes open = AoaLink::encodeOpen(aoaNonce());
    // An 8-byte header and a 28-byte body (0x1C in the header): 8 bytes of magic, 2 of version, 2
    // of flags and 16 of nonce.
    ASSERT_EQ(open.size(), 36u);
    EXPECT_EQ(Bytes(open.begin(), open.begin() + 24),
              aoaHex("010000000000001C5152564C4C494E4B00010000A0A1A2A3"));
    EXPECT_EQ(AoaLink::encodeClose(AoaLink::CloseReason::normal), aoaHex("030000000000000100"));
    EXPECT_EQ(AoaLink::encodeStatus(AoaLink::Status::ready), aoaHex("040000000000000104"));
    EXPECT_EQ(AoaLink::encodeData(Bytes{0xAB}), aoaHex("0200000000000001AB"));
    // A status is also accepted as a plain number. Index 8 is the first body byte, right after the
    // header.
    EXPECT_EQ(AoaLink::encodeStatus(200)[8], 200);

    const auto sizesOf = [](std::size_t count) {
        std::vector<std::size_t> sizes;
        for (const auto& r : AoaLink::encodeDataChunks(Bytes(count, 7)))
            sizes.push_back(r.size());
        return sizes;
    };
    // One byte over the limit splits in two: 8 + 262144 = 262152, then 8 + 1 = 9. No input gives
    // no records, whereas encodeData refuses an empty body.
    EXPECT_EQ(sizesOf(262145), (std::vector<std::size_t>{262152, 9}));
    EXPECT_EQ(sizesOf(262144), (std::vector<std::size_t>{262152}));
    EXPECT_TRUE(sizesOf(0).empty());

    EXPECT_EQ(aoaEncodeError([] { AoaLink::encodeOpen(Bytes(15)); }),
              "nonce de 15 bytes; o OPEN leva 16");
    EXPECT_EQ(aoaEncodeError([] { AoaLink::encodeData(Bytes{}); }),
              "DATA de 0 bytes fora de [1, 262144]");
    EXPECT_EQ(aoaEncodeError([] { AoaLink::encodeData(Bytes(262145)); }),
              "DATA de 262145 bytes fora de [1, 262144]");
    // Exactly the limit still passes, so the upper bound is inclusive.
    EXPECT_EQ(aoaEncodeError([] { AoaLink::encodeData(Bytes(262144)); }), "");
}

TEST(AoaLinkRecords, RecordsComeBackOnceInStreamOrderWhateverTheCuts) {
    const Bytes stream =
        aoaJoin({AoaLink::encodeOpen(aoaNonce()), AoaLink::encodeData(Bytes{1, 2, 3}),
                 AoaLink::encodeClose(7), AoaLink::encodeStatus(0)});
    const std::vector<AoaRecord> expected{aoaOpenRecord(),
                                          {AoaRecord::Data{{1, 2, 3}}},
                                          {AoaRecord::Close{7}},
                                          {AoaRecord::Status{0}}};
    AoaLinkDecoder whole;
    EXPECT_EQ(whole.push(stream), expected);
    EXPECT_EQ(whole.bufferedBytes(), 0u);

    AoaLinkDecoder byteByByte;
    std::vector<AoaRecord> got;
    for (std::size_t i = 0; i < stream.size(); ++i) {
        auto records = byteByByte.push(std::span(stream).subspan(i, 1));
        // Nothing before the last byte of a record.
        if (i < 35) {
            EXPECT_TRUE(records.empty());
        }
        got.insert(got.end(), records.begin(), records.end());
    }
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(byteByByte.push({}).empty());
}

TEST(AoaLinkRecords, InvalidHeadersAreSkippedUpToTheNextOpen) {
    const Bytes open = AoaLink::encodeOpen(aoaNonce());
    // Each of these copies differs from a valid record in one byte only, so the decoder has
    // nothing else to reject it for.
    Bytes badReserved = AoaLink::encodeClose(0);
    badReserved[2] = 1;
    Bytes version2 = open;
    // The version is big-endian at offsets 16 and 17; this is its low byte.
    version2[17] = 2;
    Bytes wrongMagic = open;
    // The magic fills offsets 8 to 15. Damaging its last byte shows that all of it is compared,
    // not just the start.
    wrongMagic[15] = 'X';
    const struct {
        const char* name;
        Bytes prefix;
    } rows[] = {
        {"five 0xFF", Bytes(5, 0xFF)},
        {"DATA of 0 bytes", aoaHex("0200000000000000")},
        {"DATA of 262145 bytes", aoaHex("0200000000040001")},
        {"reserved byte set", badReserved},
        {"CLOSE of 2 bytes", aoaHex("03000000000000020000")},
        {"STATUS of 2 bytes", aoaHex("04000000000000020000")},
        {"OPEN of 27 bytes", aoaJoin({aoaHex("010000000000001B"), Bytes(27, 0)})},
        {"OPEN version 2", version2},
        {"OPEN with a wrong magic", wrongMagic},
        // DATA records after the damage are skipped with it.
        {"garbage then DATA", aoaJoin({Bytes(3, 0), AoaLink::encodeData(Bytes(10, 1))})},
    };
    for (const auto& row : rows) {
        AoaLinkDecoder decoder;
        // The damage and the good OPEN arrive in a single push, so one call must return both the
        // Resync and the record after it. The Resync counts every skipped byte: the last row has 3
        // + 8 + 10 = 21, its well-formed DATA included.
        const auto records = decoder.push(aoaJoin({row.prefix, open}));
        EXPECT_EQ(records,
                  (std::vector<AoaRecord>{{AoaRecord::Resync{row.prefix.size()}}, aoaOpenRecord()}))
            << row.name;
        EXPECT_EQ(decoder.bufferedBytes(), 0u) << row.name;
    }
}

TEST(AoaLinkRecords, ResynchronisationKeepsFifteenBytesAndCountsAcrossPushes) {
    AoaLinkDecoder decoder;
    EXPECT_TRUE(decoder.push(Bytes(100, 0xFF)).empty());
    // An OPEN's header and magic take 16 bytes. The last 15 bytes of garbage could still be the
    // start of one and have to be kept; older ones can go, which bounds memory however long the
    // garbage runs.
    EXPECT_EQ(decoder.bufferedBytes(), 15u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_TRUE(decoder.push(Bytes(65536, 0xFF)).empty());
        EXPECT_EQ(decoder.bufferedBytes(), 15u);
    }
    const auto records = decoder.push(AoaLink::encodeOpen(aoaNonce()));
    // The skipped bytes are reported once, when an OPEN ends the search: 100 + 50 * 65536 =
    // 3276900. The bytes still held at each step belong to that sum too.
    EXPECT_EQ(records,
              (std::vector<AoaRecord>{{AoaRecord::Resync{100 + 50 * 65536}}, aoaOpenRecord()}));

    // A valid header is trusted: its body is awaited whatever follows.
    AoaLinkDecoder waiting;
    // The header announces 0x40000 = 262144 bytes and the body is one short, so 8 + 262143 =
    // 262151 bytes wait. That is the largest backlog a legal record can cause.
    EXPECT_TRUE(waiting.push(aoaJoin({aoaHex("0200000000040000"), Bytes(262143, 0xFF)})).empty());
    EXPECT_EQ(waiting.bufferedBytes(), 262151u);
    EXPECT_EQ(waiting.push(Bytes{0xFF}).size(), 1u);
    EXPECT_EQ(waiting.bufferedBytes(), 0u);
    waiting.push(Bytes(7, 0xFF));
    // Without the reset, the seven stray bytes would stand in front of the CLOSE. After it the
    // decoder starts at a record boundary and reads any valid record, with no OPEN required first.
    waiting.reset();
    EXPECT_EQ(waiting.bufferedBytes(), 0u);
    EXPECT_EQ(waiting.push(AoaLink::encodeClose(1)),
              (std::vector<AoaRecord>{{AoaRecord::Close{1}}}));
}

// The member that is present picks the kind of record; "flags" accompanies "open". Resync is the
// fallback, so an item with none of the other four names must carry "resync".
AoaRecord aoaRecordFromJson(const json::Json& item) {
    if (item.contains("open")) {
        AoaRecord::Open open;
        open.version = 1;
        open.flags = item["flags"];
        const Bytes nonce = aoaHex(item["open"]);
        std::copy(nonce.begin(), nonce.end(), open.nonce.begin());
        return {open};
    }
    if (item.contains("data"))
        return {AoaRecord::Data{aoaHex(item["data"])}};
    if (item.contains("close"))
        return {AoaRecord::Close{item["close"].get<std::uint8_t>()}};
    if (item.contains("status"))
        return {AoaRecord::Status{item["status"].get<std::uint8_t>()}};
    return {AoaRecord::Resync{item["resync"].get<std::uint64_t>()}};
}

TEST(AoaLinkRecords, AgreesWithThePythonEncoderOnRandomStreams) {
    const auto run = testing::runProcess(
        {"/usr/bin/python3",
         std::string(QUORVELINE_SOURCE_DIR) + "/QuorvelineCore/tests/python/aoa_records.py", "23",
         "2000"});
    // Checked before parsing, because the output of a failed run is an error text and not one JSON
    // document per line.
    ASSERT_EQ(run.exitCode, 0) << run.output.substr(0, 2000);
    std::size_t streams = 0;
    std::size_t resyncs = 0;
    std::size_t begin = 0;
    while (begin < run.output.size()) {
        const std::size_t end = run.output.find('\n', begin);
        const auto fixture = json::Json::parse(run.output.substr(begin, end - begin));
        begin = end + 1;
        std::vector<AoaRecord> expected;
        for (const auto& item : fixture["records"]) {
            expected.push_back(aoaRecordFromJson(item));
            // Adds one for each damaged stretch, as the bool converts to 0 or 1.
            resyncs += item.contains("resync");
        }
        AoaLinkDecoder decoder;
        std::vector<AoaRecord> got;
        for (const auto& chunk : fixture["chunks"]) {
            auto records = decoder.push(aoaHex(chunk));
            got.insert(got.end(), std::make_move_iterator(records.begin()),
                       std::make_move_iterator(records.end()));
            // 8 + 262144 - 1: a decoder holding more than this would be sitting on a complete
            // record it should have returned.
            ASSERT_LE(decoder.bufferedBytes(), 262151u);
        }
        ASSERT_EQ(got, expected) << "stream " << streams;
        ++streams;
    }
    EXPECT_EQ(streams, 2000u);
    // Keeps the comparison meaningful: streams without damage would all agree and leave
    // resynchronisation untried.
    EXPECT_GT(resyncs, 100u);
}

}  // namespace
}  // namespace quorveline
