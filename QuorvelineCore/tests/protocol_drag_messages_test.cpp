/*
 * Checks the drag payloads against their JSON: the exact text written, the ranges accepted, which
 * fault is reported first, and which bad members are tolerated. Reading is strict for ids, sizes
 * and positions, but lenient for the count, the stack pictures, colours and the refusal reason,
 * where a bad value turns into a default or is dropped. Single payloads are tested first; then
 * DragMessage, which picks the payload by the type string, is taken through its own JSON and
 * through a complete control message. The helpers build JSON text by splicing, so a test can
 * supply values the typed constructors could not express.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/protocol/drag_arrange_messages.h"
#include "QuorvelineCore/protocol/drag_messages.h"
#include "QuorvelineCore/tests/payload_testing.h"

using namespace quorveline;
using namespace quorveline::testing;
using ::testing::HasSubstr;

namespace {

const std::string id = "0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5b";
const std::string screenJson = R"({"widthMm":300,"heightMm":200})";

// A drag.start object with `members` added to the valid minimum (a member
// given again replaces the default).
std::string start(const std::string& members = "") {
    auto object = json::parse(R"({"dragId":")" + id + R"(","name":"a.txt","size":3,"screen":)" +
                              screenJson + "}");
    // Takes the members without their braces, so a call can override several at once, separated by
    // commas. An empty argument leaves the valid minimum untouched.
    if (!members.empty())
        object.update(json::parse("{" + members + "}"));
    return object.dump();
}

// Quotes and escapes the text so that it can be spliced into JSON as a string value.
std::string jsonText(const std::string& text) {
    return json::write(json::Json(text));
}

TEST(DragStart, WrittenBytesAndRoundTrip) {
    // The pictures are base64 text: "AAEC" stands for the bytes 0, 1, 2, "AA==" for the single
    // byte 0 and "AQI=" for 1, 2. The decoding checks below rely on these.
    const DragStartPayload full(id, "foto.jpg", 1234, "image/jpeg", "AAEC", DragScreen{344.5, 215},
                                3, std::vector<std::string>{"AA==", "AQI="});
    // A whole measure is written without a fraction, 215 and not 215.0, while 344.5 keeps its own.
    EXPECT_EQ(written(full), R"({"count":3,"dragId":")" + id +
                                 R"(","mimeType":"image/jpeg","name":"foto.jpg",)"
                                 R"("screen":{"heightMm":215,"widthMm":344.5},"size":1234,)"
                                 R"("stack":["AA==","AQI="],"thumbnail":"AAEC"})");
    EXPECT_EQ(readPayload<DragStartPayload>(written(full)), full);

    const DragStartPayload bare(id, "a", 0, std::nullopt, std::nullopt, DragScreen{1, 1},
                                std::nullopt, std::nullopt);
    EXPECT_EQ(written(bare), R"({"dragId":")" + id +
                                 R"(","name":"a","screen":{"heightMm":1,"widthMm":1},"size":0})");
    // Without a count, quantidade falls back to 1, so callers need not handle the missing case
    // themselves.
    EXPECT_EQ(bare.quantidade(), 1);
    EXPECT_EQ(full.quantidade(), 3);
    EXPECT_EQ(full.thumbnailData(), (Bytes{0, 1, 2}));
    EXPECT_EQ(full.stackData(), (std::vector<Bytes>{{0}, {1, 2}}));
}

TEST(DragStart, CountAndStackAreLenient) {
    // A count outside 1 to 10, or one that is not an integer, reads as absent instead of failing
    // the message. 18446744073709551615 is 2^64 - 1, which must not wrap round to -1 or be cut to
    // a value in range.
    for (const char* count :
         {"0", "11", "-3", "2.5", R"("2")", "null", "[]", "18446744073709551615"}) {
        const auto p = readPayload<DragStartPayload>(start(std::string(R"("count":)") + count));
        EXPECT_EQ(p.count(), std::nullopt) << count;
        EXPECT_EQ(p.quantidade(), 1) << count;
    }
    EXPECT_EQ(readPayload<DragStartPayload>(start(R"("count":10)")).quantidade(), 10);

    // The limit counts base64 characters, not decoded bytes, and is inclusive: the longest text is
    // kept and one more character is refused.
    const std::string longest(maxDragStackThumbnailBase64, 'A');
    const std::string tooLong(maxDragStackThumbnailBase64 + 1, 'A');
    // One fault drops the whole stack, even where the first entry is good: a third picture, an
    // overlong one, a value that is not an array, or an entry that is not a string. The message
    // itself still reads.
    const std::vector<std::string> dropped{
        R"("stack":["AA==","AA==","AA=="])",
        R"("stack":["AA==",)" + jsonText(tooLong) + "]",
        R"("stack":"AA==")",
        R"("stack":["AA==",1])",
    };
    for (const auto& stack : dropped)
        EXPECT_EQ(readPayload<DragStartPayload>(start(stack)).stack(), std::nullopt) << stack;
    const auto kept =
        readPayload<DragStartPayload>(start(R"("stack":["AA==",)" + jsonText(longest) + "]"));
    ASSERT_TRUE(kept.stack());
    EXPECT_EQ(kept.stack()->size(), 2u);

    // The constructor applies the same rules.
    const DragStartPayload built(id, "a", 1, std::nullopt, std::nullopt, DragScreen{1, 1}, 11,
                                 std::vector<std::string>{"", "", ""});
    EXPECT_EQ(built.count(), std::nullopt);
    EXPECT_EQ(built.stack(), std::nullopt);
}

TEST(DragStart, PicturesDecodeUpToTheFirstBadEntry) {
    // Decoding stops at the first bad entry and keeps what came before it, so "A@==", with a
    // character outside the base64 alphabet, costs only itself here.
    const auto goodThenBad = readPayload<DragStartPayload>(start(R"("stack":["AAEC","A@=="])"));
    EXPECT_EQ(goodThenBad.stackData(), (std::vector<Bytes>{{0, 1, 2}}));
    // "AAE" lacks its padding, so no picture comes out, not even the good one after it. The stack
    // is still present, because the base64 is not checked until stackData decodes it.
    const auto badThenGood = readPayload<DragStartPayload>(start(R"("stack":["AAE","AAEC"])"));
    ASSERT_TRUE(badThenGood.stack());
    EXPECT_TRUE(badThenGood.stackData().empty());
    EXPECT_EQ(readPayload<DragStartPayload>(start()).stackData(), std::vector<Bytes>{});
    // Padding in the middle is not valid base64. The message still reads, and only the decoded
    // thumbnail is missing.
    EXPECT_EQ(readPayload<DragStartPayload>(start(R"("thumbnail":"AA=A")")).thumbnailData(),
              std::nullopt);
}

TEST(DragStart, ChecksInReadingOrder) {
    // The name limit counts UTF-16 units. Each of these astral characters takes two units, so 512
    // of them make 1024 and pass although they fill 2048 bytes, while 600 make 1200 and fail
    // although they are fewer than 1024 characters.
    const std::string units1024(1024, 'n');
    std::string astral512, astral600;
    for (int i = 0; i < 512; ++i)
        astral512 += "\xF0\x9F\x93\x84";
    astral600 = astral512;
    for (int i = 512; i < 600; ++i)
        astral600 += "\xF0\x9F\x93\x84";
    const std::string longestThumbnail(maxDragThumbnailBase64, 'A');

    // Values exactly at their limits pass, as do a size of 0 and null for the optional members. An
    // empty result from readFailure means the payload was read.
    for (const auto& members :
         {R"("name":)" + jsonText(units1024), R"("name":)" + jsonText(astral512),
          R"("thumbnail":)" + jsonText(longestThumbnail),
          R"("mimeType":)" + jsonText(std::string(255, 'm')),
          std::string(R"("size":0,"mimeType":null,"thumbnail":null)")}) {
        EXPECT_EQ(readFailure<DragStartPayload>(start(members)), "") << members.substr(0, 40);
    }

    // Upper-case hex digits are valid, and the id comes back as it was sent, not converted to
    // lower case.
    const std::string upper = "0F8E2A4C-1B3D-4E5F-8A9B-0C1D2E3F4A5B";
    EXPECT_EQ(readPayload<DragStartPayload>(start(R"("dragId":)" + jsonText(upper))).dragId(),
              upper);

    // Where two members are bad, the expected text shows which check comes first: an empty name
    // with size -1 is reported as a name fault. The two bad ids have a "g" that is not a hex digit
    // and no hyphens at all.
    const std::vector<std::pair<std::string, std::string>> failures{
        {R"("name":)" + jsonText(units1024 + "n"), "name: nome vazio ou longo demais"},
        {R"("name":"")", "name: nome vazio ou longo demais"},
        {R"("name":)" + jsonText(astral600), "name: nome vazio ou longo demais"},
        {R"("name":"","size":-1)", "name: nome vazio ou longo demais"},
        {R"("size":-1)", "size: tamanho negativo"},
        {R"("size":1.5)", "size"},
        {R"("mimeType":)" + jsonText(std::string(256, 'm')), "mimeType: mimeType longo demais"},
        {R"("thumbnail":)" + jsonText(longestThumbnail + "A"),
         "thumbnail: miniatura acima do teto: a foto inteira não vai pelo controle"},
        {R"("dragId":"0f8e2a4c-1b3d-4e5f-8a9b-0c1d2e3f4a5g")", "dragId: dragId não é UUID"},
        {R"("dragId":"0f8e2a4c1b3d4e5f8a9b0c1d2e3f4a5b")", "dragId: dragId não é UUID"},
        // the screen is tested as soon as it is read, before the name
        {R"("name":"","screen":{"widthMm":0,"heightMm":1})", "largura fora de (0, 2000] mm"},
        {R"("screen":null)", "screen"},
    };
    for (const auto& [members, message] : failures)
        EXPECT_THAT(readFailure<DragStartPayload>(start(members)), HasSubstr(message)) << members;
}

TEST(DragEdgeAndLaunch, RangesAndSides) {
    // y, strength and side are spliced in as raw JSON text, so side has to bring its own quotes.
    const auto edge = [](const std::string& y, const std::string& strength,
                         const std::string& side = R"("left")") {
        return R"({"dragId":")" + id + R"(","y":)" + y + R"(,"strength":)" + strength +
               R"(,"side":)" + side + "}";
    };
    // Both ends belong to the ranges: y may be 1 and strength may be 0.
    EXPECT_EQ(readPayload<DragEdgePayload>(edge("1.0", "0")),
              (DragEdgePayload{id, 1.0, 0.0, DragSide::left}));
    EXPECT_THAT(readFailure<DragEdgePayload>(edge("-0.01", "1")), HasSubstr("y: y fora da tela"));
    EXPECT_THAT(readFailure<DragEdgePayload>(edge("0.5", "1.5")),
                HasSubstr("strength: strength fora de [0, 1]"));
    // With both numbers out of range, y is reported before strength.
    EXPECT_THAT(readFailure<DragEdgePayload>(edge("2", "2")), HasSubstr("y fora da tela"));
    // "Left" fails on its case. It is reported although y is also bad, so the side is decoded
    // before the ranges are checked.
    EXPECT_THAT(readFailure<DragEdgePayload>(edge("2", "2", R"("Left")")), HasSubstr("side"));

    const auto launch = [](const std::string& speed, const std::string& width,
                           const std::string& y = "0.5") {
        return R"({"dragId":")" + id + R"(","y":)" + y + R"(,"side":"top","speedMmPerS":)" + speed +
               R"(,"widthMm":)" + width + "}";
    };
    // Speed may be 0 and width may reach 1000, but a width of 0 is refused below: that range is
    // open at its lower end.
    EXPECT_EQ(readPayload<DragLaunchPayload>(launch("0", "1000")),
              (DragLaunchPayload{id, 0.5, DragSide::top, 0, 1000}));
    EXPECT_THAT(readFailure<DragLaunchPayload>(launch("10000.5", "30")),
                HasSubstr("speedMmPerS: velocidade fora de [0, 10000]"));
    EXPECT_THAT(readFailure<DragLaunchPayload>(launch("150", "0")),
                HasSubstr("widthMm: largura fora de (0, 1000] mm"));
    // These two calls fix the order of the checks: y, then speed, then width. With three bad
    // values y is named; once y is valid, the speed is.
    EXPECT_THAT(readFailure<DragLaunchPayload>(launch("-1", "0", "1.1")), HasSubstr("y fora"));
    EXPECT_THAT(readFailure<DragLaunchPayload>(launch("-1", "0")), HasSubstr("velocidade"));

    EXPECT_EQ(written(DragEdgePayload{id, 0.25, 1.0, DragSide::right}),
              R"({"dragId":")" + id + R"(","side":"right","strength":1,"y":0.25})");
    EXPECT_EQ(written(DragLaunchPayload{id, 1, DragSide::bottom, 150, 30}),
              R"({"dragId":")" + id + R"(","side":"bottom","speedMmPerS":150,"widthMm":30,"y":1})");
}

TEST(DragRefuse, ReasonNeverFails) {
    // An unknown word, a wrong type, null and a missing reason all become failed, so a refusal
    // still gets through when its reason cannot be understood.
    const std::vector<std::pair<std::string, DragRefuseReason>> cases{
        {R"(,"reason":"busy")", DragRefuseReason::busy},
        {R"(,"reason":"disabled")", DragRefuseReason::disabled},
        {R"(,"reason":"tired")", DragRefuseReason::failed},
        {R"(,"reason":5)", DragRefuseReason::failed},
        {R"(,"reason":null)", DragRefuseReason::failed},
        {"", DragRefuseReason::failed},
    };
    for (const auto& [member, reason] : cases) {
        // The added quote closes the id string; each member then begins with its own comma, or is
        // empty when no reason is sent.
        EXPECT_EQ(
            readPayload<DragRefusePayload>(R"({"dragId":")" + id + "\"" + member + "}").reason,
            reason)
            << member;
    }
    EXPECT_EQ(written(DragRefusePayload{id, DragRefuseReason::busy}),
              R"({"dragId":")" + id + R"(","reason":"busy"})");
}

TEST(DragArrange, ReadingRules) {
    const std::string screen = R"("screen":{"widthMm":300,"heightMm":200})";
    // side must be present even when it is null, because null means no edge. The screen is
    // required only when there is an edge. An offset of 3000 with rev 0 reports the offset, so
    // that check comes before rev.
    const std::vector<std::pair<std::string, std::string>> failures{
        {R"({"offsetMm":0,"rev":1})", "side: side tem de vir: a ausência não é \"sem borda\""},
        {R"({"side":"left","offsetMm":12.5,"rev":3})", "screen"},
        {R"({"side":"Left","offsetMm":0,"rev":1,)" + screen + "}", "side"},
        {R"({"side":null,"offsetMm":-2000.01,"rev":1})",
         "offsetMm: offsetMm fora de [−2000, 2000] mm"},
        {R"({"side":null,"offsetMm":0,"rev":0})", "rev: rev fora de [1, 2³¹ − 1]"},
        {R"({"side":null,"offsetMm":0,"rev":2147483648})", "rev: rev fora de [1, 2³¹ − 1]"},
        {R"({"side":null,"offsetMm":3000,"rev":0})", "offsetMm fora"},
        {R"({"side":null,"offsetMm":0,"rev":1.5})", "rev"},
        {R"({"side":"top","offsetMm":0,"rev":1,"screen":{"widthMm":1,"heightMm":0}})",
         "altura fora de (0, 2000] mm"},
    };
    for (const auto& [text, message] : failures)
        EXPECT_THAT(readFailure<DragArrangePayload>(text), HasSubstr(message)) << text;

    const auto noEdge = readPayload<DragArrangePayload>(R"({"side":null,"offsetMm":0,"rev":1})");
    EXPECT_EQ(noEdge, DragArrangePayload::semBorda(1));
    // Without an edge the screen and the colour are not even looked at.
    EXPECT_EQ(readPayload<DragArrangePayload>(
                  R"({"side":null,"offsetMm":0,"rev":1,"screen":"x","color":"red"})"),
              noEdge);
    // Both limits are inclusive: -2000 is the lowest offset and 2147483647, which is 2^31 - 1, the
    // highest rev.
    EXPECT_EQ(
        readPayload<DragArrangePayload>(R"({"side":null,"offsetMm":-2000,"rev":2147483647})").rev(),
        2147483647);

    const auto edge = [&](const std::string& color) {
        return readPayload<DragArrangePayload>(R"({"side":"left","offsetMm":12.5,"rev":3,)" +
                                               screen + color + "}");
    };
    // A missing or null colour stays absent, while an unknown word or a wrong type becomes white.
    // Callers can thus tell that no colour was sent from one they do not know.
    EXPECT_EQ(edge(""), DragArrangePayload(DragSide::left, 12.5, {300, 200}, 3));
    EXPECT_EQ(edge(R"(,"color":null)").color(), std::nullopt);
    EXPECT_EQ(edge(R"(,"color":"purple")").color(), CorDaBorda::white);
    EXPECT_EQ(edge(R"(,"color":5)").color(), CorDaBorda::white);
    EXPECT_EQ(edge(R"(,"color":"green")").color(), CorDaBorda::green);
}

TEST(DragArrange, ConstructorsClampAndWriting) {
    // side is written as an explicit null, since the reader refuses a message without it. The rev
    // of 0 is raised to 1, the lowest the reader accepts.
    EXPECT_EQ(written(DragArrangePayload::semBorda(0)), R"({"offsetMm":0,"rev":1,"side":null})");
    const DragScreen screen{300, 200};
    const auto inf = std::numeric_limits<double>::infinity();
    // The constructor pulls values into range where the reader would refuse them: 5000 becomes
    // 2000. NaN and infinity become 0, so infinity does not end up at the upper limit.
    EXPECT_EQ(DragArrangePayload(DragSide::top, 5000, screen, 1).offsetMm(), 2000);
    EXPECT_EQ(DragArrangePayload(DragSide::top, -5000, screen, 1).offsetMm(), -2000);
    EXPECT_EQ(DragArrangePayload(DragSide::top, inf, screen, 1).offsetMm(), 0);
    EXPECT_EQ(DragArrangePayload(DragSide::top, std::nan(""), screen, 1).offsetMm(), 0);
    EXPECT_EQ(DragArrangePayload(DragSide::top, 0, screen, -7).rev(), 1);
    // 2^40 must be clamped before it is narrowed: its low 32 bits are all zero, so cutting it
    // first would lose the large value.
    EXPECT_EQ(DragArrangePayload(DragSide::top, 0, screen, 1LL << 40).rev(), 2147483647);

    const DragArrangePayload placed(DragSide::right, -12.5, screen, 9, CorDaBorda::pink);
    EXPECT_EQ(written(placed),
              R"({"color":"pink","offsetMm":-12.5,"rev":9,"screen":{"heightMm":200,"widthMm":300},)"
              R"("side":"right"})");
    EXPECT_EQ(readPayload<DragArrangePayload>(written(placed)), placed);
    // semCor and comCor return changed values and leave placed as it was, so the calls can be
    // chained; the screen is carried over.
    EXPECT_EQ(placed.semCor().color(), std::nullopt);
    EXPECT_EQ(placed.semCor().comCor(CorDaBorda::blue).color(), CorDaBorda::blue);
    EXPECT_EQ(placed.semCor().screen(), screen);
    // Without an edge there is nothing to colour, so comCor has no effect and the value still
    // equals the plain one.
    EXPECT_EQ(DragArrangePayload::semBorda(4).comCor(CorDaBorda::red),
              DragArrangePayload::semBorda(4));
}

TEST(DragColor, ReadingNeverFailsOnTheColour) {
    EXPECT_EQ(readPayload<DragColorPayload>("{}").color, CorDaBorda::white);
    EXPECT_EQ(readPayload<DragColorPayload>(R"({"color":"pink"})").color, CorDaBorda::pink);
    EXPECT_EQ(readPayload<DragColorPayload>(R"({"color":[1]})").color, CorDaBorda::white);
    // Leniency stops at the colour itself: the payload must still be an object, so a bare string
    // is refused.
    EXPECT_NE(readFailure<DragColorPayload>(R"("pink")"), "");
    EXPECT_EQ(written(DragColorPayload{CorDaBorda::lilac}), R"({"color":"lilac"})");
}

TEST(DragMessage, CasesTypesAndReading) {
    const DragStartPayload startPayload(id, "a", 1, std::nullopt, std::nullopt, DragScreen{1, 1},
                                        std::nullopt, std::nullopt);
    // Holds one message of each kind with its wire type. The checks after the loop use positions
    // in this list, so keep the order when adding to it.
    const std::vector<std::pair<DragMessage, std::string_view>> messages{
        {DragMessage(startPayload), "drag.start"},
        {DragMessage(DragEdgePayload{id, 0.5, 1, DragSide::top}), "drag.edge"},
        {DragMessage(DragLaunchPayload{id, 0.5, DragSide::bottom, 150, 30}), "drag.launch"},
        {DragMessage(DragCancelPayload{id}), "drag.cancel"},
        {DragMessage(DragRefusePayload{id, DragRefuseReason::disabled}), "drag.refuse"},
    };
    for (const auto& [message, type] : messages) {
        EXPECT_EQ(message.type(), type);
        EXPECT_EQ(message.dragId(), id);
        EXPECT_TRUE(DragMessage::isPerDragType(type));
        // Writes and parses the text in between, so that fromPayload sees values as they arrive
        // from the wire and not the objects payloadJson built.
        const auto back =
            DragMessage::fromPayload(type, json::parse(json::write(message.payloadJson())));
        ASSERT_TRUE(back) << type;
        EXPECT_EQ(*back, message);
    }
    // Only the edge and launch messages checked here report a side; the start message gives none.
    EXPECT_EQ(messages[1].first.lado(), DragSide::top);
    EXPECT_EQ(messages[2].first.lado(), DragSide::bottom);
    EXPECT_EQ(messages[0].first.lado(), std::nullopt);
    EXPECT_NE(messages[3].first, messages[4].first);

    // A type outside this family gives no result instead of an error. The payload is a string on
    // purpose: trying to read it would throw.
    for (const char* other : {"drag.arrange", "drag.color", "clipboard.push", ""}) {
        EXPECT_FALSE(DragMessage::isPerDragType(other));
        EXPECT_EQ(DragMessage::fromPayload(other, json::Json("not even an object")), std::nullopt);
    }
    // Once the type is known, a bad payload does throw: here the dragId is missing, and then the
    // payload is not an object.
    EXPECT_THROW(DragMessage::fromPayload("drag.cancel", json::Json::object()),
                 json::JsonReadError);
    EXPECT_THROW(DragMessage::fromPayload("drag.cancel", json::Json::array()), json::JsonReadError);

    // A NaN position does not stop the message from being constructed; it fails when turned into
    // JSON text.
    const DragMessage notFinite(DragEdgePayload{id, std::nan(""), 1, DragSide::left});
    EXPECT_THROW(json::write(notFinite.payloadJson()), json::JsonWriteError);
}

}  // namespace

TEST(DragMessageEnvelope, WritesAndReadsWholeControlMessages) {
    const auto now = quorveline::Clock::WallTime{std::chrono::milliseconds{1'700'000'000'123}};
    const quorveline::DragMessage refuse(
        quorveline::DragRefusePayload::fromJson(quorveline::json::parse(
            R"({"dragId":"0b7d5a4e-1c2f-4a8b-9e6d-3f2a1b0c9d8e","reason":"busy"})")));
    // The first argument of encode becomes "re", tying the refusal to the message it answers; with
    // no value, "re" stays absent.
    const auto answered = quorveline::ControlMessage::peek(refuse.encode(std::string("abc"), now));
    EXPECT_EQ(answered.envelope.type, "drag.refuse");
    EXPECT_EQ(answered.envelope.re, std::optional<std::string>("abc"));
    EXPECT_EQ(answered.envelope.ts, 1'700'000'000'123);
    EXPECT_EQ(quorveline::DragMessage::ler(answered), refuse);
    EXPECT_EQ(quorveline::ControlMessage::peek(refuse.encode(std::nullopt, now)).envelope.re,
              std::nullopt);

    // The payload is spliced in as raw JSON, so the envelope stays valid while the body can be
    // anything.
    const auto envelopeOf = [](const char* type, const char* payload) {
        return quorveline::ControlMessage::peek(std::string(R"({"id":"x","ts":1,"v":1,"type":")") +
                                                type + R"(","payload":)" + payload + "}");
    };
    // The payload 7 could not be read as a drag message, so the empty result shows that the type
    // is judged before the body.
    EXPECT_EQ(quorveline::DragMessage::ler(envelopeOf("drag.arrange", "7")), std::nullopt);
    EXPECT_EQ(quorveline::DragMessage::ler(envelopeOf("clipboard.push", "{}")), std::nullopt);
    // ler reports a bad payload as a CodingError, while fromPayload throws JsonReadError for the
    // same fault.
    EXPECT_THROW(quorveline::DragMessage::ler(envelopeOf("drag.cancel", "{}")),
                 quorveline::ControlMessage::CodingError);
}
