#pragma once

// Payloads of "drag.arrange" (where another computer sits at our screen) and
// "drag.color" (the colour of the edge that leads to a device).

#include <cstdint>
#include <optional>

#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/protocol/edge_vocabulary.h"

namespace quorveline {

// Which edge of the sender's screen leads to the receiver, or none. Every
// constructor clamps: the offset into [-2000, 2000] mm (a value that is not
// finite becomes 0) and rev into [1, 2^31 - 1]. Without an edge there is no
// screen and no colour. `side` is the one drag member written as null.
class DragArrangePayload {
  public:
    DragArrangePayload(DragSide side, double offsetMm, DragScreen screen, std::int64_t rev,
                       std::optional<CorDaBorda> color = std::nullopt);
    static DragArrangePayload semBorda(std::int64_t rev);

    // A copy with the given colour; without an edge the copy has no colour.
    DragArrangePayload comCor(CorDaBorda color) const;
    DragArrangePayload semCor() const;

    const std::optional<DragSide>& side() const { return side_; }
    double offsetMm() const { return offsetMm_; }
    const std::optional<DragScreen>& screen() const { return screen_; }
    std::int32_t rev() const { return rev_; }
    const std::optional<CorDaBorda>& color() const { return color_; }

    json::Json toJson() const;
    static DragArrangePayload fromJson(const json::Json& object);
    friend bool operator==(const DragArrangePayload&, const DragArrangePayload&) = default;

  private:
    DragArrangePayload() = default;

    std::optional<DragSide> side_;
    double offsetMm_ = 0;
    std::optional<DragScreen> screen_;
    std::int32_t rev_ = 1;
    std::optional<CorDaBorda> color_;
};

// Reading never fails on the colour: absent, null or unknown read as white.
struct DragColorPayload {
    CorDaBorda color = CorDaBorda::white;

    json::Json toJson() const;
    static DragColorPayload fromJson(const json::Json& object);
    friend bool operator==(const DragColorPayload&, const DragColorPayload&) = default;
};

}  // namespace quorveline
