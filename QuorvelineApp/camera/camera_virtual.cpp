/*
 * Drives the camera provider's installation as a state machine whose changes are announced by
 * estadoMudou. instalar() asks the running provider to quit, waits, and calls ativar(); the
 * manager's callbacks then lead to waiting for approval, a failure text, or a second pause and a
 * new look for the camera. atualizarSePreciso() enters the same path at launch when the active
 * version differs, and is the only route that arms the automatic reopening. Timers and callbacks
 * are tied to the object's lifetime, so late ones do nothing.
 */
#include "QuorvelineApp/camera/camera_virtual.h"

#include <QPointer>
#include <QTimer>

#include "QuorvelineCore/common/defaults.h"

namespace quorveline::app {

namespace {

// Shown in the menu, through the translations.
constexpr const char* kForaDoLugar = QT_TRANSLATE_NOOP(
    "Quorveline",
    "O Quorveline precisa estar instalado junto com a câmera virtual (quorveline-camera) para instalá-la. Reinstale o Quorveline e tente de novo.");
constexpr const char* kDepoisDeReiniciar =
    QT_TRANSLATE_NOOP("Quorveline", "A câmera só vai aparecer depois de reiniciar o computador.");
constexpr const char* kNaoReabriu =
    QT_TRANSLATE_NOOP("Quorveline", "Não consegui reabrir sozinho. Feche e abra o Quorveline.");

}  // namespace

CameraVirtual::CameraVirtual(std::shared_ptr<GestorDeExtensoes> gestor,
                             std::shared_ptr<Defaults> defaults, Reabrir reabrir, Prazos prazos,
                             QObject* parent)
    : QObject(parent),
      gestor_(std::move(gestor)),
      defaults_(std::move(defaults)),
      reabrir_(std::move(reabrir)),
      prazos_(prazos),
      logger_("dev.quorveline.mac", "camera-virtual") {}

// Repeating a state emits nothing, except for falhou, which is always announced. The failure text
// is cleared before the signal when leaving falhou, so listeners never see an old text beside a
// new state.
void CameraVirtual::setEstado(Estado estado) {
    if (estado == estado_ && (estado != Estado::falhou))
        return;
    if (estado != Estado::falhou)
        falha_.clear();
    estado_ = estado;
    Q_EMIT estadoMudou();
}

// The text is set before the signal so that a listener can read it through mensagemDaFalha(). The
// same failure twice emits once; a different text while already in falhou emits again.
void CameraVirtual::falhar(std::string texto) {
    if (estado_ == Estado::falhou && falha_ == texto)
        return;
    falha_ = std::move(texto);
    estado_ = Estado::falhou;
    Q_EMIT estadoMudou();
}

std::string CameraVirtual::mensagemDaFalha() const {
    return estado_ == Estado::falhou ? falha_ : std::string();
}

// A missing camera does not interrupt instalando, because it is expected to be absent then. Any
// other state becomes ausente, which also clears an earlier failure text.
void CameraVirtual::conferir() {
    if (existe())
        setEstado(Estado::pronta);
    else if (estado_ != Estado::instalando)
        setEstado(Estado::ausente);
}

// The state changes before the provider is asked to quit, so the menu shows progress during the
// whole pause, 1500 ms by default. The timer has this as its context and is dropped if the object
// is destroyed first.
void CameraVirtual::instalar() {
    if (!gestor_->noLugarCerto()) {
        falhar(kForaDoLugar);
        return;
    }
    setEstado(Estado::instalando);
    gestor_->pedirParaSair();
    // The old provider needs a moment to let its socket go.
    QTimer::singleShot(prazos_.antesDeAtivar, this, [this] { ativar(); });
}

void CameraVirtual::ativar() {
    logger_.notice("pedindo a ativação da extensão de câmera");
    // The delegate may be called after this object is gone, so each callback holds a QPointer,
    // which turns null on destruction, and checks it before touching anything.
    const QPointer<CameraVirtual> eu(this);
    GestorDeExtensoes::Delegado d;
    d.precisaDeAprovacao = [eu] {
        if (!eu)
            return;
        eu->logger_.notice("o sistema está esperando a autorização da pessoa");
        eu->setEstado(Estado::esperandoAutorizacao);
    };
    d.terminou = [eu](GestorDeExtensoes::Resultado resultado, const std::string& descricao) {
        if (!eu)
            return;
        eu->logger_.notice("ativação concluída: " + descricao);
        // An activation that takes effect only after a restart is shown as a failure with its own
        // text; looking for the camera now would be pointless.
        if (resultado == GestorDeExtensoes::Resultado::depoisDeReiniciar) {
            eu->falhar(kDepoisDeReiniciar);
            return;
        }
        // The camera may take a moment to show up after activation, hence the pause. If it is
        // still not visible, this process has to be reopened to see it.
        QTimer::singleShot(eu->prazos_.antesDeConferir, eu.data(), [eu] {
            eu->conferir();
            if (eu->estado_ == Estado::pronta)
                return;
            eu->setEstado(Estado::precisaReabrir);
            // Reopening without asking needs both the flag set by encontrou() and a callback that
            // agrees at this moment. Otherwise the state stays at precisaReabrir for the user to
            // act on. The flag is cleared first, so one update reopens at most once.
            if (eu->reabrirAoConcluir_ && eu->podeReabrirSozinho_ && eu->podeReabrirSozinho_()) {
                eu->reabrirAoConcluir_ = false;
                eu->reabrir();
            }
        });
    };
    d.falhou = [eu](const GestorDeExtensoes::Erro& erro) {
        if (!eu)
            return;
        eu->logger_.error("ativação falhou: " + erro.descricao);
        eu->falhar(explicar(erro));
    };
    gestor_->ativar(std::move(d));
}

// Unlike instalar(), this returns silently when the location is wrong or no version is carried,
// since the user asked for nothing.
void CameraVirtual::atualizarSePreciso(std::function<bool()> podeReabrir) {
    if (!gestor_->noLugarCerto())
        return;
    const auto embutida = gestor_->versaoEmbutida();
    if (!embutida)
        return;
    const QPointer<CameraVirtual> eu(this);
    // The answer arrives through a callback, so the version and podeReabrir are captured by value
    // and outlive this call.
    gestor_->propriedades([eu, embutida = *embutida, podeReabrir = std::move(podeReabrir)](
                              std::vector<GestorDeExtensoes::Propriedades> lista) {
        if (eu)
            eu->encontrou(lista, embutida, podeReabrir);
    });
}

void CameraVirtual::encontrou(const std::vector<GestorDeExtensoes::Propriedades>& lista,
                              const std::string& embutida, std::function<bool()> podeReabrir) {
    std::vector<std::string> ativas;
    // A provider being uninstalled doesn't count as active, so it can't trigger an update.
    for (const auto& p : lista) {
        if (p.ativa && !p.desinstalando)
            ativas.push_back(p.versao);
    }
    // A provider that was never installed is not installed at launch.
    if (ativas.empty())
        return;
    // One active entry with the carried version is enough to stop, even if others differ.
    for (const auto& v : ativas) {
        if (v == embutida)
            return;
    }
    // With 1.2 active and 1.3 carried, the first launch stores 1.3 and installs. If 1.2 is still
    // active at the next launch, the stored 1.3 stops a second try; carrying 1.4 allows one more.
    // The key is written before installing so that a failed attempt counts too.
    if (defaults_ && defaults_->stringValue(kChaveVersaoAtualizada) == embutida) {
        logger_.notice("versão " + embutida + " já foi pedida antes; não insistir");
        return;
    }
    if (defaults_)
        defaults_->setString(kChaveVersaoAtualizada, embutida);
    std::string versoes;
    for (const auto& v : ativas)
        versoes += (versoes.empty() ? "" : ", ") + v;
    logger_.notice("extensão ativa " + versoes + " ≠ embutida " + embutida + "; trocando");
    reabrirAoConcluir_ = true;
    podeReabrirSozinho_ = std::move(podeReabrir);
    instalar();
}

// A missing callback and one that returns false are treated alike: the user is told to reopen by
// hand.
void CameraVirtual::reabrir() {
    logger_.notice("reabrindo para enxergar a câmera virtual");
    if (!reabrir_ || !reabrir_("câmera virtual"))
        falhar(kNaoReabriu);
}

// Codes are only compared within the manager's own domain, as the same number could mean something
// else in another. Foreign domains and unlisted codes fall back to the error's own description.
std::string CameraVirtual::explicar(const GestorDeExtensoes::Erro& erro) {
    if (erro.dominio == GestorDeExtensoes::kDominio) {
        switch (erro.codigo) {
            case GestorDeExtensoes::localNaoSuportado:
                return QT_TRANSLATE_NOOP(
                    "Quorveline",
                    "O Quorveline precisa estar instalado junto com a câmera virtual para instalá-la.");
            case GestorDeExtensoes::extensaoNaoEncontrada:
                return QT_TRANSLATE_NOOP(
                    "Quorveline",
                    "A extensão não foi encontrada junto do app. Este build provavelmente saiu sem ela.");
            case GestorDeExtensoes::validacaoFalhou:
                return QT_TRANSLATE_NOOP("Quorveline",
                                         "O sistema recusou a extensão por assinatura.");
            case GestorDeExtensoes::pedidoCancelado:
                return QT_TRANSLATE_NOOP("Quorveline", "O pedido foi cancelado.");
            case GestorDeExtensoes::autorizacaoNecessaria:
                return QT_TRANSLATE_NOOP("Quorveline",
                                         "Falta autorizar nas configurações do sistema.");
            default:
                break;
        }
    }
    return erro.descricao;
}

}  // namespace quorveline::app
