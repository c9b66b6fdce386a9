#pragma once

// The notice shown under a card that landed, offering to show its files in
// the file manager. The overlay only opens and closes it; what it looks like
// and what its button does belong to the notice itself.

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

class QPoint;
class QScreen;

namespace quorveline::app {

class AvisoDoPouso {
  public:
    virtual ~AvisoDoPouso() = default;
    // Fades out; nothing when already closed.
    virtual void fechar() = 0;
};

// Opens the notice for the saved files, its top centre at `embaixoDe` (global
// desktop coordinates) on `tela`; null when there is none to show.
using AbrirAvisoDoPouso = std::function<std::unique_ptr<AvisoDoPouso>(
    const std::vector<std::filesystem::path>& arquivos, const QPoint& embaixoDe, QScreen* tela)>;

}  // namespace quorveline::app
