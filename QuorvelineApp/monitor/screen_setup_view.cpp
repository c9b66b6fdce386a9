/*
 * Shows which X server extensions the extra display can use and lets the user check them again.
 * ListaDaPreparacao turns the model's state into rows and rebuilds them on each mudou signal;
 * ScreenSetupView puts that list in a window with a closing button and a timer that keeps
 * re-reading the state. Buttons and timer only call the model, and the widgets change when its
 * signal comes back. ScreenModel::passosDePermissao gives the same steps as plain strings, for
 * callers that draw them themselves.
 */
#include "QuorvelineApp/monitor/screen_setup_view.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/symbol_icons.h"
#include "QuorvelineApp/design/tile.h"
#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/design/velumbra_tokens.h"
#include "QuorvelineApp/design/window_background.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/monitor/screen_model.h"
#include "QuorvelineApp/views/display_text.h"

namespace quorveline::app {

namespace {

// What each step checks on this desktop: the X server's extensions, which nothing
// grants or re-asks for, and the udev rule that opens the tablet on the cable.
const char* const kExplicacaoGravacao =
    QT_TRANSLATE_NOOP("Quorveline", "Para mostrar a imagem no tablet. Sem ela, nada aparece.");
// QT_TRANSLATE_NOOP only marks a text for the translation tools and leaves it as it is; the lookup
// happens where the constant is passed to traduzir.
const char* const kExplicacaoAcessibilidade = QT_TRANSLATE_NOOP(
    "Quorveline",
    "Para o toque no tablet mover o cursor e clicar. Sem ela, a imagem aparece, mas o toque não faz nada.");
const char* const kExplicacaoAcessorio = QT_TRANSLATE_NOOP(
    "Quorveline",
    "O tablet no cabo abre pela regra do udev que vem com o Quorveline (70-quorveline-usb.rules). Sem ela, o cabo não funciona; o monitor pelo Wi-Fi continua.");
const char* const kNotaGravacao = QT_TRANSLATE_NOOP(
    "Quorveline",
    "Confere se o servidor X oferece a extensão MIT-SHM, por onde a tela é copiada. Se faltar, entre numa sessão Xorg e abra o Quorveline de novo.");
// Named for what each extension gives the monitor: these are no permissions a
// user grants here, only what the X server offers or lacks.
const char* const kTituloGravacao = QT_TRANSLATE_NOOP("Quorveline", "Cópia da tela");
const char* const kTituloAcessibilidade = QT_TRANSLATE_NOOP("Quorveline", "Toque move o cursor");
// The two kFalta texts appear only on a step whose state is false, while the explanations are
// shown in every state.
const char* const kFaltaGravacao =
    QT_TRANSLATE_NOOP("Quorveline", "O servidor X não oferece a extensão MIT-SHM.");
const char* const kFaltaAcessibilidade =
    QT_TRANSLATE_NOOP("Quorveline", "O servidor X não oferece a extensão XTEST.");
const char* const kNotaAcessibilidade = QT_TRANSLATE_NOOP(
    "Quorveline",
    "Confere se o servidor X oferece a extensão XTEST, por onde o toque chega ao cursor. Se faltar, entre numa sessão Xorg, ou desligue o toque nos Ajustes e use só a imagem.");

}  // namespace

// ---- the list --------------------------------------------------------------------------

ListaDaPreparacao::ListaDaPreparacao(ScreenModel& screen, bool compacta, bool mostrarAcessorio,
                                     QWidget* parent)
    : QWidget(parent), screen_(screen), compacta_(compacta), mostrarAcessorio_(mostrarAcessorio) {
    // The column must exist before refresh() runs, because refresh() empties and fills it. The
    // compact form also sets its rows closer together.
    coluna_ = new QVBoxLayout(this);
    coluna_->setContentsMargins(0, 0, 0, 0);
    coluna_->setSpacing(qRound(compacta ? Velumbra::Space::s3 : Velumbra::Space::s4));
    connect(&screen_, &ScreenModel::mudou, this, [this] { refresh(); });
    refresh();
}

// The method is const, yet its actions change the model, so they capture a non-const pointer to
// it. That pointer is raw: the returned steps must not be run after the model is gone.
std::vector<PassoDePermissao> ScreenModel::passosDePermissao(bool mostrarAcessorio) const {
    // The settings card shows the same steps as the set-up window, without notes.
    auto* self = const_cast<ScreenModel*>(this);
    std::vector<PassoDePermissao> out;
    // The values are matched to the struct's fields by position, so a change in the field order
    // has to be repeated in each push_back here.
    out.push_back({gravacaoConcedida(),
                   traduzir(kTituloGravacao).toStdString(),
                   traduzir(kExplicacaoGravacao).toStdString(),
                   {},
                   traduzir(kFaltaGravacao).toStdString(),
                   [self] {
                       // Ask first, then re-read, so that the state read already reflects the
                       // answer to the request.
                       self->pedirGravacao();
                       self->atualizarPermissoes();
                   }});
    out.push_back({acessibilidadeConcedida(),
                   traduzir(kTituloAcessibilidade).toStdString(),
                   traduzir(kExplicacaoAcessibilidade).toStdString(),
                   {},
                   traduzir(kFaltaAcessibilidade).toStdString(),
                   [self] {
                       self->pedirAcessibilidade();
                       self->atualizarPermissoes();
                   }});
    // The cable step carries no state, because nothing here checks the udev rule, and so it has
    // neither a missing text nor an action.
    if (mostrarAcessorio)
        out.push_back({std::nullopt,
                       traduzir("Acessório USB (só pelo cabo)").toStdString(),
                       traduzir(kExplicacaoAcessorio).toStdString(),
                       {},
                       {},
                       {}});
    return out;
}

// Builds the steps afresh from the model at each call, in the order capture, touch, cable. The
// list's symbols, and the rows on screen, follow this order.
std::vector<PassoDaPreparacao> ListaDaPreparacao::passos() const {
    std::vector<PassoDaPreparacao> out;
    PassoDaPreparacao gravacao;
    gravacao.concedida = screen_.gravacaoConcedida();
    gravacao.titulo = traduzir(kTituloGravacao);
    gravacao.explicacao = traduzir(kExplicacaoGravacao);
    gravacao.falta = traduzir(kFaltaGravacao);
    if (!compacta_)
        gravacao.notas = {traduzir(kNotaGravacao)};
    // The actions capture the model and not this widget, so a step copied out of the list can
    // still run after the list is destroyed, as long as the model lives.
    ScreenModel* screen = &screen_;
    // Nothing opens on this desktop: the button asks again and re-reads the server.
    gravacao.acao = [screen] {
        screen->pedirGravacao();
        screen->atualizarPermissoes();
    };
    out.push_back(std::move(gravacao));

    PassoDaPreparacao acessibilidade;
    acessibilidade.concedida = screen_.acessibilidadeConcedida();
    acessibilidade.titulo = traduzir(kTituloAcessibilidade);
    acessibilidade.explicacao = traduzir(kExplicacaoAcessibilidade);
    acessibilidade.falta = traduzir(kFaltaAcessibilidade);
    if (!compacta_)
        acessibilidade.notas = {traduzir(kNotaAcessibilidade)};
    acessibilidade.acao = [screen] {
        screen->pedirAcessibilidade();
        screen->atualizarPermissoes();
    };
    out.push_back(std::move(acessibilidade));

    // The compact form leaves this step out even when mostrarAcessorio_ is true. Its concedida
    // stays unset, which refresh() draws as a plain cable symbol without a button.
    if (mostrarAcessorio_ && !compacta_) {
        PassoDaPreparacao acessorio;
        acessorio.titulo = traduzir("Acessório USB (só pelo cabo)");
        acessorio.explicacao = traduzir(kExplicacaoAcessorio);
        out.push_back(std::move(acessorio));
    }
    return out;
}

// Throws the rows away and builds them again instead of updating them. Pointers obtained from
// botoes() or concedidas() are therefore good only until the next mudou signal.
void ListaDaPreparacao::refresh() {
    while (QLayoutItem* item = coluna_->takeAt(0)) {
        if (QWidget* w = item->widget()) {
            // The row may hold the button whose click led here, so it is hidden at once and
            // deleted only when control is back in the event loop.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands the layout item to the caller, and deleting the item does not delete the
        // widget it held.
        delete item;
    }
    // These vectors describe the rows just removed, so they are emptied together with them.
    botoes_.clear();
    simbolos_.clear();
    concedidas_.clear();
    for (const PassoDaPreparacao& passo : passos()) {
        auto* linha = new QWidget;
        auto* row = new QHBoxLayout(linha);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(qRound(Velumbra::Space::s3));
        QString simbolo = QStringLiteral("cable.connector");
        QColor cor = Velumbra::Accent::s300;
        // The state has three values, and an unset optional equals neither true nor false, so the
        // cable step keeps the defaults above. Testing passo.concedida by itself would only ask
        // whether a value is present, and would show a missing extension as available.
        if (passo.concedida == true) {
            simbolo = QStringLiteral("checkmark.circle.fill");
            cor = Velumbra::Semantic::positive;
        } else if (passo.concedida == false) {
            simbolo = QStringLiteral("circle");
            cor = Velumbra::Text::tertiary;
        }
        // There is one symbol per step, but buttons and "Disponível" labels exist only for the
        // rows that show them, so the indexes do not match. With capture available, XTEST missing
        // and the cable step shown, there are three symbols and one button, and botoes_[0] belongs
        // to the second row.
        simbolos_.push_back(simbolo);
        auto* icone = new QLabel;
        icone->setFixedWidth(18);
        icone->setPixmap(symbolPixmap(simbolo, 15, cor));
        row->addWidget(icone, 0, Qt::AlignTop);

        auto* coluna = new QVBoxLayout;
        coluna->setSpacing(qRound(Velumbra::Space::s2));
        auto* topo = new QHBoxLayout;
        auto* titulo = makeLabel(passo.titulo, Velumbra::Typography::body, Velumbra::Text::primary);
        // Starts from the label's own font so that only the weight changes and the size set by
        // makeLabel stays.
        QFont fonte = titulo->font();
        fonte.setWeight(QFont::Medium);
        titulo->setFont(fonte);
        topo->addWidget(titulo);
        topo->addStretch(1);
        if (passo.concedida == true) {
            auto* concedida = makeLabel(traduzir("Disponível"), Velumbra::Typography::meta,
                                        Velumbra::Semantic::positive);
            concedidas_.push_back(concedida);
            topo->addWidget(concedida);
        } else if (passo.concedida == false && passo.acao) {
            auto* botao = new VelumbraButton(traduzir("Conferir de novo"),
                                             VelumbraButton::Emphasis::primary, 26);
            // 120 is a minimum that keeps short labels even, while a longer translation widens the
            // button: a hint of 90 gives 120, a hint of 140 gives 140.
            botao->setFixedWidth(std::max(120, botao->sizeHint().width()));
            // The action is copied into the handler because passo belongs to a temporary list that
            // ends with this loop.
            connect(botao, &QAbstractButton::clicked, this, [acao = passo.acao] { acao(); });
            botoes_.push_back(botao);
            topo->addWidget(botao);
        }
        coluna->addLayout(topo);
        // An unset state never warns, since nothing was found missing.
        if (passo.concedida == false && !passo.falta.isEmpty()) {
            auto* falta =
                makeLabel(passo.falta, Velumbra::Typography::meta, Velumbra::Semantic::warning);
            falta->setWordWrap(true);
            coluna->addWidget(falta);
        }
        auto* explicacao =
            makeLabel(passo.explicacao, Velumbra::Typography::meta, Velumbra::Text::tertiary);
        explicacao->setWordWrap(true);
        coluna->addWidget(explicacao);
        for (const QString& nota : passo.notas) {
            auto* label = makeLabel(nota, Velumbra::Typography::meta, Velumbra::Text::faint);
            label->setWordWrap(true);
            coluna->addWidget(label);
        }
        // The stretch gives the text column all the width left beside the fixed icon, which is the
        // room the wrapped labels use.
        row->addLayout(coluna, 1);
        coluna_->addWidget(linha);
    }
}

// ---- the window -----------------------------------------------------------------------

QWidget* ScreenSetupView::scene(const SceneContext& context) {
    if (!context.appModel)
        return nullptr;
    // Without a screen model there is nothing to show, and the caller gets a null pointer in place
    // of a window.
    ScreenModel* screen = ScreenModel::de(context.appModel->screen());
    if (!screen)
        return nullptr;
    return new ScreenSetupView(*screen, context.dismiss);
}

ScreenSetupView::ScreenSetupView(ScreenModel& screen, std::function<void()> dismiss)
    : screen_(screen), dismiss_(std::move(dismiss)) {
    velumbraWindow(*this);
    setFixedWidth(440);
    coluna_ = new QVBoxLayout(this);
    const int pad = qRound(Velumbra::Space::s8);
    coluna_->setContentsMargins(pad, pad, pad, pad);
    coluna_->setSpacing(qRound(Velumbra::Space::s6));
    auto* cabecalho = new QHBoxLayout;
    cabecalho->setSpacing(qRound(Velumbra::Space::s4));
    cabecalho->addWidget(new Tile(QStringLiteral("display.2"), 42, Velumbra::Accent::s300), 0,
                         Qt::AlignVCenter);
    auto* titulosBox = new QWidget;
    auto* titulos = new QVBoxLayout(titulosBox);
    titulos->setContentsMargins(0, 0, 0, 0);
    titulos->setSpacing(2);
    titulos->addWidget(makeLabel(traduzir("Preparar o monitor"), Velumbra::Typography::cardTitle,
                                 Velumbra::Text::primary));
    titulos->addWidget(makeLabel(traduzir("O que o servidor X precisa oferecer ao monitor."),
                                 Velumbra::Typography::meta, Velumbra::Text::tertiary));
    cabecalho->addWidget(titulosBox, 1, Qt::AlignVCenter);
    coluna_->addLayout(cabecalho);
    // The window uses the full form, with notes, and includes the cable step only when laptop()
    // says so.
    lista_ = new ListaDaPreparacao(screen_, false, screen_.laptop());
    coluna_->addWidget(lista_);
    // precisaMudou() reads this pointer to choose between adding the first button and replacing an
    // old one, and the class gives it no initial value, so it must be cleared before that call.
    pronto_ = nullptr;
    // Set before precisaMudou(), which takes the button's emphasis from it, and kept as the value
    // later signals are compared with.
    precisava_ = screen_.precisaPreparar();
    precisaMudou();
    // A window taller than its content keeps the spare room under the button.
    coluna_->addStretch(1);

    // The timer is a member, so the re-reading stops when the window is destroyed.
    relogio_.setInterval(kReleituraMs);
    relogio_.setTimerType(Qt::PreciseTimer);
    connect(&relogio_, &QTimer::timeout, this, [this] { screen_.atualizarPermissoes(); });
    relogio_.start();
    connect(&screen_, &ScreenModel::mudou, this, [this] {
        // The model signals other changes too; only a flip of this answer swaps the button or
        // starts the closing.
        const bool precisa = screen_.precisaPreparar();
        if (precisa == precisava_)
            return;
        precisava_ = precisa;
        precisaMudou();
        // A window opened with nothing missing stays open until the user closes it, even if an
        // extension is lost and comes back meanwhile. The delay leaves time to see the last step
        // turn available, and the call is dropped if the window is destroyed sooner.
        if (!precisa && abriuIncompleta_) {
            QTimer::singleShot(kFecharMs, this, [this] {
                if (dismiss_)
                    dismiss_();
            });
        }
    });
}

void ScreenSetupView::precisaMudou() {
    // "Pronto" shows whether anything is still needed; it always just closes.
    auto* novo = new VelumbraButton(
        traduzir("Pronto"),
        precisava_ ? VelumbraButton::Emphasis::secondary : VelumbraButton::Emphasis::affirmative,
        Velumbra::Touch::primaryButton);
    novo->setKeyboardClicks(false);
    connect(novo, &QAbstractButton::clicked, this, [this] {
        if (dismiss_)
            dismiss_();
    });
    if (pronto_) {
        // Replacing in place keeps the button above the stretch added by the constructor;
        // addWidget would put the new one below it.
        coluna_->replaceWidget(pronto_, novo);
        pronto_->hide();
        pronto_->deleteLater();
    } else {
        // Reached only on the constructor's call, before the stretch is added.
        coluna_->addWidget(novo);
    }
    pronto_ = novo;
}

void ScreenSetupView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The re-read comes before the flag is set, so the window is judged by the state at opening
    // and not by an older reading. The flag is taken again at each show event, and is false until
    // the first one.
    screen_.atualizarPermissoes();
    abriuIncompleta_ = screen_.precisaPreparar();
}

void ScreenSetupView::keyPressEvent(QKeyEvent* event) {
    // Return and the keypad's Enter both close the window whatever the state of the steps; other
    // keys go on to QWidget.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        if (dismiss_)
            dismiss_();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace quorveline::app
