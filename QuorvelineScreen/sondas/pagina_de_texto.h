#pragma once

// A still picture that is hard to show sharp: a page of text.

#include "QuorvelineScreen/video/imagem_nv12.h"

namespace quorveline {

// A page of text into `imagem`: grey chroma, dark thin-stroked glyphs in rows
// of words on a light page, the same page every time. Any size.
void desenharPaginaDeTexto(ImagemNV12& imagem);

}  // namespace quorveline
