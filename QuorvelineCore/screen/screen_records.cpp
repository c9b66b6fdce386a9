/*
 * Packs the screen channel's binary payloads into fixed big-endian layouts and unpacks them again.
 * Each decode calls need() before it touches an offset, then reads at literal positions, so a
 * change in the order or width of what encode writes must be matched there. Apart from length, the
 * values are not judged: unknown codes, flags and versions come through as they are.
 */
#include "QuorvelineCore/screen/screen_records.h"

#include <algorithm>

#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/common/unicode_text.h"
#include "QuorvelineCore/screen/big_endian.h"

namespace quorveline {

namespace {

// Sets a minimum only, so a longer payload passes. An empty REQUEST_IDR fails with "REQUEST_IDR
// com 0 bytes, mínimo 1".
void need(std::span<const std::uint8_t> payload, std::size_t minimum, const char* name) {
    if (payload.size() < minimum) {
        throw ScreenFramingError(std::string(name) + " com " + std::to_string(payload.size()) +
                                 " bytes, mínimo " + std::to_string(minimum));
    }
}

}  // namespace

Bytes ScreenFrameHeader::encode(std::span<const std::uint8_t> accessUnit) const {
    Bytes out;
    out.reserve(ScreenWire::frameHeaderSize + accessUnit.size());
    bigEndian::append(out, frameId);
    bigEndian::append16(out, flags);
    // Two zero bytes at offset 6 bring the three 64-bit times to offsets 8, 16 and 24. decode()
    // skips them without a check.
    bigEndian::append16(out, 0);
    bigEndian::append64(out, tCap);
    bigEndian::append64(out, tCod);
    bigEndian::append64(out, tEnv);
    out.insert(out.end(), accessUnit.begin(), accessUnit.end());
    return out;
}

// Returns the header alone. The access unit is whatever follows it in the payload, and the caller
// has to take it from there.
ScreenFrameHeader ScreenFrameHeader::decode(std::span<const std::uint8_t> payload) {
    need(payload, ScreenWire::frameHeaderSize, "FRAME");
    return {bigEndian::read32(payload, 0), bigEndian::read16(payload, 4),
            bigEndian::readInt64(payload, 8), bigEndian::readInt64(payload, 16),
            bigEndian::readInt64(payload, 24)};
}

Bytes ScreenFrameStats::encode() const {
    Bytes out;
    out.reserve(ScreenWire::frameStatsSize);
    bigEndian::append(out, frameId);
    out.push_back(status);
    // Pads after the id and the one-byte status: 4 + 1 + 3 puts the first time at offset 8.
    out.insert(out.end(), 3, 0);
    bigEndian::append64(out, tRec);
    bigEndian::append64(out, tFila);
    bigEndian::append64(out, tDec);
    bigEndian::append64(out, tRen);
    return out;
}

ScreenFrameStats ScreenFrameStats::decode(std::span<const std::uint8_t> payload) {
    need(payload, ScreenWire::frameStatsSize, "FRAME_STATS");
    // The four times share a type and are filled by position, so their order must match both the
    // struct and encode().
    return {bigEndian::read32(payload, 0),     payload[4],
            bigEndian::readInt64(payload, 8),  bigEndian::readInt64(payload, 16),
            bigEndian::readInt64(payload, 24), bigEndian::readInt64(payload, 32)};
}

Bytes ScreenRequestIdr::encode(std::uint8_t reason) {
    // The braces matter: they make a single byte holding the reason, where parentheses would take
    // it as a length.
    return Bytes{reason};
}

std::uint8_t ScreenRequestIdr::decode(std::span<const std::uint8_t> payload) {
    need(payload, 1, "REQUEST_IDR");
    return payload[0];
}

Bytes ScreenPing::encode(std::int64_t t1) {
    Bytes out;
    out.reserve(ScreenWire::pingSize);
    bigEndian::append64(out, t1);
    return out;
}

std::int64_t ScreenPing::decode(std::span<const std::uint8_t> payload) {
    need(payload, ScreenWire::pingSize, "PING");
    return bigEndian::readInt64(payload, 0);
}

Bytes ScreenPong::encode() const {
    Bytes out;
    out.reserve(ScreenWire::pongSize);
    bigEndian::append64(out, t1);
    bigEndian::append64(out, t2);
    bigEndian::append64(out, t3);
    return out;
}

ScreenPong ScreenPong::decode(std::span<const std::uint8_t> payload) {
    need(payload, ScreenWire::pongSize, "PONG");
    return {bigEndian::readInt64(payload, 0), bigEndian::readInt64(payload, 8),
            bigEndian::readInt64(payload, 16)};
}

// Compares the raw byte with the known codes instead of casting it, so a code this side does not
// know gives nullopt and not an enum value without a name. The raw code stays available in the
// record.
std::optional<ScreenByeCode> ScreenBye::knownCode() const {
    for (const auto known : allScreenByeCodes) {
        if (static_cast<std::uint8_t>(known) == code)
            return known;
    }
    return std::nullopt;
}

// Returns at most maxBytes bytes and, for well-formed UTF-8, never half a character. Text that
// already fits is copied unchanged.
Bytes ScreenBye::truncateUTF8(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes)
        return Bytes(text.begin(), text.end());
    std::size_t cut = maxBytes;
    // Bytes of the form 10xxxxxx continue a character, so the cut moves back until the first
    // dropped byte starts one. For 61 C3 A9 with a limit of 2, the byte at 2 is A9, so the cut
    // falls to 1 and only 61 stays. Indexing at the limit is in range because the text is longer
    // than it.
    while (cut > 0 && (static_cast<std::uint8_t>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return Bytes(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(cut));
}

Bytes ScreenBye::encode() const {
    const Bytes cut = truncateUTF8(text, ScreenWire::byeMaxText);
    Bytes out;
    out.reserve(1 + cut.size());
    out.push_back(code);
    out.insert(out.end(), cut.begin(), cut.end());
    return out;
}

ScreenBye ScreenBye::decode(std::span<const std::uint8_t> payload) {
    need(payload, 1, "BYE");
    // A payload of just the code gives an empty text, as the view then has length zero.
    const std::string_view raw(reinterpret_cast<const char*>(payload.data()) + 1,
                               payload.size() - 1);
    return {payload[0], unicode::replacingInvalidUtf8(raw)};
}

std::string ScreenBye::describeForLog() const {
    return "code " + std::to_string(code) + ": " + escapePeerText(text);
}

// Four single bytes, six 16-bit values and one 64-bit time make 24 bytes, with the time at offset
// 16.
Bytes ScreenInputEvent::encode() const {
    Bytes out;
    out.reserve(ScreenWire::inputSize);
    out.push_back(version);
    out.push_back(action);
    out.push_back(button);
    out.push_back(flags);
    bigEndian::append16(out, x);
    bigEndian::append16(out, y);
    // The cast keeps the bit pattern, so -1 travels as FF FF and the cast back in decode() turns
    // 65535 into -1 again.
    bigEndian::append16(out, static_cast<std::uint16_t>(dx));
    bigEndian::append16(out, static_cast<std::uint16_t>(dy));
    bigEndian::append16(out, pressure);
    bigEndian::append16(out, seq);
    bigEndian::append64(out, tEvt);
    return out;
}

ScreenInputEvent ScreenInputEvent::decode(std::span<const std::uint8_t> payload) {
    need(payload, ScreenWire::inputSize, "INPUT");
    ScreenInputEvent event;
    event.version = payload[0];
    event.action = payload[1];
    event.button = payload[2];
    event.flags = payload[3];
    event.x = bigEndian::read16(payload, 4);
    event.y = bigEndian::read16(payload, 6);
    event.dx = static_cast<std::int16_t>(bigEndian::read16(payload, 8));
    event.dy = static_cast<std::int16_t>(bigEndian::read16(payload, 10));
    event.pressure = bigEndian::read16(payload, 12);
    event.seq = bigEndian::read16(payload, 14);
    event.tEvt = bigEndian::readInt64(payload, 16);
    return event;
}

}  // namespace quorveline
