#pragma once

// Rewrites an H.264 SPS so that its VUI promises max_num_reorder_frames 0:
// a decoder may then output every frame as soon as it is decoded.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace quorveline {

struct AnaliseSPS {
    bool restricaoPresente = false;
    std::optional<std::int64_t> reorder;
    std::optional<std::int64_t> dpb;
    std::int64_t maxRef = 0;
    // Scaling matrices or HRD parameters, which the rewrite does not carry.
    bool naoTratavel = false;
    friend bool operator==(const AnaliseSPS&, const AnaliseSPS&) = default;
};

struct SPSCorrigido {
    std::vector<std::uint8_t> nal;
    // "corrigido", "nenhuma" or "aviso-nao-corrigido".
    std::string acao;
    std::optional<AnaliseSPS> analise;
};

// The bitstream restriction an SPS rewrite appends.
struct RestricaoDoSPS {
    std::int64_t reorder = 0;
    // None: max_num_ref_frames when above 1, else 1.
    std::optional<std::int64_t> dpb;
};

class CorrecaoSPS {
  public:
    // The NAL unit carries its header byte and emulation prevention, no start code.
    static SPSCorrigido corrigir(std::span<const std::uint8_t> nal);

    struct Percurso {
        AnaliseSPS analise;
        std::optional<std::vector<std::uint8_t>> novo;
    };
    // Walks an SPS; none when it is not one or runs out of bits. With
    // `escrever`, `novo` is the unit rewritten with `restricao` (when handled).
    static std::optional<Percurso> percorrer(std::span<const std::uint8_t> nal, bool escrever,
                                             RestricaoDoSPS restricao = {});
};

}  // namespace quorveline
