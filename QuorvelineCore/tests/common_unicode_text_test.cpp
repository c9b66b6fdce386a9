/*
 * Checks UTF-8 validation, repair and cutting by visible characters. Repair puts U+FFFD for
 * invalid bytes and leaves valid text, a zero byte included, as it is; the cut takes its limit in
 * bytes but stops at a character's edge.
 */
#include <gtest/gtest.h>

#include <string>

#include "QuorvelineCore/common/unicode_text.h"

using namespace quorveline;

TEST(UnicodeText, ValidatesAndRepairsUtf8) {
    const std::string r = "\uFFFD";
    // How many U+FFFD come out depends on how far the bytes could still begin a valid sequence: E2
    // 82 could, so the pair gives one, while C0 never starts one, so C0 AF gives two.
    struct Case {
        std::string bytes;
        bool valid;
        std::string repaired;
    } cases[] = {
        {"", true, ""},
        {"ação \U0001F600 \U0010FFFF", true, "ação \U0001F600 \U0010FFFF"},
        {"\xC0\xAF", false, r + r},                  // overlong "/"
        {"\xE0\x80\xAF", false, r + r + r},          // overlong, three bytes
        {"\xED\xA0\x80", false, r + r + r},          // surrogate
        {"\xF4\x90\x80\x80", false, r + r + r + r},  // above U+10FFFF
        {"\xE2\x82", false, r},                      // cut short: one maximal subpart
        {"\xE2\x82"
         "a",
         false, r + "a"},
        {"\xF0\x9F\x98", false, r},
        {"a\x80"
         "b",
         false, "a" + r + "b"},
        {"\xFF\xFE", false, r + r},
        {std::string("\0", 1), true, std::string("\0", 1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(unicode::isValidUtf8(c.bytes), c.valid) << ::testing::PrintToString(c.bytes);
        EXPECT_EQ(unicode::replacingInvalidUtf8(c.bytes), c.repaired)
            << ::testing::PrintToString(c.bytes);
    }
}

TEST(UnicodeText, GraphemePrefixNeverSplitsACharacter) {
    const std::string flag = "\U0001F1E7\U0001F1F7";  // one character, 8 bytes
    EXPECT_EQ(unicode::graphemePrefix("abc", 3), "abc");
    EXPECT_EQ(unicode::graphemePrefix("abc", 0), "");
    // The flag fills bytes 3 to 10, so a limit of 9 drops it whole and 10 keeps it.
    EXPECT_EQ(unicode::graphemePrefix("ab" + flag, 9), "ab");
    EXPECT_EQ(unicode::graphemePrefix("ab" + flag, 10), "ab" + flag);
    EXPECT_EQ(unicode::graphemePrefix(flag + flag + flag, 17), flag + flag);
    // The combining mark right after the limit belongs to the last character.
    EXPECT_EQ(unicode::graphemePrefix("abe\u0301" + std::string(50, 'x'), 3), "ab");
    // Carriage return and line feed form one character of two bytes, which a limit of 1 cannot
    // hold.
    EXPECT_EQ(unicode::graphemePrefix("\r\nx", 1), "");
}
