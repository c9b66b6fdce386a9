#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "QuorvelineCore/crypto/digest.h"
#include "QuorvelineCore/crypto/sha256_alongside.h"
#include "QuorvelineCore/crypto/sha256_stream.h"

using namespace quorveline;
using namespace quorveline::crypto;

TEST(CryptoSha256Stream, PiecesGiveTheDigestOfTheWholeAndCopiesGoTheirOwnWay) {
    Bytes data(1'000'003);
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

TEST(CryptoSha256Alongside, PiecesHashedOnTheHelpersGiveTheSameDigestFromManyThreads) {
    Bytes data(3'000'000);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i * 13 + (i >> 11));
    // Pieces below and above the size that is handed over, in order.
    const std::size_t pieces[] = {
        0,       100, Sha256Alongside::minHandedOverBytes - 1, Sha256Alongside::minHandedOverBytes,
        262'154, 1};
    const auto hashInPieces = [&](std::size_t start) {
        Sha256Stream stream;
        std::size_t at = start;
        for (int round = 0; round < 4; ++round) {
            for (const std::size_t size : pieces) {
                Sha256Alongside hashing(stream, std::span(data).subspan(at, size));
                hashing.wait();
                hashing.wait();  // a second wait returns at once
                at += size;
            }
        }
        return std::pair{stream.digest(), at};
    };
    // More callers than helpers, each with its own stream.
    std::vector<std::pair<Bytes, std::size_t>> results(6);
    std::vector<std::thread> callers;
    for (std::size_t i = 0; i < results.size(); ++i)
        callers.emplace_back([&, i] { results[i] = hashInPieces(i * 1000); });
    for (auto& caller : callers)
        caller.join();
    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto& [digest, end] = results[i];
        EXPECT_EQ(digest, sha256(std::span(data).subspan(i * 1000, end - i * 1000))) << i;
    }

    // Leaving the scope waits as well.
    Sha256Stream stream;
    { Sha256Alongside hashing(stream, std::span(data)); }
    EXPECT_EQ(stream.digest(), sha256(data));
}
