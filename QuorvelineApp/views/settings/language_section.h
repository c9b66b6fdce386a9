#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QWidget>

#include "QuorvelineApp/language/idioma_do_app.h"

class QLabel;
class QRadioButton;

namespace quorveline::app {

class AppModel;
class VelumbraButton;

// "Idioma": the language picker, and the relaunch that applies a choice now.
class LanguageSection final : public QWidget {
  public:
    struct Seams {
        // Relaunches the application; false when it could not.
        std::function<bool(const std::string& motivo)> reabrir;
        // The system's preferred languages.
        std::function<std::vector<std::string>()> idiomasDoSistema;
        // The language the interface shows in this run.
        std::function<std::string()> naTela;
    };

    LanguageSection(AppModel& model, Seams seams);

    IdiomaDoApp::Escolha idioma() const { return idioma_; }
    // The picker's write: stores, logs and re-decides the notice.
    void escolher(IdiomaDoApp::Escolha escolha);
    // Absent: no notice; false: a notice; true: a notice with the warning line.
    std::optional<bool> avisoDeIdioma() const;
    void reiniciarNoIdiomaNovo();
    // Re-reads the stored choice (the window appears, the application comes back).
    void reler();
    void refresh();

    QRadioButton* option(IdiomaDoApp::Escolha escolha) const;
    bool noticeShown() const;
    bool warningShown() const;
    bool failureShown() const;
    VelumbraButton* relaunchButton() const { return relaunch_; }

  private:
    AppModel& model_;
    Seams seams_;
    IdiomaDoApp::Escolha idioma_ = IdiomaDoApp::Escolha::sistema;
    bool reaberturaFalhou_ = false;
    std::vector<QRadioButton*> options_;
    QWidget* notice_;
    QLabel* warning_;
    QLabel* failure_;
    VelumbraButton* relaunch_;
};

}  // namespace quorveline::app
