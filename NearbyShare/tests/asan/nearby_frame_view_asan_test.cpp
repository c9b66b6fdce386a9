// The received secure messages and file chunks are read by hand, where they
// lie: the message is authenticated and decrypted over its own bytes, and a
// chunk's fields are indexed in the decrypted frame. Built with
// AddressSanitizer, on buffers of exactly the input's size, so that any read
// or write past a frame shows; and set against the protobuf parser, which has
// the last word on what a frame says.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <iostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "NearbyShare/engine/frame_buffer.h"
#include "NearbyShare/engine/keyed_crypto.h"
#include "NearbyShare/engine/message_sealer.h"
#include "NearbyShare/engine/nearby_error.h"
#include "NearbyShare/engine/payload_chunk_view.h"
#include "NearbyShare/engine/secure_channel.h"
#include "NearbyShare/proto/securegcm.pb.h"
#include "NearbyShare/proto/securemessage.pb.h"
#include "QuorvelineCore/crypto/aes_cbc.h"

namespace quorveline::nearby {
namespace {

namespace nc = location::nearby::connections;

const SecureChannelKeys keys{Bytes(32, 1), Bytes(32, 2), Bytes(32, 3), Bytes(32, 4)};

Bytes bytesOfText(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

std::string chunkFrame(std::int64_t id, std::int64_t offset, int flags, const std::string& body) {
    nc::OfflineFrame frame;
    frame.set_version(nc::OfflineFrame::V1);
    frame.mutable_v1()->set_type(nc::V1Frame::PAYLOAD_TRANSFER);
    auto* transfer = frame.mutable_v1()->mutable_payload_transfer();
    transfer->set_packet_type(nc::PayloadTransferFrame::DATA);
    auto* header = transfer->mutable_payload_header();
    header->set_id(id);
    header->set_type(nc::PayloadTransferFrame::PayloadHeader::FILE);
    header->set_total_size(1 << 20);
    header->set_is_sensitive(false);
    transfer->mutable_payload_chunk()->set_flags(flags);
    transfer->mutable_payload_chunk()->set_offset(offset);
    if (!body.empty())
        transfer->mutable_payload_chunk()->set_body(body);
    return frame.SerializeAsString();
}

// What the parser reads from the same bytes, in the view's terms; nullopt
// when it does not take them as a payload transfer.
std::optional<PayloadChunkView> parsed(const Bytes& bytes, nc::OfflineFrame& frame) {
    if (!frame.ParseFromArray(bytes.data(), static_cast<int>(bytes.size())))
        return std::nullopt;
    if (!frame.has_v1() || frame.v1().type() != nc::V1Frame::PAYLOAD_TRANSFER ||
        !frame.v1().has_payload_transfer()) {
        return std::nullopt;
    }
    return viewOf(*frame.mutable_v1()->mutable_payload_transfer());
}

// The view of `bytes` (in a buffer of their size) must be the parser's, and
// its body must lie inside them.
void expectReadAsParserWould(const Bytes& input, const std::string& what) {
    Bytes bytes = input;  // its own heap block, exactly the input's size
    const auto view = readPayloadChunk(bytes);
    if (!view)
        return;  // the parser decides; nothing to compare
    nc::OfflineFrame frame;
    const auto expected = parsed(input, frame);
    ASSERT_TRUE(expected) << what << ": read a frame the parser refuses";
    EXPECT_EQ(view->hasHeader, expected->hasHeader) << what;
    // A header too large to be taken is refused either way, unread here.
    if (view->headerBytes <= maxPayloadHeaderBytes) {
        EXPECT_EQ(view->header.SerializeAsString(), expected->header.SerializeAsString()) << what;
    }
    EXPECT_EQ(view->hasChunk, expected->hasChunk) << what;
    EXPECT_EQ(view->flags, expected->flags) << what;
    EXPECT_EQ(view->offset, expected->offset) << what;
    EXPECT_TRUE(std::equal(view->body.begin(), view->body.end(), expected->body.begin(),
                           expected->body.end()))
        << what << ": body differs";
    if (!view->body.empty()) {
        EXPECT_GE(view->body.data(), bytes.data()) << what;
        EXPECT_LE(view->body.data() + view->body.size(), bytes.data() + bytes.size()) << what;
    }
}

TEST(NearbyFrameView, ReadsChunksAsTheParserDoesAndRefusesWhatItWouldMerge) {
    const std::string body(3000, '\x5a');
    const std::string plain = chunkFrame(-7, 4096, 0, body);
    // Hand-made layouts next to the parser's own.
    const std::string v1Twice = plain + std::string("\x12\x02\x08\x03", 4);
    const std::string unknownInV1 = [&] {
        nc::OfflineFrame frame;
        frame.ParseFromString(plain);
        frame.mutable_v1()->mutable_keep_alive()->set_ack(true);
        return frame.SerializeAsString();
    }();
    const std::string keepAlive = [] {
        nc::OfflineFrame frame;
        frame.set_version(nc::OfflineFrame::V1);
        frame.mutable_v1()->set_type(nc::V1Frame::KEEP_ALIVE);
        frame.mutable_v1()->mutable_keep_alive()->set_ack(true);
        return frame.SerializeAsString();
    }();
    const std::string lastChunk = chunkFrame(5, 100, 1, "");
    // The chunk's body once as a varint (wire type 0) instead of bytes.
    const std::string bodyAsVarint = [] {
        nc::PayloadTransferFrame::PayloadChunk chunk;
        chunk.set_flags(0);
        chunk.set_offset(0);
        std::string raw = chunk.SerializeAsString() + std::string("\x18\x05", 2);
        nc::OfflineFrame frame;
        frame.set_version(nc::OfflineFrame::V1);
        frame.mutable_v1()->set_type(nc::V1Frame::PAYLOAD_TRANSFER);
        frame.mutable_v1()->mutable_payload_transfer()->mutable_payload_chunk()->ParseFromString(
            raw);
        return frame.SerializeAsString();
    }();
    const struct {
        const char* name;
        std::string bytes;
        bool read;  // whether the view takes it (else the parser has it)
    } cases[] = {
        {"a chunk as senders write it", plain, true},
        {"the last, empty chunk", lastChunk, true},
        {"v1 twice (the parser merges them)", v1Twice, false},
        {"another message beside the transfer", unknownInV1, false},
        {"a keep-alive", keepAlive, false},
        {"a body of the wrong wire type", bodyAsVarint, false},
        {"nothing", "", false},
        {"a lone tag", std::string("\x12", 1), false},
        {"a length past the end", std::string("\x08\x01\x12\x7f\x08\x03", 6), false},
        {"a group", std::string("\x0b\x0c", 2), false},
        {"field number 0", std::string("\x02\x00", 2), false},
        {"an endless varint", std::string(12, '\xff'), false},
    };
    for (const auto& c : cases) {
        Bytes bytes = bytesOfText(c.bytes);
        EXPECT_EQ(readPayloadChunk(bytes).has_value(), c.read) << c.name;
        expectReadAsParserWould(bytesOfText(c.bytes), c.name);
    }

    // Every prefix of a chunk, and every single byte changed in it.
    const std::string small = chunkFrame(1, 512, 0, std::string(40, '\x11'));
    for (std::size_t n = 0; n <= small.size(); ++n)
        expectReadAsParserWould(bytesOfText(small.substr(0, n)), "prefix " + std::to_string(n));
    for (std::size_t at = 0; at < small.size(); ++at) {
        for (int value : {0x00, 0x01, 0x7f, 0x80, 0xff, small[at] ^ 0x08}) {
            std::string changed = small;
            changed[at] = static_cast<char>(value);
            expectReadAsParserWould(bytesOfText(changed), "byte " + std::to_string(at) + " = " +
                                                              std::to_string(value & 0xff));
        }
    }
}

// A SecureMessage signed with the channel's keys around whatever header and
// body: gets past the signature to the hand-read layers below it.
// A length-delimited field; the header is put as bytes, so that it may be
// what no Header is.
std::string delimited(int field, const std::string& contents) {
    std::string out(1, static_cast<char>(field << 3 | 2));
    for (std::size_t n = contents.size();; n >>= 7) {
        out += static_cast<char>(n < 0x80 ? n : (n & 0x7f) | 0x80);
        if (n < 0x80)
            break;
    }
    return out + contents;
}

Bytes signedMessage(const std::string& headerBytes, const Bytes& body) {
    const std::string signedBytes =
        delimited(1, headerBytes) + delimited(2, std::string(body.begin(), body.end()));
    KeyedHmacSha256 mac(keys.sendHmacKey);
    const auto signature =
        mac.of({reinterpret_cast<const std::uint8_t*>(signedBytes.data()), signedBytes.size()});
    securemessage::SecureMessage message;
    message.set_header_and_body(signedBytes);
    message.set_signature(std::string(signature.begin(), signature.end()));
    return bytesOfText(message.SerializeAsString());
}

std::string headerWithIv(const Bytes& iv) {
    securegcm::GcmMetadata metadata;
    metadata.set_type(securegcm::DEVICE_TO_DEVICE_MESSAGE);
    metadata.set_version(1);
    securemessage::Header header;
    header.set_signature_scheme(securemessage::HMAC_SHA256);
    header.set_encryption_scheme(securemessage::AES_256_CBC);
    header.set_iv(std::string(iv.begin(), iv.end()));
    header.set_public_metadata(metadata.SerializeAsString());
    return header.SerializeAsString();
}

Bytes encrypted(const Bytes& iv, const Bytes& plain) {
    KeyedAesCbc aes(KeyedAesCbc::Direction::encrypt, keys.encryptKey);
    Bytes out(plain.size() + 32);
    aes.start(iv);
    std::size_t n = aes.update(plain, out.data());
    n += aes.finish(out.data() + n);
    out.resize(n);
    return out;
}

Bytes d2dMessage(const std::string& offlineFrame, std::int32_t sequence) {
    securegcm::DeviceToDeviceMessage d2d;
    d2d.set_message(offlineFrame);
    d2d.set_sequence_number(sequence);
    return bytesOfText(d2d.SerializeAsString());
}

TEST(NearbyFrameView, OpensInPlaceAndRefusesTruncatedOrMalformedMessages) {
    // A message sealed as the sender does it opens where it lies: the frame
    // returned is a part of the message's own buffer, byte for byte the one sent.
    MessageSealer sealer(keys.encryptKey, keys.sendHmacKey);
    const std::string frame = chunkFrame(9, 0, 0, std::string(100'000, '\x33'));
    Bytes wire;
    sealer.appendFrame(
        1, {std::span(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size())}, wire);
    {
        SecureChannel channel(keys.mirrored());
        Bytes message(wire.begin() + 4, wire.end());
        const auto inner = channel.openInPlace(message);
        EXPECT_EQ(std::string(inner.begin(), inner.end()), frame);
        EXPECT_GE(inner.data(), message.data());
        EXPECT_LE(inner.data() + inner.size(), message.data() + message.size());
    }

    // Every prefix of it: refused, never read past.
    for (std::size_t n = 0; n + 4 < wire.size(); n += n < 256 ? 1 : 997) {
        SecureChannel channel(keys.mirrored());
        Bytes message(wire.begin() + 4, wire.begin() + 4 + static_cast<std::ptrdiff_t>(n));
        EXPECT_THROW(channel.openInPlace(message), NearbyError) << "prefix " << n;
    }

    // Signed, so past the signature, and malformed beneath it.
    const Bytes iv(16, 7);
    const Bytes goodPlain = d2dMessage(chunkFrame(1, 0, 0, "abc"), 1);
    Bytes badPadding = encrypted(iv, goodPlain);
    badPadding.back() ^= 0x55;  // the last block decrypts to garbage padding
    const Bytes sequenceCutShort = encrypted(iv, Bytes{0x0a, 0x02, 0x08, 0x01, 0x10, 0x81});
    const Bytes longerThanEnvelope = encrypted(iv, Bytes{0x0a, 0x7f, 0x08, 0x01, 0x10, 0x01});
    const Bytes noSequence = encrypted(iv, Bytes{0x0a, 0x02, 0x08, 0x01});
    const struct {
        const char* name;
        std::string header;
        Bytes body;
        NearbyError error;
    } cases[] = {
        {"a short IV", headerWithIv(Bytes(15, 7)), encrypted(iv, goodPlain),
         NearbyError::protocol("Invalid IV length 15")},
        {"no body", headerWithIv(iv), Bytes(),
         NearbyError::protocol("Message body does not decrypt")},
        {"a body of a block and a bit", headerWithIv(iv), Bytes(17, 1),
         NearbyError::protocol("Message body does not decrypt")},
        {"padding that does not check out", headerWithIv(iv), badPadding,
         NearbyError::protocol("Message body does not decrypt")},
        {"a header that is no header", std::string("\x0a\x7f", 2), encrypted(iv, goodPlain),
         NearbyError::parse("Header")},
        {"a sequence number cut short", headerWithIv(iv), sequenceCutShort,
         NearbyError::parse("DeviceToDeviceMessage")},
        {"a message longer than its envelope", headerWithIv(iv), longerThanEnvelope,
         NearbyError::parse("DeviceToDeviceMessage")},
        {"no sequence number", headerWithIv(iv), noSequence,
         NearbyError::requiredFieldMissing("d2dMessage.message|sequenceNumber")},
    };
    for (const auto& c : cases) {
        SecureChannel channel(keys.mirrored());
        Bytes message = signedMessage(c.header, c.body);
        try {
            channel.openInPlace(message);
            ADD_FAILURE() << c.name << ": opened";
        } catch (const NearbyError& e) {
            EXPECT_STREQ(e.what(), c.error.what()) << c.name;
        }
    }

    // And the good one, signed the same way, opens: the cases above fail for
    // their own fault.
    SecureChannel channel(keys.mirrored());
    Bytes message = signedMessage(headerWithIv(iv), encrypted(iv, goodPlain));
    const auto inner = channel.openInPlace(message);
    EXPECT_EQ(std::string(inner.begin(), inner.end()), chunkFrame(1, 0, 0, "abc"));
}

TEST(NearbyFrameView, AFrameWrittenOverAKeptBufferIsTheOneAFreshBufferGets) {
    // A sender seals each chunk into a buffer an earlier frame was written
    // from, uncleared: larger, smaller or of the same size, with other bytes
    // before the frame or none.
    const std::string frame = chunkFrame(4, 1 << 20, 0, std::string(70'000, '\x5c'));
    const std::span<const std::uint8_t> pieces(reinterpret_cast<const std::uint8_t*>(frame.data()),
                                               frame.size());
    const struct {
        const char* name;
        std::size_t held;  // the kept buffer's size, its bytes stale
        std::size_t from;  // where the frame goes
    } cases[] = {
        {"fresh", 0, 0},
        {"a larger one", 200'000, 0},
        {"a smaller one", 1'000, 0},
        {"after a frame", 500, 500},
        {"a larger one, after a frame", 200'000, 300},
    };
    for (const auto& c : cases) {
        MessageSealer sealer(keys.encryptKey, keys.sendHmacKey);
        Bytes wire(c.held, 0xee);
        wire.shrink_to_fit();  // exactly its size: a write past it shows
        sealer.writeFrame(1, {pieces}, wire, c.from);
        const std::size_t length = (std::size_t{wire[c.from]} << 24) |
                                   (std::size_t{wire[c.from + 1]} << 16) |
                                   (std::size_t{wire[c.from + 2]} << 8) | wire[c.from + 3];
        EXPECT_EQ(wire.size(), c.from + 4 + length) << c.name << ": ends with the frame";
        EXPECT_TRUE(std::all_of(wire.begin(), wire.begin() + static_cast<std::ptrdiff_t>(c.from),
                                [](std::uint8_t b) { return b == 0xee; }))
            << c.name << ": what came before is kept";
        SecureChannel channel(keys.mirrored());
        Bytes message(wire.begin() + static_cast<std::ptrdiff_t>(c.from + 4), wire.end());
        const auto inner = channel.openInPlace(message);
        EXPECT_EQ(std::string(inner.begin(), inner.end()), frame) << c.name;
    }
}

TEST(NearbyFrameView, AFrameBufferHoldsWhatWasReadIntoItsRoomAsItGrows) {
    // The framing's ways of filling it: bytes copied in (growing past its
    // room), room reserved for a frame's length and read into in pieces, and
    // the buffer moved on to its next owner; in the heap and mapped apart
    // (from the heap into a mapping of its own as it passes a page, and grown
    // in place there).
    enum class Step { copy, reserve, read, clear, move };
    const struct {
        Step step;
        std::size_t bytes;
    } steps[] = {
        {Step::reserve, 4},      {Step::read, 3},        {Step::read, 1},
        {Step::reserve, 70'004}, {Step::read, 1},        {Step::read, 69'999},
        {Step::clear, 0},        {Step::copy, 2},        {Step::copy, 100'000},
        {Step::read, 0},         {Step::copy, 9},        {Step::reserve, 200'000},
        {Step::read, 50'000},    {Step::copy, 1},        {Step::read, 49'000},
        {Step::clear, 0},        {Step::reserve, 4},     {Step::read, 4},
        {Step::move, 0},         {Step::copy, 5'000},    {Step::read, 0},
        {Step::move, 0},         {Step::reserve, 9'000}, {Step::read, 3'000},
    };
    for (const auto storage : {FrameBuffer::Storage::heap, FrameBuffer::Storage::mappedApart}) {
        SCOPED_TRACE(storage == FrameBuffer::Storage::heap ? "in the heap" : "mapped apart");
        FrameBuffer buffer(storage);
        Bytes expected;
        std::uint8_t next = 0;
        const auto fresh = [&](std::size_t n) {
            Bytes bytes(n);
            for (auto& b : bytes)
                b = ++next;
            return bytes;
        };
        for (std::size_t i = 0; i < std::size(steps); ++i) {
            const auto& s = steps[i];
            switch (s.step) {
                case Step::copy: {
                    const Bytes bytes = fresh(s.bytes);
                    buffer.append(bytes);
                    expected.insert(expected.end(), bytes.begin(), bytes.end());
                    break;
                }
                case Step::reserve:
                    buffer.reserve(s.bytes);
                    break;
                case Step::read: {
                    // Every byte of the room is written, as a read may: a room
                    // larger than the buffer shows.
                    const auto room = buffer.room();
                    ASSERT_GE(room.size(), s.bytes) << "step " << i;
                    std::fill(room.begin(), room.end(), 0xaa);
                    const Bytes bytes = fresh(s.bytes);
                    std::copy(bytes.begin(), bytes.end(), room.begin());
                    buffer.append(room.first(s.bytes));
                    expected.insert(expected.end(), bytes.begin(), bytes.end());
                    break;
                }
                case Step::clear:
                    buffer.clear();
                    expected.clear();
                    break;
                case Step::move: {
                    FrameBuffer next(std::move(buffer));
                    EXPECT_EQ(buffer.capacity(), 0u) << "step " << i;
                    buffer = std::move(next);
                    break;
                }
            }
            ASSERT_EQ(buffer.size(), expected.size()) << "step " << i;
            ASSERT_TRUE(std::equal(expected.begin(), expected.end(), buffer.data()))
                << "step " << i;
        }

        // Bytes counted past the room are refused, not held.
        buffer.clear();
        buffer.reserve(8);
        const auto room = buffer.room();
        EXPECT_THROW(buffer.append({room.data(), room.size() + 1}), std::length_error);
        EXPECT_TRUE(buffer.empty());
    }
}

// ---- The readers against the parser, field by field.

// How one field is written: as senders write it, or in ways they never do
// that the parser takes or refuses.
struct Encoding {
    int tagWidth = 1;             // bytes at least
    std::uint64_t tagHigh = 0;    // bits past 32 in the tag
    int lengthWidth = 1;          // bytes at least
    std::uint64_t lengthAdd = 0;  // added to the length written
    int varintWidth = 1;          // bytes at least
};

// `value` in at least `width` bytes: an over-long varint when that is more
// than it needs.
std::string varint(std::uint64_t value, int width) {
    std::string out;
    for (int i = 1;; ++i) {
        const auto low = static_cast<char>(value & 0x7f);
        value >>= 7;
        if (value == 0 && i >= width)
            return out + low;
        out += static_cast<char>(low | 0x80);
    }
}

std::string tag(int number, int wireType, const Encoding& e) {
    return varint((std::uint64_t(number) << 3 | std::uint64_t(wireType)) | e.tagHigh << 32,
                  e.tagWidth);
}

std::string delimitedField(int number, const std::string& contents, const Encoding& e = {}) {
    return tag(number, 2, e) + varint(contents.size() + e.lengthAdd, e.lengthWidth) + contents;
}

std::string varintField(int number, std::uint64_t value, const Encoding& e = {}) {
    return tag(number, 0, e) + varint(value, e.varintWidth);
}

std::string groupsWithin(int depth) {
    return std::string(static_cast<std::size_t>(depth), '\x3b') +
           std::string(static_cast<std::size_t>(depth), '\x3c');
}

// What a secure message opens to: in place, or by the parser at every level
// (the reference), nullopt when refused.
std::optional<std::string> openedInPlace(const Bytes& input) {
    Bytes message = input;  // its own heap block, exactly the input's size
    SecureChannel channel(keys.mirrored());
    try {
        const auto inner = channel.openInPlace(message);
        EXPECT_TRUE(inner.empty() ||
                    (inner.data() >= message.data() &&
                     inner.data() + inner.size() <= message.data() + message.size()));
        return std::string(inner.begin(), inner.end());
    } catch (const NearbyError&) {
        return std::nullopt;
    }
}

std::optional<std::string> openedByParser(const Bytes& input) {
    securemessage::SecureMessage message;
    if (!message.ParseFromArray(input.data(), static_cast<int>(input.size())) ||
        !message.has_header_and_body() || !message.has_signature()) {
        return std::nullopt;
    }
    const std::string& signedBytes = message.header_and_body();
    KeyedHmacSha256 mac(keys.sendHmacKey);
    const auto signature =
        mac.of({reinterpret_cast<const std::uint8_t*>(signedBytes.data()), signedBytes.size()});
    if (message.signature() != std::string(signature.begin(), signature.end()))
        return std::nullopt;
    securemessage::HeaderAndBody headerAndBody;
    if (!headerAndBody.ParseFromString(signedBytes) || headerAndBody.header().iv().size() != 16)
        return std::nullopt;
    const Bytes body = bytesOfText(headerAndBody.body());
    if (body.empty() || body.size() % 16 != 0)
        return std::nullopt;
    Bytes plain(body.size());
    try {
        KeyedAesCbc aes(KeyedAesCbc::Direction::decrypt, keys.encryptKey);
        aes.start(bytesOfText(headerAndBody.header().iv()));
        std::size_t n = aes.update(body, plain.data());
        n += aes.finish(plain.data() + n);
        plain.resize(n);
    } catch (const crypto::DecryptionError&) {
        return std::nullopt;
    }
    securegcm::DeviceToDeviceMessage d2d;
    if (!d2d.ParseFromArray(plain.data(), static_cast<int>(plain.size())) || !d2d.has_message() ||
        !d2d.has_sequence_number() || d2d.sequence_number() != 1) {
        return std::nullopt;
    }
    return d2d.message();
}

// Both ways, the same: opened to the same frame, or refused.
void expectOpenedAsParserWould(const Bytes& message, const std::string& what) {
    const auto inPlace = openedInPlace(message);
    const auto parsed = openedByParser(message);
    ASSERT_EQ(inPlace.has_value(), parsed.has_value())
        << what
        << (parsed ? ": refused what the parser takes" : ": opened what the parser refuses");
    if (parsed) {
        EXPECT_EQ(*inPlace, *parsed) << what;
    }
}

// The three levels of a secure message, each written as told.
struct SecureLayers {
    std::string plainExtra, signedExtra, outerExtra;  // fields after those read
    Encoding plain, signedPart, outer;                // of the fields read
    std::string frame = "\x08\x01";
    bool headerTwice = false;  // the IV in a second Header, which the parser merges
    std::string headerExtra;   // after the Header's fields, a message one level down
};

Bytes secureMessage(const SecureLayers& l) {
    const Bytes iv(16, 9);
    const std::string plain =
        delimitedField(1, l.frame, l.plain) + varintField(2, 1, l.plain) + l.plainExtra;
    const Bytes body = encrypted(iv, bytesOfText(plain));
    std::string header = headerWithIv(iv);
    if (l.headerTwice) {
        securemessage::Header schemes;
        schemes.set_signature_scheme(securemessage::HMAC_SHA256);
        schemes.set_encryption_scheme(securemessage::AES_256_CBC);
        securemessage::Header ivOnly;
        ivOnly.set_iv(std::string(iv.begin(), iv.end()));
        header = delimitedField(1, schemes.SerializeAsString(), l.signedPart);
        header += delimitedField(1, ivOnly.SerializeAsString() + l.headerExtra, l.signedPart);
    } else {
        header = delimitedField(1, header + l.headerExtra, l.signedPart);
    }
    const std::string signedBytes =
        header + delimitedField(2, std::string(body.begin(), body.end()), l.signedPart) +
        l.signedExtra;
    KeyedHmacSha256 mac(keys.sendHmacKey);
    const auto signature =
        mac.of({reinterpret_cast<const std::uint8_t*>(signedBytes.data()), signedBytes.size()});
    return bytesOfText(delimitedField(1, signedBytes, l.outer) +
                       delimitedField(2, std::string(signature.begin(), signature.end()), l.outer) +
                       l.outerExtra);
}

// A file chunk with one of its four levels written as told (0 the frame,
// 3 the chunk), `extra` after that level's fields.
std::string chunkFrameAt(int level, const Encoding& e, const std::string& extra,
                         const std::string& body = "abc") {
    const auto at = [&](int l) { return l == level ? e : Encoding{}; };
    const auto after = [&](int l) { return l == level ? extra : std::string(); };
    nc::PayloadTransferFrame::PayloadHeader header;
    header.set_id(3);
    header.set_type(nc::PayloadTransferFrame::PayloadHeader::FILE);
    header.set_total_size(100);
    header.set_is_sensitive(false);
    const std::string chunk = varintField(1, 0, at(3)) + varintField(2, 40, at(3)) +
                              delimitedField(3, body, at(3)) + after(3);
    const std::string transfer = varintField(1, nc::PayloadTransferFrame::DATA, at(2)) +
                                 delimitedField(2, header.SerializeAsString(), at(2)) +
                                 delimitedField(3, chunk, at(2)) + after(2);
    const std::string v1 = varintField(1, nc::V1Frame::PAYLOAD_TRANSFER, at(1)) +
                           delimitedField(4, transfer, at(1)) + after(1);
    return varintField(1, nc::OfflineFrame::V1, at(0)) + delimitedField(2, v1, at(0)) + after(0);
}

struct FieldRow {
    const char* name;
    Encoding encoding;
    std::string extra;
    bool parserTakes;  // a message of its own with it, by experiment
};

const std::vector<FieldRow>& fieldRows() {
    static const std::vector<FieldRow> rows{
        {"as senders write it", {}, "", true},
        {"tags in 5 bytes", {.tagWidth = 5}, "", true},
        {"tags in 6 bytes", {.tagWidth = 6}, "", false},
        {"tags in 10 bytes", {.tagWidth = 10}, "", false},
        {"tags with bits past 32 (dropped)", {.tagWidth = 5, .tagHigh = 5}, "", true},
        {"lengths in 5 bytes", {.lengthWidth = 5}, "", true},
        {"lengths in 6 bytes", {.lengthWidth = 6}, "", false},
        {"lengths in 10 bytes", {.lengthWidth = 10}, "", false},
        {"lengths past 2^31", {.lengthAdd = std::uint64_t{1} << 31}, "", false},
        {"lengths past 2^32 (the same in 32 bits)",
         {.lengthAdd = std::uint64_t{1} << 32},
         "",
         false},
        {"varints in 10 bytes", {.varintWidth = 10}, "", true},
        {"varints in 11 bytes", {.varintWidth = 11}, "", false},
        {"an unknown fixed32", {}, std::string("\x3d\x01\x02\x03\x04", 5), true},
        {"an unknown fixed64 cut short", {}, std::string("\x39\x01\x02", 3), false},
        {"an unknown group", {}, std::string("\x3b\x08\x01\x3c", 4), true},
        {"an unknown group of an over-long end", {}, std::string("\x3b\xbc\x00", 3), true},
        {"100 groups within each other", {}, groupsWithin(100), true},
        {"101 groups within each other", {}, groupsWithin(101), false},
        {"a group ended as another", {}, std::string("\x3b\x44", 2), false},
        {"a group's end alone", {}, std::string("\x3c", 1), false},
        {"a group never ended", {}, std::string("\x3b\x08\x01", 3), false},
        {"wire type 6", {}, std::string("\x3e\x01", 2), false},
        {"wire type 7", {}, std::string("\x3f\x01", 2), false},
        {"field 0", {}, std::string("\x02\x00", 2), false},
        {"a tag of 0 in 5 bytes", {}, std::string("\x80\x80\x80\x80\x10\x01", 6), false},
        {"an unknown field longer than the message", {}, std::string("\x3a\x05\x01", 3), false},
    };
    return rows;
}

TEST(NearbyFrameView, TheReadersTakeAndRefuseFieldsAsTheParserDoes) {
    for (const auto& row : fieldRows()) {
        // What the parser does with the row, checked, so that the table
        // holds both kinds.
        const std::string alone =
            delimitedField(1, "abc", row.encoding) + varintField(2, 1, row.encoding) + row.extra;
        securegcm::DeviceToDeviceMessage d2d;
        EXPECT_EQ(d2d.ParseFromString(alone), row.parserTakes) << row.name;

        for (int level = 0; level < 3; ++level) {
            SecureLayers layers;
            (level == 0   ? layers.plain
             : level == 1 ? layers.signedPart
                          : layers.outer) = row.encoding;
            // The upper levels have no varint of their own: an unknown one.
            (level == 0   ? layers.plainExtra
             : level == 1 ? layers.signedExtra
                          : layers.outerExtra) =
                (level == 0 ? std::string() : varintField(9, 7, row.encoding)) + row.extra;
            const std::string what =
                std::string(row.name) + ", secure level " + std::to_string(level);
            expectOpenedAsParserWould(secureMessage(layers), what);
            EXPECT_EQ(openedInPlace(secureMessage(layers)).has_value(), row.parserTakes) << what;
        }
        SecureLayers merged;
        merged.headerTwice = true;
        merged.signedPart = row.encoding;
        merged.signedExtra = row.extra;
        expectOpenedAsParserWould(secureMessage(merged),
                                  std::string(row.name) + ", the header in two parts");
        // Within the Header, one level down, where the parser has one
        // level less for groups.
        merged.signedExtra.clear();
        merged.headerExtra = row.extra;
        expectOpenedAsParserWould(secureMessage(merged),
                                  std::string(row.name) + ", within the header");

        for (int level = 0; level < 4; ++level) {
            const std::string what =
                std::string(row.name) + ", chunk level " + std::to_string(level);
            const Bytes frame = bytesOfText(chunkFrameAt(level, row.encoding, row.extra));
            expectReadAsParserWould(frame, what);
            // Over-long encodings the parser takes are read, not left to it.
            if (row.parserTakes && row.extra.empty()) {
                Bytes bytes = frame;
                EXPECT_TRUE(readPayloadChunk(bytes).has_value()) << what;
            }
        }
    }
}

TEST(NearbyFrameView, TheReadersAgreeWithTheParserOverAFuzzedCorpus) {
    // Messages made of the table's ways of writing a field, mixed at random
    // over every level, and then some bytes changed, cut or added.
    std::mt19937 rng(20261217);
    const auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng); };
    const auto encoding = [&] {
        Encoding e;
        if (pick(5) == 0)
            e = fieldRows()[static_cast<std::size_t>(pick(12))].encoding;
        if (pick(10) == 0)
            e.tagWidth = 1 + pick(11);
        if (pick(10) == 0)
            e.lengthWidth = 1 + pick(11);
        if (pick(10) == 0)
            e.varintWidth = 1 + pick(12);
        return e;
    };
    const auto extra = [&] {
        switch (pick(8)) {
            case 0:
                return fieldRows()[static_cast<std::size_t>(
                                       pick(static_cast<int>(fieldRows().size())))]
                    .extra;
            case 1: {
                std::string bytes(static_cast<std::size_t>(pick(7)), '\0');
                for (auto& b : bytes)
                    b = static_cast<char>(pick(256));
                return bytes;
            }
            case 2:
                return groupsWithin(97 + pick(6));
            default:
                return std::string();
        }
    };
    const auto mutate = [&](std::string bytes) {
        if (bytes.empty() || pick(5) != 0)
            return bytes;
        const auto at = static_cast<std::size_t>(pick(static_cast<int>(bytes.size())));
        switch (pick(3)) {
            case 0:
                bytes[at] = static_cast<char>(pick(256));
                break;
            case 1:
                bytes.resize(at);
                break;
            default:
                bytes.insert(at, 1, static_cast<char>(pick(256)));
                break;
        }
        return bytes;
    };

    constexpr int secureInputs = 6000;
    constexpr int chunkInputs = 20000;
    int opened = 0;
    for (int i = 0; i < secureInputs; ++i) {
        SecureLayers l;
        l.plain = encoding();
        l.signedPart = encoding();
        l.outer = encoding();
        l.plainExtra = mutate(extra());
        l.signedExtra = mutate(extra());
        l.outerExtra = mutate(extra());
        l.headerTwice = pick(4) == 0;
        l.headerExtra = pick(4) == 0 ? extra() : std::string();
        l.frame = mutate(chunkFrameAt(pick(4), encoding(), extra()));
        const Bytes message = secureMessage(l);
        expectOpenedAsParserWould(message, "secure input " + std::to_string(i));
        opened += openedByParser(message).has_value() ? 1 : 0;
        if (::testing::Test::HasFatalFailure())
            return;
    }
    int read = 0;
    for (int i = 0; i < chunkInputs; ++i) {
        const Bytes frame = bytesOfText(
            mutate(chunkFrameAt(pick(4), encoding(), extra(), std::string(pick(40), 'b'))));
        expectReadAsParserWould(frame, "chunk input " + std::to_string(i));
        Bytes bytes = frame;
        read += readPayloadChunk(bytes).has_value() ? 1 : 0;
        if (::testing::Test::HasFatalFailure())
            return;
    }
    std::cout << secureInputs << " secure messages, " << opened << " opened; " << chunkInputs
              << " chunk frames, " << read << " read in place\n";
    // Both outcomes, many times each: the corpus is no test of one kind.
    EXPECT_GT(opened, secureInputs / 20);
    EXPECT_LT(opened, secureInputs * 19 / 20);
    EXPECT_GT(read, chunkInputs / 20);
    EXPECT_LT(read, chunkInputs * 19 / 20);
}

}  // namespace
}  // namespace quorveline::nearby
