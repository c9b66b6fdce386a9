/*
 * Frames and unframes the record stream of the cable. The encoders check their input and hand a
 * body to one helper that prepends the header. The decoder walks its input record by record,
 * carrying an unfinished tail over to the next push; a header or OPEN body it rejects switches it
 * to searching for the resync pattern. That search state and its count of skipped bytes also
 * survive between pushes, so pushes must arrive in stream order.
 */
#include "QuorvelineCore/screen/aoa_link.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>

#include "QuorvelineCore/screen/big_endian.h"

namespace quorveline {

namespace AoaLink {

namespace {

Bytes record(std::uint8_t kind, std::span<const std::uint8_t> body) {
    Bytes out;
    out.reserve(body.size() + recordHeaderSize);
    out.push_back(kind);
    // The decoder rejects a header whose three filler bytes are not zero.
    out.insert(out.end(), 3, 0);
    bigEndian::append(out, static_cast<std::uint32_t>(body.size()));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

}  // namespace

Bytes encodeOpen(std::span<const std::uint8_t> nonce) {
    if (nonce.size() != nonceSize)
        throw Error("nonce de " + std::to_string(nonce.size()) + " bytes; o OPEN leva " +
                    std::to_string(nonceSize));
    // Magic 8, version 2, flags 2 and nonce 16 add up to the 28 bytes that validHeader demands of
    // an OPEN.
    Bytes body(magic.begin(), magic.end());
    bigEndian::append16(body, version);
    bigEndian::append16(body, 0);
    body.insert(body.end(), nonce.begin(), nonce.end());
    return record(kindOpen, body);
}

Bytes encodeData(std::span<const std::uint8_t> bytes) {
    if (bytes.empty() || bytes.size() > maxData)
        throw Error("DATA de " + std::to_string(bytes.size()) + " bytes fora de [1, " +
                    std::to_string(maxData) + "]");
    return record(kindData, bytes);
}

std::vector<Bytes> encodeDataChunks(std::span<const std::uint8_t> bytes) {
    std::vector<Bytes> out;
    // Rounds up: 262145 bytes reserve two records, one of 262144 bytes and one of 1.
    out.reserve((bytes.size() + maxData - 1) / maxData);
    for (std::size_t from = 0; from < bytes.size(); from += maxData)
        out.push_back(
            record(kindData, bytes.subspan(from, std::min(maxData, bytes.size() - from))));
    return out;
}

Bytes encodeClose(std::uint8_t reason) {
    return record(kindClose, std::span<const std::uint8_t>(&reason, 1));
}

Bytes encodeStatus(std::uint8_t code) {
    return record(kindStatus, std::span<const std::uint8_t>(&code, 1));
}

}  // namespace AoaLink

namespace {

// Up to 15 trailing bytes can be the start of a pattern that the next push completes.
constexpr std::size_t kPatternTail = AoaLink::resyncPattern.size() - 1;

std::optional<std::size_t> findPattern(std::span<const std::uint8_t> buffer, std::size_t from) {
    const auto& pattern = AoaLink::resyncPattern;
    // Must precede the unsigned subtraction below, which would wrap on a short buffer.
    if (buffer.size() < from + pattern.size())
        return std::nullopt;
    const std::size_t last = buffer.size() - pattern.size();
    std::size_t at = from;
    while (at <= last) {
        // Looks only at starts where the whole pattern still fits, so the memcmp stays inside the
        // buffer.
        const void* hit = std::memchr(buffer.data() + at, pattern[0], last - at + 1);
        if (!hit)
            return std::nullopt;
        at = static_cast<std::size_t>(static_cast<const std::uint8_t*>(hit) - buffer.data());
        if (std::memcmp(buffer.data() + at, pattern.data(), pattern.size()) == 0)
            return at;
        ++at;
    }
    return std::nullopt;
}

// Bounds the length before any body is awaited; otherwise a damaged length field could keep the
// decoder waiting for up to 4 GiB.
bool validHeader(std::uint8_t kind, std::span<const std::uint8_t> header, std::uint32_t length) {
    if (header[1] != 0 || header[2] != 0 || header[3] != 0)
        return false;
    switch (kind) {
        case AoaLink::kindOpen:
            return length == AoaLink::openLength;
        case AoaLink::kindClose:
        case AoaLink::kindStatus:
            return length == 1;
        case AoaLink::kindData:
            return length >= 1 && length <= AoaLink::maxData;
        default:
            return false;
    }
}

}  // namespace

std::vector<AoaRecord> AoaLinkDecoder::push(std::span<const std::uint8_t> bytes) {
    // With nothing kept from before, records are cut straight from the input
    // and only its unfinished tail is copied.
    const bool direct = buffer_.empty();
    if (!direct)
        buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    // Taken after the insert, which may reallocate buffer_ and leave an earlier span dangling.
    const std::span<const std::uint8_t> buffer = direct ? bytes : std::span(buffer_);
    std::vector<AoaRecord> records;
    std::size_t p = 0;
    for (;;) {
        if (resyncing_) {
            const auto found = findPattern(buffer, p);
            if (!found) {
                const std::size_t remaining = buffer.size() - p;
                // With 100 bytes left and no match, 85 are dropped and 15 kept; with 15 or fewer
                // nothing is dropped.
                const std::size_t drop = remaining > kPatternTail ? remaining - kPatternTail : 0;
                discarded_ += drop;
                p += drop;
                break;
            }
            // Adds the bytes skipped in earlier rounds or pushes to those before the match, so one
            // damaged stretch gives one total. The search resumes as normal parsing at the matched
            // header.
            records.push_back({AoaRecord::Resync{discarded_ + (*found - p)}});
            resyncing_ = false;
            discarded_ = 0;
            p = *found;
        }
        if (buffer.size() - p < AoaLink::recordHeaderSize)
            break;
        const auto header = buffer.subspan(p, AoaLink::recordHeaderSize);
        const std::uint8_t kind = header[0];
        const std::uint32_t length = bigEndian::read32(header, 4);
        bool valid = validHeader(kind, header, length);
        if (valid && buffer.size() - p - AoaLink::recordHeaderSize < length)
            break;  // a valid header is trusted: its whole body is awaited
        if (valid) {
            const auto body = buffer.subspan(p + AoaLink::recordHeaderSize, length);
            switch (kind) {
                case AoaLink::kindData:
                    records.push_back({AoaRecord::Data{{body.begin(), body.end()}}});
                    break;
                case AoaLink::kindClose:
                    records.push_back({AoaRecord::Close{body[0]}});
                    break;
                case AoaLink::kindStatus:
                    records.push_back({AoaRecord::Status{body[0]}});
                    break;
                default:
                    // Only OPEN gets here, since validHeader refuses unknown kinds. Its body holds
                    // the magic at 0, version at 8, flags at 10 and nonce at 12.
                    if (std::memcmp(body.data(), AoaLink::magic.data(), AoaLink::magic.size()) ==
                            0 &&
                        bigEndian::read16(body, 8) == AoaLink::version) {
                        AoaRecord::Open open;
                        open.version = AoaLink::version;
                        open.flags = bigEndian::read16(body, 10);
                        std::memcpy(open.nonce.data(), body.data() + 12, AoaLink::nonceSize);
                        records.push_back({open});
                    } else {
                        // The header was well formed but the body is not ours, so it is treated
                        // like a damaged header.
                        valid = false;
                    }
            }
        }
        if (!valid) {
            resyncing_ = true;
            // Stepping over one byte guarantees progress: an OPEN with the magic but another
            // version matches the pattern, and searching from the same position would find it
            // forever. That byte opens the new count.
            discarded_ = 1;
            p += 1;
            continue;
        }
        p += AoaLink::recordHeaderSize + length;
    }
    if (direct) {
        // Copies just the unconsumed tail; when nothing is left, buffer_ stays empty and the next
        // push is direct again.
        buffer_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(p), bytes.end());
    } else if (p > 0) {
        // The span over buffer_ must not be used past this point; the records already own copies
        // of their bytes.
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(p));
        // A large push must not pin its memory: what stays is one record at most.
        if (buffer_.capacity() > 4 * AoaLink::maxData)
            buffer_.shrink_to_fit();
    }
    return records;
}

// Forgets a partial record and any running search, so the next byte pushed is read as the start of
// a header.
void AoaLinkDecoder::reset() {
    buffer_.clear();
    buffer_.shrink_to_fit();
    resyncing_ = false;
    discarded_ = 0;
}

}  // namespace quorveline
