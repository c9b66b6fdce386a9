/*
 * Offers the interface languages as radio buttons, stores the choice and, when restarting would
 * change the language, shows a notice with a relaunch button. The choice lives in idioma_, loaded
 * from the defaults by reler() and written by escolher(); reaberturaFalhou_ remembers a failed
 * relaunch. Each change ends in refresh(), which derives the checked option and the visible lines
 * from those two fields and the model.
 */
#include "QuorvelineApp/views/settings/language_section.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QRadioButton>
#include <QVBoxLayout>

#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/updates/reabertura.h"
#include "QuorvelineApp/views/display_text.h"
#include "QuorvelineApp/views/settings/settings_kit.h"

namespace quorveline::app {

namespace {

QString optionText(IdiomaDoApp::Escolha escolha) {
    switch (escolha) {
        case IdiomaDoApp::Escolha::sistema:
            return traduzir("Idioma do sistema");
        case IdiomaDoApp::Escolha::portugues:
            // Each language names itself, whatever the interface's language.
            return QStringLiteral("Português (Brasil)");
        case IdiomaDoApp::Escolha::ingles:
            return QStringLiteral("English");
    }
    // Reached only for a value outside the listed cases; the switch has no default.
    return {};
}

}  // namespace

LanguageSection::LanguageSection(AppModel& model, Seams seams)
    : model_(model), seams_(std::move(seams)) {
    // A seam left empty gets the real implementation. This has to happen before reler() at the end
    // of the constructor, because avisoDeIdioma() calls two of the seams unchecked and an empty
    // std::function throws.
    if (!seams_.reabrir)
        seams_.reabrir = [](const std::string& motivo) {
            return Reabertura::doProcesso().reabrir(motivo);
        };
    if (!seams_.idiomasDoSistema)
        seams_.idiomasDoSistema = [] { return IdiomaDoApp::idiomasDoSistema(); };
    if (!seams_.naTela)
        seams_.naTela = [] { return IdiomaDoApp::naTela(); };

    QVBoxLayout* stack = settingsStack(*this, Velumbra::Space::s3);
    auto* group = new QButtonGroup(this);
    // options_ is filled in the order of todas(); refresh() and option() rely on index i meaning
    // the same language in both.
    for (IdiomaDoApp::Escolha escolha : IdiomaDoApp::todas()) {
        auto* option = new QRadioButton(optionText(escolha));
        option->setFont(Velumbra::Typography::body.qfont());
        QPalette palette = option->palette();
        palette.setColor(QPalette::WindowText, Velumbra::Text::primary);
        // The indicator: a raised well with an accent dot, visible on the dark card.
        palette.setColor(QPalette::Base, Velumbra::Surface::raised);
        palette.setColor(QPalette::Text, Velumbra::Accent::s300);
        palette.setColor(QPalette::Highlight, Velumbra::Accent::s500);
        option->setPalette(palette);
        group->addButton(option);
        options_.push_back(option);
        // clicked comes from the user and not from setChecked(), so refresh() can update the
        // buttons without storing the choice again.
        connect(option, &QAbstractButton::clicked, this, [this, escolha] { escolher(escolha); });
        stack->addWidget(option);
    }

    notice_ = new QWidget;
    QVBoxLayout* n = settingsStack(*notice_, Velumbra::Space::s3);
    n->addWidget(settingsDivider());
    n->addWidget(wrappedText(traduzir("O novo idioma vale quando o Quorveline reiniciar."),
                             Velumbra::Typography::meta, Velumbra::Text::secondary));
    relaunch_ =
        new VelumbraButton(traduzir("Reiniciar agora"), VelumbraButton::Emphasis::secondary, 30);
    relaunch_->setFixedWidth(relaunch_->sizeHint().width() + qRound(2 * Velumbra::Space::s4));
    connect(relaunch_, &QAbstractButton::clicked, this, [this] { reiniciarNoIdiomaNovo(); });
    n->addWidget(relaunch_, 0, Qt::AlignLeft);
    warning_ = wrappedText(traduzir("Reiniciar agora interrompe o que está em andamento."),
                           Velumbra::Typography::meta, Velumbra::Semantic::warning);
    n->addWidget(warning_);
    failure_ = wrappedText(traduzir("Não consegui reabrir sozinho. Feche e abra o Quorveline."),
                           Velumbra::Typography::meta, Velumbra::Semantic::negative);
    n->addWidget(failure_);
    stack->addWidget(notice_);

    // Transfers can start or end while the notice is open, which changes whether the warning line
    // applies.
    connect(&model_, &AppModel::transfersChanged, this, [this] { refresh(); });
    reler();
}

// Leaves reaberturaFalhou_ alone, so a failure line already showing survives a re-read for as long
// as the notice applies.
void LanguageSection::reler() {
    idioma_ = IdiomaDoApp::Preferencia(model_.defaults()).ler();
    refresh();
}

void LanguageSection::escolher(IdiomaDoApp::Escolha escolha) {
    idioma_ = escolha;
    // An earlier failed relaunch says nothing about the new choice, so its line goes away.
    reaberturaFalhou_ = false;
    IdiomaDoApp::Preferencia(model_.defaults()).gravar(escolha);
    model_.registrar("idioma escolhido nos Ajustes: " +
                     std::string(IdiomaDoApp::rawValue(escolha)));
    refresh();
}

std::optional<bool> LanguageSection::avisoDeIdioma() const {
    if (!IdiomaDoApp::mudaAoReabrir(idioma_, seams_.naTela(), seams_.idiomasDoSistema()))
        return std::nullopt;
    return model_.algoEmAndamento();
}

void LanguageSection::reiniciarNoIdiomaNovo() {
    const std::string motivo = "idioma " + std::string(IdiomaDoApp::rawValue(idioma_));
    reaberturaFalhou_ = !seams_.reabrir(motivo);
    refresh();
}

void LanguageSection::refresh() {
    // The group is exclusive, so Qt ignores unchecking the current button; checking the new one is
    // what clears it. Moving from option 0 to 2, the first call has no effect and the third
    // switches both.
    for (std::size_t i = 0; i < options_.size(); ++i)
        options_[i]->setChecked(IdiomaDoApp::todas()[i] == idioma_);
    // An optional holding false still shows the notice, just without the warning. With no value
    // all lines are hidden, even if reaberturaFalhou_ is still true.
    const std::optional<bool> aviso = avisoDeIdioma();
    notice_->setVisible(aviso.has_value());
    warning_->setVisible(aviso.value_or(false));
    failure_->setVisible(aviso.has_value() && reaberturaFalhou_);
}

QRadioButton* LanguageSection::option(IdiomaDoApp::Escolha escolha) const {
    const auto& all = IdiomaDoApp::todas();
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i] == escolha)
            return options_[i];
    }
    return nullptr;
}

bool LanguageSection::noticeShown() const {
    return !notice_->isHidden();
}
// isHidden() tells only about the label itself, so the enclosing notice has to be checked too.
bool LanguageSection::warningShown() const {
    return noticeShown() && !warning_->isHidden();
}
bool LanguageSection::failureShown() const {
    return noticeShown() && !failure_->isHidden();
}

}  // namespace quorveline::app
