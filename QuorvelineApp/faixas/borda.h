#pragma once

// An edge strip: a thin window along one outer edge of the screen set that
// notices files dragged onto that edge. Frameless, bypassing the window
// manager, above everything and never taking the focus. It counts what is
// dragged (regular files, else promised files), refuses what is empty or more
// than ten items, and reports the rest through its callbacks; it decides
// nothing about devices and never shows or hides itself. Main thread only.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <QWidget>

#include "QuorvelineApp/edge/parede_de_fora.h"
#include "QuorvelineCore/protocol/drag_messages.h"

namespace quorveline::app {

class Borda final : public QWidget {
  public:
    // The screen a strip lies on, in desktop coordinates (y down).
    struct Tela {
        Quadro quadro;
        Quadro livre;  // without panels and docks
        DragScreen mm;
        std::string nome;
    };

    using Arquivos = std::vector<std::string>;
    std::function<void(Borda&, const Arquivos&, int quantos, double pos)> aoEntrar;
    std::function<void(Borda&, int quantos, double pos)> aoPassarDoLimite;
    std::function<void(Borda&, double pos)> aoMover;
    std::function<void(Borda&)> aoSair;
    std::function<bool(Borda&)> podeSoltar;
    std::function<void(Borda&, const Arquivos&, double pos)> aoSoltar;
    // Diagnostic lines.
    std::function<void(const std::string&)> registrar;
    // Where promised files are received; the user's cache by default.
    std::filesystem::path pastaDasPromessas;

    Borda(DragSide lado, const Tela& tela, Trecho trecho);

    DragSide lado() const { return lado_; }
    const Tela& tela() const { return tela_; }
    CorDaBorda cor = CorDaBorda::white;
    // Moves the strip to another screen and stretch (before each showing).
    void posicionar(const Tela& tela, Trecho trecho);
    // The strip's frame in desktop coordinates.
    Quadro quadro() const;

  protected:
    bool eventFilter(QObject* objeto, QEvent* evento) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    double posicaoDe(const QPointF& local) const;
    void log(const std::string& linha) const;

    const DragSide lado_;
    Tela tela_;
    Quadro quadro_;
    // The drag now over the strip was accepted when it entered.
    bool aceito_ = false;
    // The drag now over the strip was refused; it is not counted again.
    bool recusado_ = false;
};

}  // namespace quorveline::app
