#pragma once

// The small notice that floats under files a device threw here by edge drag:
// what was saved, and one button that shows them all in the file manager. It
// floats over everything outside the window manager's control, takes clicks
// but never the focus, and the first click on its button acts. It closes by
// itself after 5 s, when its button is used, or when the next landing
// replaces it. Main thread only.

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "QuorvelineApp/sobreposicoes/aviso_do_pouso.h"

class QScreen;
class QWidget;

namespace quorveline::app {

class VelumbraButton;

class AvisoDoFinder final : public AvisoDoPouso {
  public:
    using Arquivos = std::vector<std::filesystem::path>;
    using Mostrar = std::function<void(const Arquivos&)>;

    static constexpr int margem = 8;
    static constexpr int vidaMs = 5000;
    static constexpr int entradaMs = 250;
    static constexpr int saidaMs = 300;
    static constexpr int recolherMs = 350;

    // Builds, places and fades in the notice; `embaixoDe` is the top centre
    // of the notice in global coordinates, kept inside `tela`'s available
    // area. `mostrar` reveals the files (the file manager by default).
    AvisoDoFinder(Arquivos arquivos, QPoint embaixoDe, QScreen* tela, Mostrar mostrar = {});
    ~AvisoDoFinder() override;
    AvisoDoFinder(const AvisoDoFinder&) = delete;
    AvisoDoFinder& operator=(const AvisoDoFinder&) = delete;

    // The file's name, shortened in the middle from 31 characters on, or
    // "N arquivos salvos"; empty for no file.
    static QString titulo(const Arquivos& arquivos);
    // The notice's frame: centred under `embaixoDe`, hanging below it, kept
    // `margem` inside the available area `visivel` (the right and bottom
    // bounds win on a small screen).
    static QRect quadro(QPoint embaixoDe, QSize tamanho, const QRect& visivel);

    // Fades the notice out and hides it; nothing when it is already hidden.
    void fechar() override;
    bool visivel() const;

    QWidget* painel() const;
    VelumbraButton* botao() const;

  private:
    class Painel;
    std::unique_ptr<Painel> painel_;
};

}  // namespace quorveline::app
