/*
 * Checks the conversions beneath the messages: doubles to JSON numbers, the length of UTF-8 text
 * in UTF-16 units, and bytes to and from standard base64.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/protocol/wire_values.h"

using namespace quorveline;

namespace {

TEST(WireValues, RealNumbersWriteWholeValuesAsIntegers) {
    // Negative zero loses its sign. 9007199254740991 is 2^53 - 1, still exact in a double, while
    // 1e300 is whole but far too large for an integer and keeps its exponent.
    const std::vector<std::pair<double, std::string>> cases{
        {0.0, "0"},         {-0.0, "0"},       {150.0, "150"},
        {-2000.0, "-2000"}, {0.25, "0.25"},    {0.1, "0.1"},
        {344.5, "344.5"},   {1e300, "1e+300"}, {9007199254740991.0, "9007199254740991"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(json::write(realJson(value)), text) << value;
    // JSON has no form for infinity or NaN, so writing must throw and not put out something a
    // reader would refuse.
    EXPECT_THROW(json::write(realJson(std::numeric_limits<double>::infinity())),
                 json::JsonWriteError);
    EXPECT_THROW(json::write(realJson(std::nan(""))), json::JsonWriteError);
}

TEST(WireValues, Utf16Length) {
    EXPECT_EQ(utf16Length(""), 0u);
    EXPECT_EQ(utf16Length("abc"), 3u);
    EXPECT_EQ(utf16Length("ação"), 4u);
    EXPECT_EQ(utf16Length("€"), 1u);
    // One character of four UTF-8 bytes lies beyond the 16-bit range and takes a surrogate pair,
    // hence 2.
    EXPECT_EQ(utf16Length("\xF0\x9F\x98\x80"), 2u);
    EXPECT_EQ(utf16Length("\xF0\x9F\x98"), 3u);  // a cut sequence counts byte by byte
}

TEST(StandardBase64, EncodesAndDecodesStrictly) {
    const std::vector<std::pair<Bytes, std::string>> vectors{
        {{}, ""},
        {{'f'}, "Zg=="},
        {{'f', 'o'}, "Zm8="},
        {{'f', 'o', 'o'}, "Zm9v"},
        {{'f', 'o', 'o', 'b', 'a', 'r'}, "Zm9vYmFy"},
        {{0xFB, 0xFF, 0xBF}, "+/+/"},
    };
    for (const auto& [bytes, text] : vectors) {
        EXPECT_EQ(DeviceIdentifier::base64Encode(bytes), text);
        EXPECT_EQ(DeviceIdentifier::base64Decode(text), bytes) << text;
    }
    // Refused are missing, excess or misplaced padding, line breaks and spaces, the URL alphabet's
    // - and _, and two padded texts joined together.
    for (const char* bad :
         {"Zg", "Zg=", "Z===", "====", "Zm9v\n", "Zm-v", "Zm_v", "Z=g=", "Zg==Zg==", " Zm9v"}) {
        EXPECT_EQ(DeviceIdentifier::base64Decode(bad), std::nullopt) << bad;
    }
}

}  // namespace
