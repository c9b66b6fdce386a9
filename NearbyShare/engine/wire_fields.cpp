/*
 * Reads a serialized protobuf message field by field without copying it. A span over the unread
 * bytes shrinks from the front as tags, lengths and values are taken, and a delimited field is
 * handed out as a view into that same buffer, which must outlive it. Groups are read past by
 * recursion. A refusal can come after the tag was already taken, so reading cannot resume there.
 */
#include "NearbyShare/engine/wire_fields.h"

namespace quorveline::nearby {

namespace {

// The parser's limit on groups within groups (its recursion limit).
constexpr int maxGroupDepth = 100;

enum class Read { field, groupEnd, refused };

// A varint of at most `most` bytes; bits past 64 are dropped, as the parser
// drops them.
bool readVarint(std::span<std::uint8_t>& rest, std::size_t most, std::uint64_t& value) {
    // Seven bits a byte, lowest first: AC 02 gives 0x2c + (2 << 7) = 300. Unless a last byte
    // (below 0x80) is found, rest stays where it was.
    value = 0;
    for (std::size_t i = 0; i < most && i < rest.size(); ++i) {
        const std::uint8_t byte = rest[i];
        value |= std::uint64_t{byte & 0x7fu} << (7 * i);
        if (byte < 0x80) {
            rest = rest.subspan(i + 1);
            return true;
        }
    }
    return false;
}

bool skip(std::span<std::uint8_t>& rest, std::size_t bytes) {
    if (bytes > rest.size())
        return false;
    rest = rest.subspan(bytes);
    return true;
}

Read readField(std::span<std::uint8_t>& rest, WireField& field, int depth) {
    std::uint64_t tag = 0;
    if (!readVarint(rest, 5, tag))
        return Read::refused;
    // Tag 0x1a is field 3 with wire type 2.
    field.number = static_cast<std::uint32_t>(tag) >> 3;
    if (field.number == 0)
        return Read::refused;
    switch (tag & 7) {
        case 0:
            field.kind = WireField::Kind::varint;
            return readVarint(rest, 10, field.varint) ? Read::field : Read::refused;
        case 1:
            field.kind = WireField::Kind::skipped;
            return skip(rest, 8) ? Read::field : Read::refused;
        case 2: {
            std::uint64_t length = 0;
            // Within the message: for messages below 2 GiB, that is the
            // parser's rule of a length below 2^31.
            if (!readVarint(rest, 5, length) || length > rest.size())
                return Read::refused;
            field.kind = WireField::Kind::delimited;
            field.bytes = rest.first(static_cast<std::size_t>(length));
            rest = rest.subspan(static_cast<std::size_t>(length));
            return Read::field;
        }
        case 3: {
            if (depth >= maxGroupDepth)
                return Read::refused;
            // A message that ends inside the group is refused too, since no tag can be read from
            // an empty rest.
            for (;;) {
                WireField inner;
                switch (readField(rest, inner, depth + 1)) {
                    case Read::refused:
                        return Read::refused;
                    case Read::groupEnd:
                        if (inner.number != field.number)
                            return Read::refused;
                        field.kind = WireField::Kind::skipped;
                        return Read::field;
                    case Read::field:
                        break;
                }
            }
        }
        case 4:
            // The number is already in field, for the enclosing group to compare with its own.
            return Read::groupEnd;
        case 5:
            field.kind = WireField::Kind::skipped;
            return skip(rest, 4) ? Read::field : Read::refused;
        default:
            return Read::refused;
    }
}

}  // namespace

bool WireFields::next(WireField& field) {
    field = WireField{};
    // At this level no group is open, so a group end counts as a refusal.
    return readField(rest_, field, 0) == Read::field;
}

}  // namespace quorveline::nearby
