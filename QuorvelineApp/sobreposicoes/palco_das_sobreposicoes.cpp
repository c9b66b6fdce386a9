/*
 * Routes each stage of a drag to the overlay that should show it. Arriving cards go to the overlay
 * at the wall opposite the side they left by, while glows and notices for this desktop's own
 * borders go to the overlay of the border's screen. The overlay registry is built on first need,
 * and calls that only discard, dim or reposition leave it unbuilt. When no overlay can be found
 * for an arrival or a refusal, the call does nothing.
 */
#include "QuorvelineApp/sobreposicoes/palco_das_sobreposicoes.h"

#include <QScreen>

#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/views/display_text.h"

namespace quorveline::app {

PalcoDasSobreposicoes::PalcoDasSobreposicoes(AppModel& modelo, Ligacoes ligacoes)
    : modelo_(modelo), ligacoes_(std::move(ligacoes)) {}

PalcoDasSobreposicoes::~PalcoDasSobreposicoes() = default;

// Methods that go through here first may then use registro_ directly; the others must test it for
// null.
Sobreposicoes& PalcoDasSobreposicoes::sobreposicoes() {
    if (!registro_)
        registro_ = std::make_unique<Sobreposicoes>(ligacoes_.ambiente);
    return *registro_;
}

// Lighting, launching and landing each call this first, so whichever comes first supplies the card
// and later ones do not restart it.
void PalcoDasSobreposicoes::desenhar(const ModeloDoArrasto::Chegada& a, Sobreposicao& o) {
    if (!o.temDesenho(a.dragId))
        o.inicio(a.dragId, a.nome, a.miniatura, a.quantos, a.pilha);
}

// Combines the sender's exit point with the size of the receiving overlay, so the result holds for
// that overlay alone.
ChegadaDoArrasto::Entrada PalcoDasSobreposicoes::entrada(const ModeloDoArrasto::Chegada& a,
                                                         DragSide saida, double y,
                                                         const Sobreposicao& o) const {
    const TelaDoArrasto& g = o.geometria();
    return ChegadaDoArrasto::entrada(modelo_.arranjo(), a.deviceId, saida, y, a.tela, g.larguraPt,
                                     g.alturaPt, g.milimetros);
}

void PalcoDasSobreposicoes::descartar(const std::string& dragId) {
    if (registro_)
        registro_->descarta(dragId);
}

void PalcoDasSobreposicoes::acender(const ModeloDoArrasto::Chegada& a, DragSide saida, double y,
                                    double forca) {
    const DragSide parede = oposta(saida);
    Sobreposicao* o = sobreposicoes().naParede(parede);
    if (!o)
        return;
    desenhar(a, *o);
    registro_->apagaBrilho(o);
    o->acende(entrada(a, saida, y, *o), forca, modelo_.cores()[parede]);
}

// Null means no overlay took the card and nothing was launched; an empty string means it was
// launched but its screen is unknown.
std::optional<std::string> PalcoDasSobreposicoes::lancar(const ModeloDoArrasto::Chegada& a,
                                                         const DragLaunchPayload& l) {
    const DragSide parede = oposta(l.side);
    Sobreposicao* o = sobreposicoes().naParede(parede);
    if (!o)
        return std::nullopt;
    desenhar(a, *o);
    registro_->ficaSoNa(*o, a.dragId);
    o->lanca(a.dragId, entrada(a, l.side, l.y, *o), l.widthMm, l.speedMmPerS,
             modelo_.cores()[parede]);
    // The monitor's own name where it gives one, else its output's.
    const QScreen* tela = o->tela();
    if (!tela)
        return std::string();
    const QString nome = tela->model().trimmed().isEmpty() ? tela->name() : tela->model().trimmed();
    return nome.toStdString();
}

void PalcoDasSobreposicoes::apagarBrilho() {
    if (registro_)
        registro_->apagaBrilho(nullptr);
}

void PalcoDasSobreposicoes::pousar(const ModeloDoArrasto::Chegada& a) {
    // The card lands on the overlay already holding it; a landing that no overlay holds falls back
    // to the preferred one, where desenhar supplies the drawing.
    Sobreposicao* o = sobreposicoes().dona(a.dragId);
    if (!o)
        o = registro_->naPreferida();
    if (!o)
        return;
    desenhar(a, *o);
    o->pousa(a.dragId, a.gravados);
}

// The side is used as it is, not its opposite, because the refused card was leaving this desktop.
// The screen given by telaDaFaixa wins; without that callback, or when it returns null, the
// overlay at that wall is used.
void PalcoDasSobreposicoes::avisarRecusa(const UltimaSaida& saida, const std::string& frase) {
    Sobreposicao* o = nullptr;
    if (ligacoes_.telaDaFaixa) {
        if (QScreen* tela = ligacoes_.telaDaFaixa(saida.lado))
            o = &sobreposicoes().naTela(tela);
    }
    if (!o)
        o = sobreposicoes().naParede(saida.lado);
    if (!o)
        return;
    o->apagaBrilho();
    o->aviso(traduzir(frase.c_str()).toStdString(), saida.lado, saida.posPt);
}

// Finds the screen by the border's name and size together, then returns its overlay.
Sobreposicao& PalcoDasSobreposicoes::daFaixa(const SaidasDoArrasto::Borda& borda) {
    Sobreposicoes& registro = sobreposicoes();
    return registro.naTela(registro.telaChamada(borda.nomeDaTela, borda.larguraPt, borda.alturaPt));
}

void PalcoDasSobreposicoes::acender(const SaidasDoArrasto::Borda& borda, double posPt) {
    Sobreposicao& o = daFaixa(borda);
    o.acende(o.entrada(borda.lado, posPt), 1, borda.cor);
}

void PalcoDasSobreposicoes::clarao(const SaidasDoArrasto::Borda& borda, double posPt) {
    daFaixa(borda).clarao(borda.lado, posPt, borda.cor);
}

void PalcoDasSobreposicoes::aviso(const SaidasDoArrasto::Borda& borda, double posPt,
                                  const std::string& texto) {
    daFaixa(borda).aviso(traduzir(texto.c_str()).toStdString(), borda.lado, posPt);
}

void PalcoDasSobreposicoes::reposicionar() {
    if (registro_)
        registro_->reposicionar();
}

}  // namespace quorveline::app
