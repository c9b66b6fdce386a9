/*
 * Checks which texts VersaoDeMarketing::parse accepts, and that equality, order and hash work on
 * the numeric parts while description() keeps the text as written. Trailing zero parts are
 * dropped, so 1.2.0 and 1.2 are one version.
 */
#include <gtest/gtest.h>

#include <unordered_set>

#include "QuorvelineCore/novidades/versao_de_marketing.h"

namespace quorveline {
namespace {

using Partes = std::vector<std::int64_t>;

TEST(VersaoDeMarketing, ParsesOnlyStrictDecimalVersions) {
    struct Case {
        const char* text;
        std::optional<Partes> partes;
    };
    // One to four parts of ASCII digits, each fitting in a signed 64-bit integer:
    // 9223372036854775807 passes and one more is refused. Leading zeros are allowed (07 reads as
    // 7), and 0.0.0 keeps a single 0.
    const Case cases[] = {
        {"1.4.2", Partes{1, 4, 2}},
        {"1.2.0", Partes{1, 2}},
        {"1.0.0", Partes{1}},
        {"0", Partes{0}},
        {"0.0.0", Partes{0}},
        {"07.1", Partes{7, 1}},
        {"1.2.3.4", Partes{1, 2, 3, 4}},
        {"9223372036854775807", Partes{9223372036854775807}},
        {"1.2.3.4.5", std::nullopt},
        {"1.0.0.0.0", std::nullopt},  // five parts before the zeros go
        {"", std::nullopt},
        {".", std::nullopt},
        {"1.", std::nullopt},
        {".1", std::nullopt},
        {"1..2", std::nullopt},
        {" 1.2", std::nullopt},
        {"1.2 ", std::nullopt},
        {"V1.2", std::nullopt},
        {"1.2-beta", std::nullopt},
        {"+1", std::nullopt},
        {"-1", std::nullopt},
        {"1,2", std::nullopt},
        {"\xd9\xa1.\xd9\xa2", std::nullopt},          // Arabic-Indic 1.2
        {"\xef\xbc\x91.\xef\xbc\x92", std::nullopt},  // full-width 1.2
        {"99999999999999999999", std::nullopt},       // twenty nines
        {"9223372036854775808", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto v = VersaoDeMarketing::parse(c.text);
        // Stops here on a mismatch, because *c.partes below is valid only when both sides have a
        // value.
        ASSERT_EQ(v.has_value(), c.partes.has_value()) << c.text;
        if (v) {
            EXPECT_EQ(v->partes(), *c.partes) << c.text;
            EXPECT_EQ(v->description(), c.text);
        }
    }
}

TEST(VersaoDeMarketing, EqualityOrderAndHashFollowTheNumericParts) {
    auto v = [](const char* text) { return *VersaoDeMarketing::parse(text); };
    EXPECT_EQ(v("1.2"), v("1.2.0"));
    EXPECT_FALSE(v("1.2") < v("1.2.0"));
    EXPECT_FALSE(v("1.2.0") < v("1.2"));
    // Unordered containers need equal keys to have equal hashes.
    EXPECT_EQ(v("1.2").hash(), v("1.2.0").hash());
    EXPECT_EQ(v("1.02"), v("1.2"));
    EXPECT_EQ(v("1.02").hash(), v("1.2").hash());
    EXPECT_EQ(v("0.0.0"), v("0"));
    // Parts compare as numbers: 10 is above 9, although as text "1.10" sorts before "1.9".
    EXPECT_GT(v("1.10"), v("1.9"));
    EXPECT_GT(v("2"), v("1.99.99"));
    EXPECT_LT(v("1.3"), v("1.3.1"));
    EXPECT_NE(v("1.2"), v("1.2.1"));

    const std::unordered_set<VersaoDeMarketing> set{v("1.2"), v("1.2.0"), v("1.02")};
    EXPECT_EQ(set.size(), 1u);
}

}  // namespace
}  // namespace quorveline
