#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/strand.hpp>

#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/common/event_stream.h"
#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/common/uuid.h"

using namespace quorveline;

namespace {

enum class Shade { white, blue };
enum class Role { control, bulk };

}  // namespace

template <>
struct quorveline::json::EnumStrings<Shade> {
    static constexpr std::array<std::pair<Shade, std::string_view>, 2> values{
        {{Shade::white, "white"}, {Shade::blue, "blue"}}};
    static constexpr Shade fallback = Shade::white;
};

template <>
struct quorveline::json::EnumStrings<Role> {
    static constexpr std::array<std::pair<Role, std::string_view>, 2> values{
        {{Role::control, "control"}, {Role::bulk, "bulk"}}};
};

TEST(EventStream, EventsEmittedBeforeAttachAreDeliveredInOrder) {
    EventStream<int> stream;
    stream.emit(1);
    stream.emit(2);
    std::vector<int> seen;
    stream.attach(inlinePoster(), [&](const int& v) { seen.push_back(v); });
    stream.emit(3);
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    stream.finish();
    stream.emit(4);
    EXPECT_EQ(seen.size(), 3u);
}

TEST(EventStream, DeliversOnTheConsumerStrandInOrderAcrossProducers) {
    asio::io_context io;
    auto strand = asio::make_strand(io);
    EventStream<int> stream;
    std::vector<int> seen;
    stream.attach(strand, [&](const int& v) { seen.push_back(v); });
    std::thread producer([&] {
        for (int i = 0; i < 1000; ++i)
            stream.emit(i);
    });
    producer.join();
    io.run();
    ASSERT_EQ(seen.size(), 1000u);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(seen[i], i);
}

TEST(Uuid, CanonicalFormsAndRejects) {
    const auto u = Uuid::random();
    const auto lower = u.lowercased();
    EXPECT_EQ(lower.size(), 36u);
    EXPECT_EQ(lower[14], '4');
    EXPECT_TRUE(Uuid::isCanonical(lower));
    EXPECT_TRUE(Uuid::isCanonical(u.uppercased()));
    EXPECT_EQ(Uuid::parse(u.uppercased()), u);
    EXPECT_NE(Uuid::random(), u);
    for (const char* bad :
         {"", "../x", "0123456789abcdef0123456789abcdef", "0123456-89ab-cdef-0123-456789abcdef0",
          "g1234567-89ab-cdef-0123-456789abcdef", "01234567-89ab-cdef-0123-456789abcdeff",
          "01234567-89ab-cdef-0123_456789abcdef"}) {
        EXPECT_FALSE(Uuid::isCanonical(bad)) << bad;
    }
}

TEST(Json, WriterIsCompactSortedAndRefusesNonFinite) {
    json::Json obj = {{"zeta", 1}, {"alpha", {{"b", true}, {"a", "é/"}}}, {"mid", 1.5}};
    EXPECT_EQ(json::write(obj), R"({"alpha":{"a":"é/","b":true},"mid":1.5,"zeta":1})");
    EXPECT_THROW(json::write(json::Json{{"x", {std::nan("")}}}), json::JsonWriteError);
    EXPECT_THROW(json::write(json::Json{{"x", INFINITY}}), json::JsonWriteError);
}

TEST(Json, MemberReadingRules) {
    const auto obj =
        json::parse(R"({"n":null,"i":3,"f":3.5,"neg":-1,"s":"x","e":"purple","r":"nope"})");
    EXPECT_EQ(json::optional<std::string>(obj, "n"), std::nullopt);
    EXPECT_EQ(json::optional<std::string>(obj, "absent"), std::nullopt);
    EXPECT_THROW(json::required<std::string>(obj, "n"), json::JsonReadError);
    EXPECT_EQ(json::required<std::int64_t>(obj, "i"), 3);
    EXPECT_THROW(json::required<std::int64_t>(obj, "f"), json::JsonReadError);
    EXPECT_THROW(json::required<std::uint64_t>(obj, "neg"), json::JsonReadError);
    EXPECT_THROW(json::required<std::int64_t>(obj, "s"), json::JsonReadError);
    EXPECT_EQ(json::required<Shade>(obj, "e"), Shade::white);           // lenient
    EXPECT_THROW(json::required<Role>(obj, "r"), json::JsonReadError);  // strict
    EXPECT_THROW(json::parse("{"), json::JsonReadError);
}

TEST(Log, EscapesControlCharactersOfPeerText) {
    EXPECT_EQ(escapePeerText("a\nb\tc\x1b[31m\x7f"), "a\\nb\\tc\\u{1B}[31m\\u{7F}");
    EXPECT_EQ(escapePeerText("ção \xC2\x85"), "ção \\u{85}");
    // Bytes that are not UTF-8 cannot slip through as raw C1 controls.
    EXPECT_EQ(escapePeerText("a\x9B"
                             "2J\xC3"),
              "a\\x{9B}2J\\x{C3}");
    EXPECT_EQ(escapePeerText("\xED\xA0\x80é"), "\\x{ED}\\x{A0}\\x{80}é");
    // Direction controls and line separators, escaped as the windows show them;
    // other characters of the same blocks pass.
    EXPECT_EQ(escapePeerText("Pixel\u202Egpj.exe\u202C \u2066x\u2069\u061C\u2028\u200F"),
              "Pixel\\u{202E}gpj.exe\\u{202C} \\u{2066}x\\u{2069}\\u{061C}\\u{2028}\\u{200F}");
    EXPECT_EQ(escapePeerText("a\u2014b\u2070\u0610"), "a\u2014b\u2070\u0610");
    // A bounded copy cuts between characters and says how much it left out.
    EXPECT_EQ(escapePeerText("abc", 3), "abc");
    EXPECT_EQ(escapePeerText("ação\n", 2), "a…(+6 bytes)");
    EXPECT_EQ(escapePeerText(std::string(1 << 20, '\r'), 200).size(),
              200 * 2 + std::string("…(+1048376 bytes)").size());
}

TEST(Clock, ManualClockAdvancesBothTimes) {
    ManualClock clock;
    const auto wall = clock.now();
    const auto up = clock.uptime();
    clock.advance(std::chrono::seconds(5));
    EXPECT_EQ(clock.now() - wall, std::chrono::seconds(5));
    EXPECT_EQ(clock.uptime() - up, std::chrono::seconds(5));
    EXPECT_EQ(epochMillis(fromEpochMillis(-1)), -1);
    EXPECT_EQ(epochMillis(Clock::WallTime{std::chrono::microseconds{1900}}), 1);
}
