#pragma once

// The window "Organizar aparelhos": which paired device sits at which edge of
// this computer's screens, and each edge's colour. The stage and the colour
// buttons on the left, the device list with undo and done on the right; in a
// window too narrow for both, the stage is scaled down, and then the list goes
// below it. The content scrolls only downwards.

#include <array>
#include <functional>

#include <QWidget>

#include "QuorvelineApp/shell/window_content.h"
#include "QuorvelineCore/protocol/edge_vocabulary.h"

class QLabel;
class QScrollArea;

namespace quorveline::app {

class AppModel;
class BotaoDaCorDaBorda;
class ListaDoOrganizar;
class OrganizadorDeAparelhos;
class PalcoView;
class ReflowingRow;

class OrganizarAparelhosView final : public QWidget, public ShownWholeAt {
  public:
    // The least width of the stage's column beside the list: the stage scales
    // down to it before the list goes below.
    static constexpr int kColunaDoPalcoNaLinha = 560;
    static constexpr int kLarguraDaLista = 300;
    static constexpr int kLarguraMaxima = 1180;

    // `fechar` closes the window ("Pronto").
    OrganizarAparelhosView(AppModel& model, std::function<void()> fechar,
                           QWidget* parent = nullptr);
    static QWidget* scene(const SceneContext& context);

    OrganizadorDeAparelhos& organizador() const { return *organizador_; }
    PalcoView* palco() const { return palco_; }
    QLabel* dica() const { return dica_; }
    ListaDoOrganizar* lista() const { return lista_; }
    BotaoDaCorDaBorda* botaoDaCor(DragSide lado) const;
    // The padded content column (at most 1180 wide, at the leading side).
    QWidget* conteudo() const { return conteudo_; }
    QScrollArea* rolagem() const { return rolagem_; }
    // Whether the list stands beside the stage now.
    bool listaAoLado() const;

    int wholeHeightAt(int width) const override;

  protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QWidget* cabecalho();
    QWidget* secaoDoPalco();
    QWidget* secaoDasCores();
    void atualizar();

    OrganizadorDeAparelhos* organizador_;
    std::function<void()> fechar_;
    QScrollArea* rolagem_;
    QWidget* conteudo_;
    PalcoView* palco_ = nullptr;
    QLabel* dica_ = nullptr;
    ReflowingRow* linha_ = nullptr;
    ListaDoOrganizar* lista_;
    std::array<BotaoDaCorDaBorda*, 4> cores_{};
};

}  // namespace quorveline::app
