#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "QuorvelineScreen/util/atomico.h"

namespace quorveline {

// One picture in 8-bit 4:2:0 with interleaved chroma (NV12), BT.709 limited
// range: the capture's output and the encoder's input. Rows are tightly packed.
struct ImagemNV12 {
    ImagemNV12(std::int64_t l, std::int64_t a)
        : largura(l),
          altura(a),
          y(static_cast<std::size_t>(l * a)),
          uv(static_cast<std::size_t>(l * (a / 2))) {}
    std::int64_t largura;
    std::int64_t altura;
    std::vector<std::uint8_t> y;
    // largura bytes per row, altura / 2 rows: Cb and Cr alternating.
    std::vector<std::uint8_t> uv;
};

using CaixaDeImagem = CaixaInsegura<std::shared_ptr<const ImagemNV12>>;

}  // namespace quorveline
