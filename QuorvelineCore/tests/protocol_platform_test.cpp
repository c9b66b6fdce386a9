/*
 * Checks how the platform and service role enums map to their JSON strings and back. Direct lookup
 * by string is exact for both, while JSON decoding is forgiving for Platform alone.
 */
#include <gtest/gtest.h>

#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/protocol/platform.h"

using namespace quorveline;

TEST(Platform, RawValuesAreStrictJsonIsLenient) {
    for (Platform p : allPlatforms) {
        const std::string raw(json::enumToString(p));
        EXPECT_EQ(json::enumFromString<Platform>(raw), p);
        EXPECT_EQ(json::encode(p), json::Json(raw));
        EXPECT_EQ(json::decode<Platform>(json::Json(raw)), p);
    }
    // Matching is case sensitive: "Android" gives no value here, yet decodes to unknown below.
    EXPECT_EQ(json::enumFromString<Platform>("Android"), std::nullopt);
    EXPECT_EQ(json::enumFromString<Platform>("linux"), std::nullopt);
    EXPECT_EQ(json::decode<Platform>(json::Json("Android")), Platform::unknown);
    EXPECT_EQ(json::decode<Platform>(json::Json("linux")), Platform::unknown);
    // The fallback covers unfamiliar strings only; a number still throws.
    EXPECT_THROW(json::decode<Platform>(json::Json(3)), json::JsonReadError);
}

TEST(ServiceRole, ReadingIsStrict) {
    EXPECT_EQ(json::decode<ServiceRole>(json::Json("host")), ServiceRole::host);
    EXPECT_EQ(json::decode<ServiceRole>(json::Json("peer")), ServiceRole::peer);
    EXPECT_EQ(json::encode(ServiceRole::host), json::Json("host"));
    // There is no unknown role to fall back on, so a wrong case throws.
    EXPECT_THROW(json::decode<ServiceRole>(json::Json("Host")), json::JsonReadError);
    EXPECT_THROW(json::decode<ServiceRole>(json::Json("client")), json::JsonReadError);
    EXPECT_EQ(json::enumFromString<ServiceRole>("Peer"), std::nullopt);
}
