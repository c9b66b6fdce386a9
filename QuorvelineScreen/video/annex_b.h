#pragma once

// Conversions between the encoder's length-prefixed NAL units (AVCC) and the
// start-code form (Annex-B) the tablet's decoder reads. Pure and thread-safe.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace quorveline {

using BytesDeVideo = std::vector<std::uint8_t>;

// Every start code written here has four bytes; three-byte ones are only read.
inline constexpr std::array<std::uint8_t, 4> codigoInicio{0, 0, 0, 1};

// The parameter sets the encoder announced for its stream, as it wrote them:
// length-prefixed NAL units with `prefixo`-byte length fields.
struct DescricaoDeFormato {
    BytesDeVideo avcc;
    int prefixo = 4;
};

struct ParameterSets {
    std::vector<BytesDeVideo> nals;
    int prefixo = 4;
    friend bool operator==(const ParameterSets&, const ParameterSets&) = default;
};

// One compressed frame as the encoder returned it: its NAL units in AVCC form
// and, when the encoder said so, whether it is not a sync sample.
struct AmostraComprimida {
    BytesDeVideo dados;
    std::optional<bool> naoSincronizada;
};

// The parameter sets (H.264: SPS and PPS; H.265: VPS, SPS and PPS) in the
// encoder's order; none when the description is malformed or holds none.
std::optional<ParameterSets> parameterSets(const DescricaoDeFormato& descricao, bool hevc);
BytesDeVideo juntarAnnexB(std::span<const BytesDeVideo> nals);
// None for a malformed input or a length-field size other than 1, 2 or 4.
std::optional<BytesDeVideo> avccParaAnnexB(std::span<const std::uint8_t> avcc, int prefixo);
// Takes the data by value: 4-byte length fields are rewritten in place.
std::optional<BytesDeVideo> avccParaAnnexB(BytesDeVideo avcc, int prefixo);
std::optional<BytesDeVideo> auAnnexB(const AmostraComprimida& amostra, int prefixo);
// NAL units without their start codes; zero-length units are skipped.
std::vector<BytesDeVideo> dividirAnnexB(std::span<const std::uint8_t> annexB);
// A frame the encoder did not mark as not-sync counts as a key frame.
bool amostraEhKey(const AmostraComprimida& amostra);

}  // namespace quorveline
