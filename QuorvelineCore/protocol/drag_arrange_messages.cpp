/*
 * Builds, copies, writes and reads the payloads that place another computer at a screen edge and
 * colour that edge. Values given by local code are clamped into range, while values read from JSON
 * are refused when outside it. An arrangement without a side stands for no edge, and then neither
 * screen nor colour is kept, written or read.
 */
#include "QuorvelineCore/protocol/drag_arrange_messages.h"

#include <algorithm>
#include <cmath>

#include "QuorvelineCore/protocol/wire_values.h"

namespace quorveline {

namespace {

double clampOffset(double offsetMm) {
    // std::clamp would let NaN through, since its comparisons are all false. Infinity also becomes
    // 0 here, not the nearest limit.
    if (!std::isfinite(offsetMm))
        return 0;
    return std::clamp(offsetMm, -dragArrangeMaxOffsetMm, dragArrangeMaxOffsetMm);
}

std::int32_t clampRev(std::int64_t rev) {
    // Clamping in 64 bits comes before the narrowing: 2^32 becomes 2^31 - 1, where a bare cast
    // would give 0.
    return static_cast<std::int32_t>(std::clamp(rev, dragArrangeMinRev, dragArrangeMaxRev));
}

}  // namespace

DragArrangePayload::DragArrangePayload(DragSide side, double offsetMm, DragScreen screen,
                                       std::int64_t rev, std::optional<CorDaBorda> color)
    : side_(side),
      offsetMm_(clampOffset(offsetMm)),
      screen_(screen),
      rev_(clampRev(rev)),
      color_(color) {}

DragArrangePayload DragArrangePayload::semBorda(std::int64_t rev) {
    DragArrangePayload p;
    p.rev_ = clampRev(rev);
    return p;
}

DragArrangePayload DragArrangePayload::comCor(CorDaBorda color) const {
    DragArrangePayload copy = *this;
    copy.offsetMm_ = clampOffset(offsetMm_);
    copy.rev_ = clampRev(rev_);
    if (side_) {
        copy.color_ = color;
    } else {
        // Without an edge the requested colour is ignored, and the copy keeps only its offset and
        // rev.
        copy.screen_.reset();
        copy.color_.reset();
    }
    return copy;
}

DragArrangePayload DragArrangePayload::semCor() const {
    DragArrangePayload copy = *this;
    copy.offsetMm_ = clampOffset(offsetMm_);
    copy.rev_ = clampRev(rev_);
    copy.color_.reset();
    if (!side_)
        copy.screen_.reset();
    return copy;
}

json::Json DragArrangePayload::toJson() const {
    json::Json object{{"side", nullptr}, {"offsetMm", realJson(offsetMm_)}, {"rev", rev_}};
    if (side_) {
        object["side"] = json::encode(*side_);
        if (screen_)
            object["screen"] = screen_->toJson();
        json::put(object, "color", color_);
    }
    return object;
}

DragArrangePayload DragArrangePayload::fromJson(const json::Json& object) {
    const auto sideMember = object.find("side");
    // A null side says there is no edge, so a missing one has to be an error and not be taken for
    // the same thing.
    if (sideMember == object.end())
        failAtKey("side", "side tem de vir: a ausência não é \"sem borda\"");
    DragArrangePayload p;
    if (!sideMember->is_null())
        p.side_ = json::required<DragSide>(object, "side");
    const auto offsetMm = json::required<double>(object, "offsetMm");
    const auto rev = json::required<std::int64_t>(object, "rev");
    // Without a side these two members are not looked at, so even malformed ones do not fail the
    // payload.
    if (p.side_) {
        p.screen_ = json::required<DragScreen>(object, "screen");
        if (const auto it = object.find("color"); it != object.end() && !it->is_null())
            p.color_ = corDaBordaFromJson(*it);
    }
    // Written as a negated test so that NaN is refused as well. Both limits are accepted, and
    // 2000.5 throws here where the constructor would store 2000.
    if (!(std::fabs(offsetMm) <= dragArrangeMaxOffsetMm))
        failAtKey("offsetMm", "offsetMm fora de [−2000, 2000] mm");
    if (rev < dragArrangeMinRev || rev > dragArrangeMaxRev)
        failAtKey("rev", "rev fora de [1, 2³¹ − 1]");
    p.offsetMm_ = offsetMm;
    p.rev_ = static_cast<std::int32_t>(rev);
    return p;
}

json::Json DragColorPayload::toJson() const {
    return json::Json{{"color", json::encode(color)}};
}

DragColorPayload DragColorPayload::fromJson(const json::Json& object) {
    // find() on a JSON value that is not an object returns end(), so without this test a bare
    // number would read as white.
    if (!object.is_object())
        throw json::JsonReadError("esperado objeto");
    const auto it = object.find("color");
    if (it == object.end())
        return {};
    return {corDaBordaFromJson(*it)};
}

}  // namespace quorveline
