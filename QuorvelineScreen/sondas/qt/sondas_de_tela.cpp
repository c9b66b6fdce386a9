/*
 * Holds the helpers the probes share: finding and releasing the probe's display, keeping the
 * screen awake, reading Qt's screens and restoring the pointer. Values from Qt's screens are
 * gathered inside naPrincipal and handed back as plain copies, so no QScreen pointer leaves Qt's
 * thread.
 */
#include <cstdio>
#include <mutex>

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>

#include "QuorvelineScreen/display/display_virtual.h"
#include "QuorvelineScreen/display/telas_randr.h"
#include "QuorvelineScreen/monitor/assercao_de_energia.h"
#include "QuorvelineScreen/sondas/qt/principal.h"
#include "QuorvelineScreen/sondas/qt/sondas.h"
#include "QuorvelineScreen/sondas/qt/x11_da_sonda.h"
#include "QuorvelineScreen/sondas/regras_das_sondas.h"
#include "QuorvelineScreen/util/numeros.h"

namespace quorveline::SondasDeTela {

bool displayDaSondaPresente() {
    return displayOnline(serialDaSonda()).has_value();
}

// Both parameters are taken by value, so they live in the coroutine's frame across the wait. An
// empty answer from liberar prints neither removal line, and the failure line follows in every
// case.
asio::awaitable<std::int32_t> falhar(std::string mensagem,
                                     std::shared_ptr<DisplayVirtual> display) {
    if (display) {
        const auto remocao = co_await display->liberar();
        if (remocao && remocao->removido)
            emitir("sonda removido ms=" + std::to_string(remocao->ms));
        else if (remocao)
            emitir("sonda AVISO display ainda presente apos 2000 ms");
    }
    emitir("sonda FALHOU: " + mensagem);
    co_return statusFalhou;
}

std::function<void()> manterTelaAcordada() {
    // Shared by every copy of the closure: the first call releases.
    struct Assercao {
        std::mutex trava;
        std::unique_ptr<AssercaoDeEnergia> valor;
    };
    // std::function needs a copyable closure and a unique_ptr is not copyable, hence the shared
    // holder. If the closure is never called, destroying its last copy releases the assertion.
    auto assercao = std::make_shared<Assercao>();
    assercao->valor = AssercaoDeEnergia::manterTelaAcordada();
    return [assercao] {
        std::lock_guard lock(assercao->trava);
        assercao->valor.reset();
    };
}

void consultarTelasComoOApp() {
    const auto texto = naPrincipal([] {
        const auto telas = QGuiApplication::screens();
        std::string escalas;
        for (const auto* tela : telas) {
            if (!escalas.empty())
                escalas += ",";
            escalas += fCompacto(tela->devicePixelRatio());
        }
        return "sonda nsscreen-antes telas=" + std::to_string(telas.size()) + " escalas=" + escalas;
    });
    emitir(texto);
}

// Translates the RandR id into an output name first, because Qt's screens are matched by name. An
// unknown output ends here without asking Qt.
std::optional<double> escalaDaTelaQt(std::uint32_t id) {
    const auto nome = QString::fromStdString(nomeDaSaida(id));
    if (nome.isEmpty())
        return std::nullopt;
    return naPrincipal([&nome]() -> std::optional<double> {
        for (const auto* tela : QGuiApplication::screens())
            if (tela->name() == nome)
                return tela->devicePixelRatio();
        return std::nullopt;
    });
}

// Defined here because the header only declares it; the destructor must stay where this type is
// complete.
struct CursorGuardado::Posicao {
    std::optional<Ponto> ponto;
};

CursorGuardado::CursorGuardado() : posicao_(std::make_unique<Posicao>(Posicao{lerCursor()})) {}

// When the position could not be read at the start, the pointer is left where it is.
CursorGuardado::~CursorGuardado() {
    if (posicao_->ponto)
        moverCursor(*posicao_->ponto);
}

}  // namespace quorveline::SondasDeTela
