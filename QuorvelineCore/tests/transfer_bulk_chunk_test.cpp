/*
 * Pins the byte layout of BulkChunk and the exact text of its refusals. Chunks go through
 * encoded() and back through decode() and view(), mostly at the edges of the index and offset
 * ranges, and encodeFrame() is held against encodedFrame(). The refusal tables run each call
 * through failure(), which turns a thrown error into comparable text. The last test covers the
 * error type, the digest text and the chunk size.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "QuorvelineCore/transfer/bulk_chunk.h"
#include "QuorvelineCore/transfer/transfer_constants.h"
#include "QuorvelineCore/transfer/transfer_error.h"
#include "QuorvelineCore/transfer/transfer_text.h"

using namespace quorveline;

namespace {

constexpr std::int64_t maxOffset = std::numeric_limits<std::int64_t>::max();

// Returns the message of a TransferError, or a marker that matches no expected message, so a call
// that wrongly succeeds shows up as a mismatch. Other exception types pass through and fail the
// test.
template <typename F>
std::string failure(F&& f) {
    try {
        f();
    } catch (const TransferError& e) {
        return e.message();
    }
    return "<no error>";
}

}  // namespace

TEST(BulkChunk, WireFormIsBigEndianIndexAndOffsetThenBytes) {
    // 262144 is 0x40000, so the eight offset bytes end in 04 00 00.
    const BulkChunk chunk{1, 262144, {1, 2, 3}};
    const Bytes wire = chunk.encoded();
    EXPECT_EQ(wire, (Bytes{0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 1, 2, 3}));
    EXPECT_EQ(BulkChunk::decode(wire), chunk);

    // 65535 is the highest index two bytes can hold, and a chunk without data is just the header.
    const Bytes top = BulkChunk{65535, 0, {}}.encoded();
    EXPECT_EQ(top.size(), TransferConstants::bulkHeaderSize);
    EXPECT_EQ(top[0], 0xFF);
    EXPECT_EQ(top[1], 0xFF);
    EXPECT_EQ(BulkChunk::decode(top), (BulkChunk{65535, 0, {}}));

    // The largest offset is readable for an empty chunk.
    const Bytes largest{0, 0, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(BulkChunk::decode(largest), (BulkChunk{0, maxOffset, {}}));
    EXPECT_EQ((BulkChunk{0, maxOffset, {}}).encoded(), largest);
}

TEST(BulkChunk, EncodingRefusesValuesThatDoNotFit) {
    // The case with both values at -1 fixes the order: the index is checked before the offset. The
    // last two end one past the largest offset, as maxOffset - 2 plus 3 bytes does.
    struct Case {
        BulkChunk chunk;
        std::string expected;
    } cases[] = {
        {{65536, 0, {}}, "índice de arquivo fora da faixa: 65536"},
        {{-1, 0, {}}, "índice de arquivo fora da faixa: -1"},
        {{0, -1, {}}, "offset inválido: -1"},
        {{-1, -1, {}}, "índice de arquivo fora da faixa: -1"},
        {{0, maxOffset, {9}},
         "chunk excede o representável: offset 9223372036854775807 mais 1 bytes"},
        {{0, maxOffset - 2, {1, 2, 3}},
         "chunk excede o representável: offset 9223372036854775805 mais 3 bytes"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(failure([&] { c.chunk.encoded(); }), c.expected);
    // Offset plus size lands exactly on maxOffset, which is still accepted.
    EXPECT_NO_THROW((BulkChunk{0, maxOffset - 3, {1, 2, 3}}).encoded());
}

TEST(BulkChunk, DecodingRefusesShortPayloadsAndUnrepresentableOffsets) {
    // An offset starting with 0x80 is 2^63, one more than a signed 64-bit value holds, so the
    // message must print it unsigned. In the last case the offset itself fits and the single data
    // byte goes past the limit.
    struct Case {
        Bytes payload;
        std::string expected;
    } cases[] = {
        {{}, "payload bulk de 0 bytes é menor que o cabeçalho de 10"},
        {Bytes(7), "payload bulk de 7 bytes é menor que o cabeçalho de 10"},
        {Bytes(9), "payload bulk de 9 bytes é menor que o cabeçalho de 10"},
        {{0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0}, "offset 9223372036854775808 excede o representável"},
        {{0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
         "offset 18446744073709551615 excede o representável"},
        {{0, 0, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xAA},
         "chunk excede o representável: offset 9223372036854775807 mais 1 bytes"},
    };
    // decode() and view() must refuse the same payloads with the same words.
    for (const auto& c : cases) {
        EXPECT_EQ(failure([&] { BulkChunk::decode(c.payload); }), c.expected);
        EXPECT_EQ(failure([&] { BulkChunk::view(c.payload); }), c.expected);
    }
}

TEST(BulkChunk, AViewReadsTheBytesWhereTheyArrived) {
    const Bytes wire = BulkChunk{2, 262'144, {7, 8, 9}}.encoded();
    const BulkChunkView view = BulkChunk::view(wire);
    EXPECT_EQ(view.fileIndex, 2);
    EXPECT_EQ(view.offset, 262'144);
    // Equal pointers prove that the view copies nothing, so `wire` has to outlive it.
    EXPECT_EQ(view.bytes.data(), wire.data() + TransferConstants::bulkHeaderSize);
    EXPECT_EQ(Bytes(view.bytes.begin(), view.bytes.end()), (Bytes{7, 8, 9}));
    EXPECT_TRUE(BulkChunk::view(Bytes(10)).bytes.empty());
}

TEST(BulkChunk, AFrameWrittenIntoGivenRoomEqualsTheEncodedFrame) {
    for (const BulkChunk& chunk : {BulkChunk{0, 0, {}}, BulkChunk{65535, 5, Bytes(1000, 3)},
                                   BulkChunk{1, maxOffset - 2, {1, 2}}}) {
        // The 0xEE filling makes a byte that encodeFrame() leaves unwritten differ from the
        // encoded frame.
        Bytes room(chunk.frameSize(), 0xEE);
        chunk.encodeFrame(room);
        EXPECT_EQ(room, chunk.encodedFrame());
    }
    const BulkChunk chunk{0, 0, {1, 2, 3}};
    Bytes tooSmall(chunk.frameSize() - 1);
    EXPECT_THROW(chunk.encodeFrame(tooSmall), TransferError);
    Bytes room(chunk.frameSize());
    EXPECT_EQ(failure([&] {
                  BulkChunk{-1, 0, {}}.encodeFrame(room);
              }),
              "índice de arquivo fora da faixa: -1");
}

TEST(BulkChunk, DecodesASliceOfALargerBufferLikeACopy) {
    Bytes buffer{0xEE, 0xEE, 0xEE};
    const Bytes wire = BulkChunk{3, 5, {7, 8}}.encoded();
    buffer.insert(buffer.end(), wire.begin(), wire.end());
    buffer.push_back(0xEE);
    // The slice skips three filler bytes and stops before the last one: 10 header bytes plus 2 of
    // data. Reading past its end would add 0xEE to the data.
    const std::span<const std::uint8_t> slice(buffer.data() + 3, wire.size());
    EXPECT_EQ(BulkChunk::decode(slice), BulkChunk::decode(wire));
    EXPECT_EQ(BulkChunk::decode(slice), (BulkChunk{3, 5, {7, 8}}));

    // Positions 3 to 12 hold the header alone.
    const Bytes exactlyHeader(buffer.begin() + 3, buffer.begin() + 13);
    EXPECT_TRUE(BulkChunk::decode(exactlyHeader).bytes.empty());
}

TEST(TransferVocabulary, ErrorsDigestTextAndConstants) {
    const TransferError error("falhou");
    EXPECT_EQ(error.message(), "falhou");
    EXPECT_EQ(error.description(), "falhou");
    EXPECT_EQ(error.errorDescription(), "falhou");
    EXPECT_EQ(error, TransferError("falhou"));
    EXPECT_FALSE(error == TransferError("outra"));

    const Bytes digest(32, 0xFF);
    // 32 bytes are 256 bits. At six bits a character, 42 characters take 252 ones, each giving "_"
    // (63); the four left are filled with two zeros to 111100, which is 60, or "8".
    const std::string text = TransferText::encode(digest);
    EXPECT_EQ(text.size(), TransferText::textLengthOf32Bytes);
    EXPECT_EQ(text, std::string(42, '_') + "8");

    // With the 10-byte header this holds chunkSize at 262144, checked when the test is compiled.
    static_assert(TransferConstants::chunkSize + TransferConstants::bulkHeaderSize == 262'154);
}
