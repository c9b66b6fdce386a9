#pragma once

#include <QWidget>

#include "QuorvelineCore/novidades/ajuda.h"
#include "QuorvelineCore/novidades/arquivo_de_novidades.h"

namespace quorveline::app {

class NovidadesPort;
class Workspace;

// The content of the "novidades" window: one card per version the model chose,
// newest first, in the language of the run. On screen with news it marks them as
// seen; when it goes away it empties the model's list. With nothing to show it
// closes its window at once.
class NovidadesView final : public QWidget {
    Q_OBJECT

  public:
    // The scroll area's height when two or more versions show.
    static constexpr int kAlturaDaRolagem = 460;
    // The least it takes on a screen too low for the whole window.
    static constexpr int kAlturaMinimaDaRolagem = 160;
    static constexpr int kLargura = 480;

    NovidadesView(NovidadesPort& model, Workspace& workspace, Ajuda ajuda,
                  QWidget* parent = nullptr);
    ~NovidadesView() override;

  protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    QWidget* secao(const VersaoDasNovidades& versao);
    void dismiss();

    NovidadesPort& model_;
    Workspace& workspace_;
    Ajuda ajuda_;
    bool marcada_ = false;
};

}  // namespace quorveline::app
