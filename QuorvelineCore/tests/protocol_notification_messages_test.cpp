/*
 * Checks reading and writing of the payloads that announce and remove a notification. Only key and
 * packageName are required to announce one; the other members fall back to empty text, 0 or false
 * when missing or null. A value of the wrong kind is refused with a message that names the member.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "QuorvelineCore/protocol/notification_messages.h"
#include "QuorvelineCore/tests/payload_testing.h"

using namespace quorveline;
using namespace quorveline::testing;
using ::testing::HasSubstr;

namespace {

TEST(NotificationMirror, DefaultsAndWriting) {
    const auto minimal = readPayload<NotificationMirrorPayload>(R"({"key":"k","packageName":"p"})");
    EXPECT_EQ(minimal, (NotificationMirrorPayload{"k", "p", "", "", "", 0, false}));
    // Defaults are written out in full, so the text has seven members although only two were read.
    EXPECT_EQ(written(minimal),
              R"({"appName":"","body":"","key":"k","packageName":"p","postedAt":0,"title":"",)"
              R"("truncated":false})");
    // Null in an optional member equals leaving it out, and the unknown member extra is ignored.
    EXPECT_EQ(readPayload<NotificationMirrorPayload>(
                  R"({"key":"k","packageName":"p","appName":null,"title":null,"body":null,)"
                  R"("postedAt":null,"truncated":null,"extra":1})"),
              minimal);

    // The 600-character title must come back whole.
    const NotificationMirrorPayload full{"k",     "p",           "App", std::string(600, 't'),
                                         "corpo", 1717171717171, true};
    EXPECT_EQ(readPayload<NotificationMirrorPayload>(written(full)), full);
}

TEST(NotificationMirror, Refusals) {
    // Each text has one fault. A quoted or fractional postedAt is not converted, and 0 does not
    // pass for false.
    for (const auto& [text, key] : std::vector<std::pair<const char*, const char*>>{
             {R"({"packageName":"p"})", "key"},
             {R"({"key":"k","packageName":null})", "packageName"},
             {R"({"key":"k","packageName":"p","title":5})", "title"},
             {R"({"key":"k","packageName":"p","postedAt":"1717171717171"})", "postedAt"},
             {R"({"key":"k","packageName":"p","postedAt":1717171717171.5})", "postedAt"},
             {R"({"key":"k","packageName":"p","truncated":0})", "truncated"},
         }) {
        EXPECT_THAT(readFailure<NotificationMirrorPayload>(text), HasSubstr(key)) << text;
    }
}

TEST(NotificationRemoved, KeyOnly) {
    EXPECT_EQ(readPayload<NotificationRemovedPayload>(R"({"key":"k","other":[1,2]})").key, "k");
    // id is no substitute for key.
    EXPECT_THAT(readFailure<NotificationRemovedPayload>(R"({"id":"k"})"), HasSubstr("key"));
    EXPECT_EQ(written(NotificationRemovedPayload{"k"}), R"({"key":"k"})");
}

}  // namespace
