/*
 * Compares the JSON writer's floating-point text with what Python writes, first on chosen values
 * and then on thousands of generated ones passed to a shared checker.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/tests/python_json_check.h"

using namespace quorveline;
using quorveline::testsupport::expectPythonCanonical;

TEST(JsonWriter, FloatsAreTheShortestRoundTripTextPythonWrites) {
    // The values sit on both sides of the switch to exponents: 1e15 is written out and 1e16 is
    // not, 0.0001 stays decimal and 1e-05 does not.
    EXPECT_EQ(json::write(json::Json::array({0.0, -0.0, 1.0, 0.1, 1e15, 1e16, 1e17, 1e-4, 1e-5,
                                             5e-324, 1.5, -2.5e-7, 123456.789})),
              "[0.0,-0.0,1.0,0.1,1000000000000000.0,1e+16,1e+17,0.0001,1e-05,5e-324,1.5,-2.5e-07,"
              "123456.789]");

    // Bit patterns at random over the whole range, plus plain decimal
    // fractions like the ones sensors and screen geometry produce.
    std::mt19937_64 rng(77);
    // The fixed seed repeats the same numbers on every run.
    std::vector<std::string> lines;
    for (int line = 0; line < 40; ++line) {
        json::Json numbers = json::Json::array();
        while (numbers.size() < 1000) {
            const std::uint64_t bits = rng();
            double d;
            std::memcpy(&d, &bits, sizeof d);
            // Random bits can form NaN or infinity, which JSON cannot express, so those are
            // skipped.
            if (std::isfinite(d))
                numbers.push_back(d);
            numbers.push_back(static_cast<double>(rng() % 10'000'000) /
                              static_cast<double>(1 + rng() % 1000));
        }
        numbers.push_back(std::numeric_limits<double>::max());
        numbers.push_back(std::numeric_limits<double>::min());
        numbers.push_back(std::numeric_limits<double>::denorm_min());
        lines.push_back(json::write(numbers));
    }
    expectPythonCanonical(lines);
}
