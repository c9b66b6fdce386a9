/*
 * Keeps one strip for each side of the screen set that has had a wall, and decides which are
 * shown. Each refresh reads the screens and destinations afresh, creates missing strips, then
 * places and shows or hides them all. Strips on the left and right stay up while their side has a
 * destination and a stretch of wall; those on the top and bottom also need a drag in progress,
 * which the watcher reports by causing another refresh. The events of the strips go straight to
 * the surroundings.
 */
#include "QuorvelineApp/faixas/bordas_da_mesa.h"

#include <algorithm>
#include <set>

#include <QGuiApplication>
#include <QScreen>

#include "QuorvelineApp/edge/faixa_da_borda.h"
#include "QuorvelineApp/edge/saida_do_arrasto.h"
#include "QuorvelineCore/common/json.h"

namespace quorveline::app {
namespace {

std::string nomeDoLadoNaMesa(DragSide lado) {
    return std::string(json::enumToString(lado));
}

// The bottom edge the walls were flipped about (quadrosParaCima).
double fundoDasParedes(const std::vector<TelaDaMesa>& telas) {
    if (telas.empty())
        return 0;
    // Must pick the same base screen as quadrosParaCima; with another edge the stretches would
    // come out displaced when turned back to y-down.
    const auto primaria = std::ranges::find_if(telas, &TelaDaMesa::primaria);
    const Quadro& q = (primaria == telas.end() ? telas.front() : *primaria).quadro;
    return q.y + q.altura;
}

}  // namespace

BordasDaMesa::Livre BordasDaMesa::livreDoQt() {
    // A frame is matched to a Qt screen by its exact geometry; one that matches none is returned
    // whole, as if nothing were reserved on it.
    return [](const Quadro& quadro) {
        for (QScreen* s : QGuiApplication::screens()) {
            const QRect g = s->geometry();
            if (g.x() == quadro.x && g.y() == quadro.y && g.width() == quadro.largura &&
                g.height() == quadro.altura) {
                const QRect a = s->availableGeometry();
                return Quadro{double(a.x()), double(a.y()), double(a.width()), double(a.height())};
            }
        }
        return quadro;
    };
}

BordasDaMesa::BordasDaMesa(Arredores& arredores, Telas telas,
                           std::unique_ptr<VigiaDoArrasto::Fonte> fonte, Livre livre)
    : arredores_(arredores),
      telas_(std::move(telas)),
      livre_(std::move(livre)),
      vigia_(std::make_unique<VigiaDoArrasto>(std::move(fonte))) {
    // The flag itself is ignored, as the refresh asks the watcher for its state. Passing false
    // keeps each drag from writing a diagnostic line.
    vigia_->aoMudar = [this](bool) { atualizarBordas(false); };
    vigia_->soltouForaDasFaixas = [this](double x, double y) { return soltouForaDasFaixas(x, y); };
}

BordasDaMesa::BordasDaMesa(std::unique_ptr<Arredores> arredores, Telas telas,
                           std::unique_ptr<VigiaDoArrasto::Fonte> fonte, Livre livre)
    : BordasDaMesa(*arredores, std::move(telas), std::move(fonte), std::move(livre)) {
    // The reference taken by the delegated constructor stays good, because moving the pointer
    // changes the owner and not the object's address.
    proprios_ = std::move(arredores);
}

BordasDaMesa::~BordasDaMesa() {
    // Detached first, so that a change reported while switching off cannot start a refresh during
    // destruction.
    vigia_->aoMudar = nullptr;
    vigia_->desligar();
}

std::unique_ptr<Borda> BordasDaMesa::novaBorda(DragSide lado, const Borda::Tela& tela,
                                               Trecho trecho) {
    auto borda = std::make_unique<Borda>(lado, tela, trecho);
    borda->cor = arredores_.cor(lado);
    // The callbacks hold the surroundings and not this object, so the surroundings must live as
    // long as a strip can still receive events.
    Arredores& a = arredores_;
    borda->aoEntrar = [&a](Borda& b, const Borda::Arquivos& arquivos, int n, double pos) {
        a.encostou(b, arquivos, n, pos);
    };
    borda->aoPassarDoLimite = [&a](Borda& b, int n, double pos) { a.itensDemais(b, n, pos); };
    borda->aoMover = [&a](Borda& b, double pos) { a.andou(b, pos); };
    borda->aoSair = [&a](Borda& b) { a.saiu(b); };
    borda->podeSoltar = [&a](Borda& b) { return a.podeSoltar(b); };
    borda->aoSoltar = [&a](Borda& b, const Borda::Arquivos& arquivos, double pos) {
        a.soltou(b, arquivos, pos);
    };
    borda->registrar = [&a](const std::string& linha) { a.registrar(linha); };
    return borda;
}

void BordasDaMesa::atualizarBordas(bool registrar) {
    const std::vector<TelaDaMesa> telas = telas_();
    const ParedesMedidas medidas = medirParedes(telas);
    const auto destinos = arredores_.destinos();
    std::set<DragSide> comDestino;
    for (const auto& [lado, id] : destinos)
        comDestino.insert(lado);

    // Only the top and bottom strips depend on the watcher, so it runs just while one of those
    // sides has a destination. This precedes the loop over the strips, which reads noAr().
    if (comDestino.contains(DragSide::top) || comDestino.contains(DragSide::bottom))
        vigia_->ligar();
    else if (vigia_->ligado())
        vigia_->desligar();

    if (destinos.empty() || medidas.paredes.empty()) {
        // Taken before the strips are hidden, so the line is written when they go away and not on
        // each later refresh without destinations.
        const bool algumaVisivel =
            std::ranges::any_of(bordas_, [](const auto& b) { return b->isVisible(); });
        if (registrar && algumaVisivel)
            arredores_.registrar(
                std::string("arrasto: faixas fora, ") +
                (destinos.empty() ? "nenhuma borda leva a um aparelho" : "sem tela"));
        for (const auto& b : bordas_)
            b->hide();
        return;
    }

    const double fundo = fundoDasParedes(telas);
    // Finds the screen and the stretch for a wall, back in desktop coordinates. p.tela indexes the
    // same list the walls were measured from, and at() throws if the side has no size in
    // millimetres.
    const auto lugar = [&](const ParedeDeFora& p) {
        const TelaDaMesa& t = telas[static_cast<std::size_t>(p.tela)];
        Borda::Tela tela{t.quadro, livre_(t.quadro), medidas.emMm.at(p.lado), t.nome};
        Trecho trecho;
        // A wall without a stretch gets the full side of its screen. That is enough to construct
        // the strip, which stays hidden until there is a stretch.
        if (p.faixa)
            trecho = FaixaDaBorda::paraBaixo(p.lado, *p.faixa, fundo);
        else if (horizontal(p.lado))
            trecho = {t.quadro.minX(), t.quadro.maxX()};
        else
            trecho = {t.quadro.minY(), t.quadro.maxY()};
        return std::pair{tela, trecho};
    };
    const auto paredeDo = [&](DragSide lado) -> const ParedeDeFora* {
        const auto it = std::ranges::find_if(medidas.paredes,
                                             [&](const ParedeDeFora& p) { return p.lado == lado; });
        return it == medidas.paredes.end() ? nullptr : &*it;
    };

    // Strips are made for every wall, with or without a destination, and later refreshes reuse
    // them, so a side never gets two.
    for (const ParedeDeFora& p : medidas.paredes) {
        if (std::ranges::any_of(bordas_, [&](const auto& b) { return b->lado() == p.lado; }))
            continue;
        const auto [tela, trecho] = lugar(p);
        bordas_.push_back(novaBorda(p.lado, tela, trecho));
        observarTelas();
    }

    for (const auto& b : bordas_) {
        const ParedeDeFora* p = paredeDo(b->lado());
        // For example, a top strip with a destination stays hidden until a drag is in the air,
        // while a left one shows at once.
        const bool mostrar = comDestino.contains(b->lado()) &&
                             (!horizontal(b->lado()) || vigia_->noAr()) && p && p->faixa;
        if (!mostrar) {
            b->hide();
            continue;
        }
        const auto [tela, trecho] = lugar(*p);
        b->cor = arredores_.cor(b->lado());
        // Done for visible strips too, so that a changed screen or stretch moves them.
        b->posicionar(tela, trecho);
        // A strip already up is not restacked on every refresh (the watcher
        // refreshes at the start and end of each drag).
        if (!b->isVisible()) {
            b->show();
            b->raise();
        }
    }

    if (registrar) {
        std::string linha = "arrasto: bordas com destino ";
        for (std::size_t i = 0; i < destinos.size(); ++i)
            linha +=
                (i ? ", " : "") + nomeDoLadoNaMesa(destinos[i].first) + " → " + destinos[i].second;
        arredores_.registrar(linha + " (em cima e embaixo só durante um arrasto); " +
                             std::to_string(arredores_.quantosAlvos()) + " aparelho(s); " +
                             medidas.resumo);
    }
}

void BordasDaMesa::pararArrasto() {
    for (const auto& b : bordas_)
        b->hide();
    vigia_->desligar();
}

void BordasDaMesa::observarTelas() {
    observandoTelas_ = true;
}

void BordasDaMesa::telasMudaram() {
    // Until a strip or the overlays exist, nothing depends on the screens and the change is
    // ignored.
    if (!observandoTelas_)
        return;
    if (sobreposicoes_)
        sobreposicoes_->reposicionar();
    atualizarBordas(true);
}

bool BordasDaMesa::soltouForaDasFaixas(double x, double y) const {
    std::vector<Quadro> faixas;
    for (const auto& b : bordas_) {
        // Hidden strips and those on the left and right are left out of the test.
        if (horizontal(b->lado()) && b->isVisible())
            faixas.push_back(b->quadro());
    }
    return SaidaDoArrasto::soltouForaDasFaixas(x, y, faixas);
}

SobreposicoesDasBordas& BordasDaMesa::sobreposicoes() {
    if (!sobreposicoes_) {
        // Built on first use and kept. Without a factory, or if it returns null, the base class
        // stands in, so callers always get a valid reference.
        sobreposicoes_ = fabrica_ ? fabrica_() : nullptr;
        if (!sobreposicoes_)
            sobreposicoes_ = std::make_unique<SobreposicoesDasBordas>();
        observarTelas();
    }
    return *sobreposicoes_;
}

void BordasDaMesa::definirFabricaDeSobreposicoes(FabricaDeSobreposicoes fabrica) {
    // Takes effect only if set before the first call of sobreposicoes(), since overlays already
    // built are not replaced.
    fabrica_ = std::move(fabrica);
}

}  // namespace quorveline::app
