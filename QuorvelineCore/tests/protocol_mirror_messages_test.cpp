/*
 * Checks how the mirror payloads turn into JSON text and back. Most cases use written to get the
 * exact text, readPayload to parse a valid text, or readFailure to get the error message of a text
 * that must be refused. Written members come out in alphabetical order and absent optional ones
 * are left out, so the expected strings are compared in full. Reading is strict about required
 * members and number kinds, with a few deliberate exceptions such as the cause of a stop.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "QuorvelineCore/protocol/mirror_messages.h"
#include "QuorvelineCore/protocol/wire_values.h"
#include "QuorvelineCore/tests/payload_testing.h"

using namespace quorveline;
using namespace quorveline::testing;
using ::testing::HasSubstr;

namespace {

// Spliced unchanged into the expected JSON strings, so it must not contain characters that JSON
// escapes.
const std::string m = "6A1F7C1E-2B1D-4C55-9E0A-3B7D2F1C9A80";

TEST(MirrorRequest, LimitsComeFromTheQuality) {
    EXPECT_EQ(limits(MirrorQuality::p1080), (MirrorLimits{1920, 60}));
    EXPECT_EQ(limits(MirrorQuality::automatic), (MirrorLimits{1280, 30}));
    EXPECT_EQ(limits(MirrorQuality::p720), (MirrorLimits{1280, 30}));
    EXPECT_EQ(allCases<MirrorQuality>(),
              (std::array{MirrorQuality::automatic, MirrorQuality::p1080, MirrorQuality::p720}));

    // The constructor takes no limits; it derives them from the quality, so p1080 yields 1920 and
    // 60.
    const MirrorRequestPayload hd(m, MirrorQuality::p1080, MirrorSource::screen, std::nullopt);
    EXPECT_EQ(hd.maxLongSide(), 1920);
    EXPECT_EQ(hd.maxFps(), 60);
    // No facing was given, and the member is missing from the text instead of appearing as null.
    EXPECT_EQ(written(hd), R"({"maxFps":60,"maxLongSide":1920,"mirrorId":")" + m +
                               R"(","quality":"p1080","source":"screen"})");
    const MirrorRequestPayload camera(m, MirrorQuality::automatic, MirrorSource::camera,
                                      MirrorFacing::front);
    // The enumerator automatic is spelled "auto" on the wire.
    EXPECT_EQ(written(camera), R"({"facing":"front","maxFps":30,"maxLongSide":1280,"mirrorId":")" +
                                   m + R"(","quality":"auto","source":"camera"})");
    EXPECT_EQ(readPayload<MirrorRequestPayload>(written(camera)), camera);
}

TEST(MirrorRequest, Reading) {
    // extra must begin with a comma, as it is appended behind the last member.
    const auto request = [](const std::string& extra) {
        return R"({"mirrorId":"x","quality":"p720","maxLongSide":3000,"maxFps":5)" + extra + "}";
    };
    // Reading keeps the numbers that were sent: p720 would derive 1280 and 30, but 3000 and 5
    // survive.
    const auto asWritten = readPayload<MirrorRequestPayload>(request(""));
    EXPECT_EQ(asWritten.maxLongSide(), 3000);
    EXPECT_EQ(asWritten.maxFps(), 5);
    EXPECT_EQ(asWritten.source(), MirrorSource::screen);
    // A null source reads the same as a missing one: screen.
    EXPECT_EQ(readPayload<MirrorRequestPayload>(request(R"(,"source":null)")).source(),
              MirrorSource::screen);
    EXPECT_EQ(readPayload<MirrorRequestPayload>(request(R"(,"facing":"back")")).facing(),
              MirrorFacing::back);
    // The quality and maxFps cases repeat a key that request already writes. Parsing and dumping
    // first leaves one member with the bad value, so the reader meets exactly that value.
    for (const char* bad : {R"(,"source":"tv")", R"(,"facing":"side")", R"(,"quality":"4k")",
                            R"(,"maxFps":null)", R"(,"maxFps":29.97)"}) {
        EXPECT_NE(readFailure<MirrorRequestPayload>(
                      json::parse(request(bad)).dump()),  // later duplicate keys win
                  "")
            << bad;
    }
}

TEST(MirrorResponseAndStop, ReasonsReadStrictlyCauseLeniently) {
    const auto response = [](const std::string& members) {
        return R"({"mirrorId":"m")" + members + "}";
    };
    EXPECT_EQ(readPayload<MirrorResponsePayload>(response(R"(,"accept":false,"reason":"busy")")),
              (MirrorResponsePayload{"m", false, MirrorDeclineReason::busy}));
    EXPECT_EQ(readPayload<MirrorResponsePayload>(response(R"(,"accept":true)")).reason,
              std::nullopt);
    // An unknown reason is refused and not dropped, and the message names the member at fault.
    EXPECT_THAT(readFailure<MirrorResponsePayload>(response(R"(,"accept":false,"reason":"later")")),
                HasSubstr("reason"));
    EXPECT_THAT(readFailure<MirrorResponsePayload>(response("")), HasSubstr("accept"));
    EXPECT_THAT(readFailure<MirrorResponsePayload>(response(R"(,"accept":null)")),
                HasSubstr("accept"));

    const auto stop = [](const std::string& members) {
        return R"({"mirrorId":"m","reason":"revoked")" + members + "}";
    };
    EXPECT_EQ(
        readPayload<MirrorStopPayload>(stop(R"(,"cause":"screen_locked","detail":"d")")),
        (MirrorStopPayload{"m", MirrorStopReason::revoked, "d", MirrorStopCause::screenLocked}));
    // An unknown word, a number, null, an object and a missing member all read as no cause, and
    // the rest of the payload is still accepted.
    for (const char* cause :
         {R"(,"cause":"locked")", R"(,"cause":7)", R"(,"cause":null)", R"(,"cause":{})", ""}) {
        EXPECT_EQ(readPayload<MirrorStopPayload>(stop(cause)).cause, std::nullopt) << cause;
    }
    // The required reason gets no such leniency: "paused" fails the whole payload.
    EXPECT_THAT(readFailure<MirrorStopPayload>(R"({"mirrorId":"m","reason":"paused"})"),
                HasSubstr("reason"));

    const MirrorStopPayload ours{m, MirrorStopReason::error, std::nullopt, std::nullopt};
    EXPECT_EQ(written(ours), R"({"mirrorId":")" + m + R"(","reason":"error"})");
    const MirrorStopPayload full{m, MirrorStopReason::user, "x", MirrorStopCause::screenLocked};
    EXPECT_EQ(readPayload<MirrorStopPayload>(written(full)), full);
}

TEST(MirrorSdpIceStats, RoundTripsAndOptionalMembers) {
    // Carries real line breaks; in the raw string below, \r\n is the two-character JSON escape for
    // each of them.
    const MirrorSdpPayload sdp{m, "v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n"};
    EXPECT_EQ(written(sdp),
              R"({"mirrorId":")" + m + R"(","sdp":"v=0\r\no=- 1 2 IN IP4 127.0.0.1\r\n"})");
    EXPECT_EQ(readPayload<MirrorSdpPayload>(written(sdp)), sdp);
    EXPECT_NE(readFailure<MirrorSdpPayload>(R"({"mirrorId":"m"})"), "");

    const auto bare = readPayload<MirrorIcePayload>(R"({"mirrorId":"m","candidate":"c"})");
    EXPECT_EQ(bare, (MirrorIcePayload{"m", "c", std::nullopt, std::nullopt}));
    EXPECT_EQ(written(bare), R"({"candidate":"c","mirrorId":"m"})");
    // Index 0 is a value, not an absence, so sdpMLineIndex has to appear in the text.
    const MirrorIcePayload full{"m", "candidate:1 1 UDP 1 127.0.0.1 9 typ host", "0", 0};
    EXPECT_EQ(written(full), R"({"candidate":"candidate:1 1 UDP 1 127.0.0.1 9 typ host",)"
                             R"("mirrorId":"m","sdpMLineIndex":0,"sdpMid":"0"})");
    EXPECT_EQ(readPayload<MirrorIcePayload>(written(full)), full);
    // 4294967296 is 2^32, which would wrap to 0 in a 32-bit integer; it must be refused instead.
    EXPECT_NE(readFailure<MirrorIcePayload>(
                  R"({"mirrorId":"m","candidate":"c","sdpMLineIndex":4294967296})"),
              "");

    // fps is written as the integer 30 and still reads as a floating value; the two optional
    // members are missing and stay empty.
    const auto stats = readPayload<MirrorStatsPayload>(
        R"({"mirrorId":"m","width":1080,"height":2400,"fps":30,"kbps":1e300})");
    EXPECT_EQ(stats.fps, 30.0);
    EXPECT_EQ(stats.kbps, 1e300);
    EXPECT_EQ(stats.rttMillis, std::nullopt);
    EXPECT_EQ(stats.screenOn, std::nullopt);
    // Whole floating values are written without a fraction, so 2000 stays 2000, and a screenOn of
    // false is written because it is set.
    const MirrorStatsPayload full2{"m", 720, 1600, 29.5, 2000, 12.25, false};
    EXPECT_EQ(written(full2), R"({"fps":29.5,"height":1600,"kbps":2000,"mirrorId":"m",)"
                              R"("rttMillis":12.25,"screenOn":false,"width":720})");
    EXPECT_EQ(readPayload<MirrorStatsPayload>(written(full2)), full2);
    // Unlike fps, width accepts no fraction: 1.5 is refused, not rounded.
    EXPECT_THAT(readFailure<MirrorStatsPayload>(
                    R"({"mirrorId":"m","width":1.5,"height":1,"fps":1,"kbps":1})"),
                HasSubstr("width"));
}

}  // namespace
