#pragma once

#include <optional>

#include "QuorvelineCore/common/random.h"

namespace quorveline {

// Re-encodes clipboard images. Implemented with the toolkit's image codecs in the
// application; none means the bytes could not be decoded or encoded.
class ImageCodec {
  public:
    virtual ~ImageCodec() = default;
    virtual std::optional<Bytes> paraPNG(const Bytes& imagem) const = 0;
    // `qualidade` from 0 (smallest) to 1 (best).
    virtual std::optional<Bytes> paraJPEG(const Bytes& imagem, double qualidade) const = 0;
};

}  // namespace quorveline
