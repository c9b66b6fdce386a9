#pragma once

#include <QTimer>
#include <QWidget>
#include <functional>
#include <optional>
#include <vector>

#include "QuorvelineApp/shell/window_content.h"

class QLabel;
class QVBoxLayout;

namespace quorveline::app {

class ScreenModel;
class VelumbraButton;

// One permission step: its state, what it is for and the button that asks.
struct PassoDaPreparacao {
    std::optional<bool> concedida;
    QString titulo;
    QString explicacao;
    std::vector<QString> notas;
    // What is missing, shown while not available.
    QString falta;
    std::function<void()> acao;
};

// The permission steps with their live state; the settings window shows the
// compact form (no notes, no cable step).
class ListaDaPreparacao final : public QWidget {
  public:
    ListaDaPreparacao(ScreenModel& screen, bool compacta, bool mostrarAcessorio,
                      QWidget* parent = nullptr);

    std::vector<PassoDaPreparacao> passos() const;
    // The "Conferir de novo" buttons and "Disponível" texts now shown, step by step.
    std::vector<VelumbraButton*> botoes() const { return botoes_; }
    std::vector<QString> simbolos() const { return simbolos_; }
    std::vector<QLabel*> concedidas() const { return concedidas_; }

  private:
    void refresh();

    ScreenModel& screen_;
    bool compacta_;
    bool mostrarAcessorio_;
    QVBoxLayout* coluna_;
    std::vector<VelumbraButton*> botoes_;
    std::vector<QString> simbolos_;
    std::vector<QLabel*> concedidas_;
};

// Lists the two permissions the extra display needs, re-reads them every
// second and closes itself 0.9 s after the last one needed arrives, but only
// when it opened with something missing.
class ScreenSetupView final : public QWidget {
  public:
    static constexpr int kReleituraMs = 1000;
    static constexpr int kFecharMs = 900;

    ScreenSetupView(ScreenModel& screen, std::function<void()> dismiss);
    static QWidget* scene(const SceneContext& context);

    bool abriuIncompleta() const { return abriuIncompleta_; }
    VelumbraButton* pronto() const { return pronto_; }
    ListaDaPreparacao* lista() const { return lista_; }

  protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void precisaMudou();

    ScreenModel& screen_;
    std::function<void()> dismiss_;
    bool abriuIncompleta_ = false;
    bool precisava_ = false;
    QTimer relogio_;
    ListaDaPreparacao* lista_;
    VelumbraButton* pronto_;
    QVBoxLayout* coluna_;
};

}  // namespace quorveline::app
