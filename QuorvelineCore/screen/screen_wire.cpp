/*
 * Builds and cuts the length, type and payload frames of the screen channel. Both directions take
 * their size windows from limits and their set of types from isAccepted, so a change there affects
 * sending and receiving together. On receipt, push hands its bytes to takeItems, which returns the
 * items of the complete frames and how many bytes they used. The decoder keeps what is left in
 * buffer_ until a later push completes it.
 */
#include "QuorvelineCore/screen/screen_wire.h"

#include <cstdio>
#include <string>

#include "QuorvelineCore/screen/big_endian.h"

namespace quorveline {

namespace {

std::string hexType(std::uint8_t type) {
    // Two hex digits and the terminator, enough for the largest byte, "ff". There is no zero
    // padding, so type 0x01 shows as "0x1" in the messages.
    char text[3];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(type));
    return text;
}

// Appends the item of every complete frame at the front of `data` and returns
// the bytes they took; throws for a length outside its window.
std::size_t takeItems(std::span<const std::uint8_t> data, std::vector<ScreenWireItem>& items) {
    std::size_t pos = 0;
    // pos never passes data.size(), since it only advances over frames found complete, so this
    // unsigned subtraction cannot wrap.
    while (data.size() - pos >= ScreenWire::envelopeSize) {
        const std::int64_t length = bigEndian::read32(data, pos);
        const std::uint8_t type = data[pos + 4];
        const auto window = ScreenWire::limits(type);
        // Both limits are tested before waiting for the payload, so an oversized announcement
        // fails at once instead of making the buffer grow towards it.
        if (length > window.max) {
            throw ScreenFramingError("tipo 0x" + hexType(type) + " anuncia " +
                                     std::to_string(length) + " bytes, acima de " +
                                     std::to_string(window.max));
        }
        if (length < window.min) {
            throw ScreenFramingError("tipo 0x" + hexType(type) + " anuncia " +
                                     std::to_string(length) + " bytes, abaixo de " +
                                     std::to_string(window.min));
        }
        const auto size = static_cast<std::size_t>(length);
        // The frame is unfinished; pos stays on its header so it is read again from the start.
        // With 12 bytes of a ping announcing 8, 12 - 0 - 5 leaves 7, and nothing is used.
        if (data.size() - pos - ScreenWire::envelopeSize < size)
            break;
        const auto* body = data.data() + pos + ScreenWire::envelopeSize;
        if (ScreenWire::isAccepted(type))
            items.push_back(ScreenWireItem::frame(type, Bytes(body, body + size)));
        else
            items.push_back(ScreenWireItem::discarded(type, length));
        // Skipped types advance too, by their whole payload, which keeps the next header aligned.
        pos += ScreenWire::envelopeSize + size;
    }
    return pos;
}

}  // namespace

// 0x10 and 0x11 fall between the ranges and are refused, although they have names in
// ScreenFrameType.
bool ScreenWire::isAccepted(std::uint8_t type) {
    return type == ScreenFrameType::json || (type >= 0x12 && type <= 0x1F) ||
           (type >= 0x40 && type <= 0x4F);
}

ScreenFrameLimits ScreenWire::limits(std::uint8_t type) {
    switch (type) {
        case ScreenFrameType::json:
            return {2, 65'536};
        case ScreenFrameType::codecConfig:
            return {5, maxPayload};
        case ScreenFrameType::frame:
            return {static_cast<std::int64_t>(frameHeaderSize), maxPayload};
        case ScreenFrameType::frameStats:
            return {static_cast<std::int64_t>(frameStatsSize), 256};
        case ScreenFrameType::requestIdr:
            return {1, 256};
        case ScreenFrameType::ping:
            return {static_cast<std::int64_t>(pingSize), 256};
        case ScreenFrameType::pong:
            return {static_cast<std::int64_t>(pongSize), 256};
        case ScreenFrameType::bye:
            // The extra byte is the bye code in front of the text, which makes the maximum 1,025.
            return {1, static_cast<std::int64_t>(byeMaxText) + 1};
        case ScreenFrameType::input:
            return {static_cast<std::int64_t>(inputSize), 256};
        default:
            return {0, maxPayload};
    }
}

Bytes ScreenWire::encode(std::uint8_t type, std::span<const std::uint8_t> payload) {
    if (!isAccepted(type))
        throw ScreenFramingError("tipo 0x" + hexType(type) + " não é enviado no canal screen");
    // The window also keeps the size far below 32 bits, so the cast for the length field loses
    // nothing. An 8-byte ping becomes a 13-byte frame.
    const auto window = limits(type);
    const auto n = static_cast<std::int64_t>(payload.size());
    if (n < window.min || n > window.max) {
        throw ScreenFramingError("payload de " + std::to_string(n) + " bytes fora de [" +
                                 std::to_string(window.min) + ", " + std::to_string(window.max) +
                                 "] para o tipo 0x" + hexType(type));
    }
    Bytes frame;
    frame.reserve(payload.size() + envelopeSize);
    bigEndian::append(frame, static_cast<std::uint32_t>(payload.size()));
    frame.push_back(type);
    frame.insert(frame.end(), payload.begin(), payload.end());
    return frame;
}

std::vector<ScreenWireItem> ScreenFrameDecoder::push(std::span<const std::uint8_t> bytes) {
    std::vector<ScreenWireItem> items;
    if (buffer_.empty()) {
        // Nothing held back: read straight from the caller's bytes and keep
        // only the tail of an unfinished frame.
        std::size_t used = 0;
        try {
            used = takeItems(bytes, items);
        } catch (const ScreenFramingError&) {
            // Keeps the whole input, including frames already cut, whose items are lost with the
            // exception. The next push then meets the same error from the same start.
            buffer_.assign(bytes.begin(), bytes.end());
            throw;
        }
        buffer_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(used), bytes.end());
        return items;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    // No catch is needed on this path: a throw leaves buffer_ whole, because the erase comes after
    // it.
    const std::size_t used = takeItems(buffer_, items);
    // One compaction per push however many frames it took; erase keeps the
    // capacity for the next large frame.
    if (used > 0)
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(used));
    return items;
}

}  // namespace quorveline
