#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorveline::nearby {

// One field of a serialized protobuf message, read where it lies.
struct WireField {
    enum class Kind {
        varint,
        delimited,
        skipped,  // a fixed32, a fixed64 or a group: read past, not kept
    };
    std::uint32_t number = 0;
    Kind kind = Kind::skipped;
    std::uint64_t varint = 0;       // a varint's value
    std::span<std::uint8_t> bytes;  // a length-delimited field's contents
};

// The fields of one message level in order, read by the protobuf parser's
// rules, so that what is read here is what the parser would read and
// nothing it refuses is read: a tag of at most 5 bytes (kept to its low 32
// bits) and never of field 0, a length of at most 5 bytes within the
// message, a varint of at most 10 bytes, no wire type 6 or 7, no end of a group that
// was not begun there, and groups nested at most 100 deep.
class WireFields {
  public:
    explicit WireFields(std::span<std::uint8_t> message) : rest_(message) {}

    bool atEnd() const { return rest_.empty(); }
    // Reads the next field into `field`; false when the parser would refuse
    // the message there.
    bool next(WireField& field);

  private:
    std::span<std::uint8_t> rest_;
};

// Hands each field of `message` to `take` in order. False when the parser
// would refuse the message or `take` refuses a field.
template <typename Take>
bool forEachWireField(std::span<std::uint8_t> message, Take&& take) {
    WireFields fields(message);
    WireField field;
    while (!fields.atEnd()) {
        if (!fields.next(field) || !take(field))
            return false;
    }
    return true;
}

}  // namespace quorveline::nearby
