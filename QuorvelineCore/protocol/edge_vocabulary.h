#pragma once

// What both ends of an edge drag speak of: screen edges, edge colours, screen
// sizes, the limits of the drag messages, the features a peer must announce
// before an edge may lead to it, and how a position along the sender's edge
// lands on the receiver's edge. Pure values and functions.

#include <array>
#include <cstdint>
#include <optional>
#include <ranges>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuorvelineCore/common/json.h"

namespace quorveline {

// ---- edges -----------------------------------------------------------------

enum class DragSide { left, right, top, bottom };

// True for the edges that run horizontally (top, bottom): a position along
// them is measured across the screen's width, along the others its height.
bool horizontal(DragSide side);
// The edge through which a file enters the neighbouring screen.
DragSide oposta(DragSide side);

inline constexpr std::array<DragSide, 4> dragSideTodas{DragSide::left, DragSide::right,
                                                       DragSide::top, DragSide::bottom};
inline constexpr std::array<DragSide, 2> dragSideLaterais{DragSide::left, DragSide::right};

// ---- edge colours ----------------------------------------------------------

enum class CorDaBorda { white, red, orange, yellow, green, blue, lilac, pink };

inline constexpr CorDaBorda corDaBordaPadrao = CorDaBorda::white;

struct CorRgb {
    double vermelho;
    double verde;
    double azul;
    friend bool operator==(const CorRgb&, const CorRgb&) = default;
};

// "#RRGGBB" with upper-case digits.
std::string_view hex(CorDaBorda cor);
// Each channel is its two digits of hex() divided by 255.
CorRgb rgb(CorDaBorda cor);
// A stored setting: one of the eight wire strings gives that colour, anything
// else (or nothing) the default.
CorDaBorda corDaBordaLendo(std::optional<std::string_view> texto);
// Reading from the wire never fails: whatever is not a known colour string
// (another string, a number, an object...) gives the default.
CorDaBorda corDaBordaFromJson(const json::Json& value);

// ---- screen size -----------------------------------------------------------

// The physical size of a screen. The constructor takes any value; reading
// accepts only sizes in (0, 2000] mm.
struct DragScreen {
    double widthMm = 0;
    double heightMm = 0;

    json::Json toJson() const;
    static DragScreen fromJson(const json::Json& object);
    friend bool operator==(const DragScreen&, const DragScreen&) = default;
};

// ---- limits of the drag messages ---------------------------------------------

inline constexpr int dragThumbnailMaxSide = 240;
inline constexpr std::size_t maxDragThumbnailBytes = 49152;
inline constexpr std::size_t maxDragThumbnailBase64 = 65536;
inline constexpr std::size_t dragStackMaxExtra = 2;
inline constexpr int dragStackThumbnailMaxSide = 160;
inline constexpr std::size_t maxDragStackThumbnailBytes = 16384;
inline constexpr std::size_t maxDragStackThumbnailBase64 = 21848;
inline constexpr std::int64_t maxDragCount = 10;
inline constexpr std::int64_t dragEdgeMinIntervalMs = 16;
inline constexpr std::int64_t dragOfferWindowMs = 15000;
inline constexpr double dragArrangeMaxOffsetMm = 2000.0;
inline constexpr std::int64_t dragArrangeMinRev = 1;
inline constexpr std::int64_t dragArrangeMaxRev = 2147483647;

// Wire names of the capabilities that edge drag looks for.
inline constexpr std::string_view dragCapability = "drag";
inline constexpr std::string_view dragEdgesCapability = "drag.edges";
inline constexpr std::string_view dragComputerCapability = "drag.computer";
inline constexpr std::string_view dragColorCapability = "drag.color";

// ---- what a peer announced -----------------------------------------------------

// The drag features among a peer's announced capabilities. The capability
// functions below accept a range of wire names or of a wire enumeration
// (whose unknown case, written "?", matches none of them).
struct DragAnnouncements {
    bool drag = false;
    bool edges = false;
    bool computer = false;
    bool color = false;

    void note(std::string_view capability);

    template <std::ranges::input_range R>
    static DragAnnouncements of(const R& capabilities) {
        DragAnnouncements found;
        for (const auto& capability : capabilities) {
            using C = std::remove_cvref_t<decltype(capability)>;
            if constexpr (json::WireEnum<C>)
                found.note(json::enumToString(capability));
            else
                found.note(std::string_view(capability));
        }
        return found;
    }
};

// The edges that may lead to the peer: all four with "drag.edges", else the
// two side edges.
std::vector<DragSide> ladosDoPar(const DragAnnouncements& announced);
// A computer that drags files with us and exchanges arrangements.
inline bool arrastaComComputador(const DragAnnouncements& a) {
    return a.computer;
}
// A device that shows the colour we give it ("drag.color" goes to it).
inline bool recebeCorDaBorda(const DragAnnouncements& a) {
    return a.drag && a.color && !a.computer;
}
// A computer that mirrors edge colours through arrangements.
inline bool espelhaCorDaBorda(const DragAnnouncements& a) {
    return a.color && a.computer;
}

template <std::ranges::input_range R>
std::vector<DragSide> ladosDoPar(const R& capabilities) {
    return ladosDoPar(DragAnnouncements::of(capabilities));
}
template <std::ranges::input_range R>
bool arrastaComComputador(const R& capabilities) {
    return arrastaComComputador(DragAnnouncements::of(capabilities));
}
template <std::ranges::input_range R>
bool recebeCorDaBorda(const R& capabilities) {
    return recebeCorDaBorda(DragAnnouncements::of(capabilities));
}
template <std::ranges::input_range R>
bool espelhaCorDaBorda(const R& capabilities) {
    return espelhaCorDaBorda(DragAnnouncements::of(capabilities));
}

// ---- positions along an edge -------------------------------------------------

// Maps a fraction along the sender's edge `side` to a fraction along the
// receiver's edge: both edges aligned on their centres, then shifted by
// `ajusteMm` towards the receiver's far end; the result is clamped to [0, 1].
double posicaoNoDestino(double posicao, DragSide side, const DragScreen& origem,
                        const DragScreen& destino, double ajusteMm);
// The same mapping always across the heights.
double alturaNoDestino(double posicao, const DragScreen& origem, const DragScreen& destino,
                       double ajusteMm);

}  // namespace quorveline

template <>
struct quorveline::json::EnumStrings<quorveline::DragSide> {
    static constexpr std::array<std::pair<quorveline::DragSide, std::string_view>, 4> values{{
        {quorveline::DragSide::left, "left"},
        {quorveline::DragSide::right, "right"},
        {quorveline::DragSide::top, "top"},
        {quorveline::DragSide::bottom, "bottom"},
    }};
};

template <>
struct quorveline::json::EnumStrings<quorveline::CorDaBorda> {
    static constexpr std::array<std::pair<quorveline::CorDaBorda, std::string_view>, 8> values{{
        {quorveline::CorDaBorda::white, "white"},
        {quorveline::CorDaBorda::red, "red"},
        {quorveline::CorDaBorda::orange, "orange"},
        {quorveline::CorDaBorda::yellow, "yellow"},
        {quorveline::CorDaBorda::green, "green"},
        {quorveline::CorDaBorda::blue, "blue"},
        {quorveline::CorDaBorda::lilac, "lilac"},
        {quorveline::CorDaBorda::pink, "pink"},
    }};
    static constexpr quorveline::CorDaBorda fallback = quorveline::CorDaBorda::white;
};
