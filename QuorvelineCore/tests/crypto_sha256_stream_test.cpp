/*
 * Checks that hashing in pieces gives the same SHA-256 as hashing the whole, that taking the
 * digest does not end the stream, and that a copied stream keeps its own state.
 */
#include <gtest/gtest.h>

#include <vector>

#include "QuorvelineCore/crypto/digest.h"
#include "QuorvelineCore/crypto/sha256_stream.h"

using namespace quorveline;
using namespace quorveline::crypto;

TEST(CryptoSha256Stream, PiecesGiveTheDigestOfTheWholeAndCopiesGoTheirOwnWay) {
    Bytes data(1'000'003);
    // i * 7 alone repeats every 256 bytes; the shifted term changes the pattern every 512, so
    // pieces taken from the wrong place show up in the digest.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));

    Sha256Stream stream;
    EXPECT_EQ(stream.digest(), sha256({}));
    const std::size_t cuts[] = {0, 1, 262'144, 262'145, 700'000, data.size()};
    Sha256Stream half;
    for (std::size_t i = 0; i + 1 < std::size(cuts); ++i) {
        stream.update(std::span(data).subspan(cuts[i], cuts[i + 1] - cuts[i]));
        if (cuts[i + 1] == 262'145)
            half = stream;
    }
    EXPECT_EQ(stream.digest(), sha256(data));
    EXPECT_EQ(stream.digest(), sha256(data));  // taking it changes nothing
    EXPECT_EQ(half.digest(), sha256(std::span(data).first(262'145)));
}
