// Peer-controlled parsers: a Bonjour TXT record, a bulk chunk and an offered file
// name, all from the same input.
//
// The input is read as TXT record wire data (a sequence of length-prefixed
// "key=value" strings; the first occurrence of a key wins), as one bulk frame
// payload, and as an offered file name.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "QuorvelineCore/common/unicode_text.h"
#include "QuorvelineCore/discovery/discovery_record.h"
#include "QuorvelineCore/transfer/bulk_chunk.h"
#include "QuorvelineCore/transfer/file_names.h"
#include "QuorvelineCore/transfer/transfer_constants.h"
#include "QuorvelineCore/transfer/transfer_error.h"

using namespace quorveline;

namespace {

// Aborting makes the fuzzer keep the input as a crash; the message names the rule that broke.
[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "invariant broken: %s\n", what);
    std::abort();
}

// Turns any bytes into a record without rejecting them, so the decoder under test sees every
// oddity. Reading the length byte always moves i forward, so the loop ends.
DiscoveryRecord::TXT parseTXT(std::span<const std::uint8_t> data) {
    DiscoveryRecord::TXT txt;
    std::size_t i = 0;
    while (i < data.size()) {
        const std::size_t length = data[i++];
        // A length that runs past the end is cut to what is left: a length of 5 followed by "a="
        // gives the entry "a=".
        const std::size_t end = std::min(data.size(), i + length);
        const std::string entry(data.begin() + static_cast<std::ptrdiff_t>(i),
                                data.begin() + static_cast<std::ptrdiff_t>(end));
        i = end;
        // Splits at the first equals sign: "a=b=c" gives key "a" and value "b=c". Without one, the
        // whole entry becomes the key with an empty value. emplace leaves a key that is already
        // there alone.
        const auto eq = entry.find('=');
        txt.emplace(entry.substr(0, eq), eq == std::string::npos ? "" : entry.substr(eq + 1));
    }
    return txt;
}

void checkDiscovery(std::span<const std::uint8_t> data) {
    const auto txt = parseTXT(data);
    DiscoveryRecord record;
    try {
        // Only TXTRecordError counts as a refusal; any other exception escapes and shows up as a
        // crash.
        record = DiscoveryRecord::decodeTXT(txt);
    } catch (const TXTRecordError&) {
        return;
    }
    // Whatever was accepted must survive being announced again unchanged.
    const auto again = DiscoveryRecord::decodeTXT(record.encodeTXT());
    if (!(again == record))
        fail("discovery record round trip");
    if (record.protocolVersion < 1 || record.fingerprint.size() != 32 ||
        record.displayName.empty() || record.displayName.size() > maxDisplayNameBytes ||
        !unicode::isValidUtf8(record.displayName))
        fail("discovery record fields");
    // Reached only when decodeTXT accepted the record, so an error from the other entry point is a
    // contradiction.
    if (std::holds_alternative<TXTRecordError>(DiscoveryRecord::safeDecodeTXT(txt)))
        fail("safe decode disagrees");
}

void checkBulkChunk(std::span<const std::uint8_t> data) {
    BulkChunk chunk;
    try {
        chunk = BulkChunk::decode(data);
    } catch (const TransferError&) {
        return;
    }
    // The sign is tested first, so the cast is exact, and the unsigned sum cannot wrap for a
    // buffer that fits in memory.
    if (chunk.offset < 0 || chunk.fileIndex < 0 || chunk.fileIndex > 65535 ||
        static_cast<std::uint64_t>(chunk.offset) + chunk.bytes.size() >
            static_cast<std::uint64_t>(INT64_MAX))
        fail("bulk chunk fields");
    const Bytes wire = chunk.encoded();
    // Compares lengths as well as bytes, so a decoder that ignored trailing input would fail here.
    if (!std::equal(wire.begin(), wire.end(), data.begin(), data.end()))
        fail("bulk chunk round trip");
}

void checkFileName(std::span<const std::uint8_t> data) {
    const std::string offered(data.begin(), data.end());
    const std::string name = FilenameSanitizer::sanitize(offered);
    // Sanitising has no way to refuse: every input must give a usable name. The empty test comes
    // first because front() needs a character, and the explicit length 4 keeps the NUL in the
    // forbidden set.
    if (name.empty() || name == "." || name == ".." ||
        name.size() > TransferConstants::maxFilenameBytes || !unicode::isValidUtf8(name) ||
        name.front() == '.' ||
        name.find_first_of(std::string_view("/\\:\0", 4)) != std::string::npos)
        fail("sanitised file name");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    // Each check gets the whole input, and a refusal in one returns only from that check, so the
    // others still run.
    checkDiscovery(input);
    checkBulkChunk(input);
    checkFileName(input);
    return 0;
}
