#pragma once

#include "QuorvelineCore/clipboard/image_codec.h"

namespace quorveline {

// Clipboard image conversions with QImage and the installed image plugins.
class QtImageCodec final : public ImageCodec {
  public:
    std::optional<Bytes> paraPNG(const Bytes& imagem) const override;
    std::optional<Bytes> paraJPEG(const Bytes& imagem, double qualidade) const override;
};

}  // namespace quorveline
