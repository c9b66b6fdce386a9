/*
 * Keeps the overlay as a list of layers plus one glow, and turns each drag event into model
 * values, tracks that animate towards them, and deadlines. A drag normally goes through `inicio`
 * (its drawing), `lanca` (the card flies in) and `pousa` (the card goes to a slot, at once or when
 * the fly-in ends). Its state is spread over `fotos_`, `fimDaEntrada_` and `desenhos_`, all keyed
 * by drag id and cleared as it lands or is discarded. Nothing delayed happens by itself: the owner
 * has to call `avancar`, with `proximoPrazo` telling when the next step is due.
 */
#include "QuorvelineApp/edge/cena_da_sobreposicao.h"

#include <algorithm>
#include <cmath>

namespace quorveline {
namespace {

// 1080 points with no reported size give 216 mm. The lower limit of 1 also keeps `escala` from
// dividing by zero.
double milimetrosDaTela(double pontos, double mm) {
    return std::clamp(mm > 0 ? mm : pontos / 5, 1.0, 2000.0);
}

// `std::clamp` and `std::max` hand a NaN first argument straight through, so outside numbers are
// replaced here before they are limited.
double finitoOu(double valor, double senao) {
    return std::isfinite(valor) ? valor : senao;
}

}  // namespace

TelaDoArrasto TelaDoArrasto::medir(double larguraPt, double alturaPt, double larguraMm,
                                   double alturaMm) {
    return {
        larguraPt, alturaPt,
        DragScreen{milimetrosDaTela(larguraPt, larguraMm), milimetrosDaTela(alturaPt, alturaMm)}};
}

// The last member, `sentido`, is the sign that leads into the screen along the axis crossing the
// edge: +1 from left and bottom, -1 from right and top, as y grows upwards. `lanca` multiplies by
// it to tell inside from outside.
ChegadaDoArrasto::Entrada TelaDoArrasto::entrada(DragSide lado, double p) const {
    switch (lado) {
        case DragSide::left:
            return {lado, 0, p, +1};
        case DragSide::right:
            return {lado, larguraPt, p, -1};
        case DragSide::top:
            return {lado, p, alturaPt, -1};
        case DragSide::bottom:
            return {lado, p, 0, +1};
    }
    return {};
}

CenaDaSobreposicao::CenaDaSobreposicao(const Geometria& geometria) : geometria_(geometria) {
    camadas_.reserve(16);
    medirBrilho();
}

// The glow's long side, 110 mm, runs along the edge. Has to be called again whenever `deitado` or
// the geometry changes, since the size is stored in points.
void CenaDaSobreposicao::medirBrilho() {
    const double k = escala();
    brilho_.largura = (brilho_.deitado ? 110 : 46) * k;
    brilho_.altura = (brilho_.deitado ? 46 : 110) * k;
}

double CenaDaSobreposicao::opacidadeDoBrilho(double agora) const {
    return brilho_.tOpacidade.em(agora, brilho_.opacidade);
}

void CenaDaSobreposicao::mostrar(double segundos, double agora) {
    // Only ever extends the time, so a short flash cannot cut off a card that needs the overlay
    // for longer.
    ocupadaAte_ = std::max(ocupadaAte_, agora + segundos);
    visivel_ = true;
}

// Called repeatedly while a drag touches an edge; each call moves the glow and pushes its deadline
// 5 s ahead, so it goes dark by itself when the calls stop. The 5.5 s of display leave room for
// the 0.25 s fade.
void CenaDaSobreposicao::acende(const ChegadaDoArrasto::Entrada& e, double intensidade,
                                CorDaBorda cor, double agora) {
    mostrar(5.5, agora);
    const bool deitado = horizontal(e.lado);
    if (deitado != brilho_.deitado) {
        brilho_.deitado = deitado;
        medirBrilho();
    }
    // A new colour on the side already lit is not applied: the glow keeps the
    // colour it came in with until it goes dark.
    if (!aceso() || !brilho_.corAcesa || brilho_.corAcesa->first != e.lado) {
        // This test has to run before the opacity below is set, because `aceso` reads that opacity
        // and must still describe the glow from the previous call.
        brilho_.corPintada = cor;
        brilho_.corAcesa = std::make_pair(e.lado, cor);
        ++brilho_.pintura;
    }
    brilho_.x = e.x;
    brilho_.y = e.y;
    // Following the pointer is immediate; a fade still running stops here.
    brilho_.tOpacidade.parar();
    brilho_.opacidade = 0.9 * std::clamp(finitoOu(intensidade, 0), 0.0, 1.0);
    apagarEm_ = agora + 5;
}

void CenaDaSobreposicao::apagaBrilho(double agora) {
    // Cleared even when the glow is already dark: `avancar` loops until no deadline is due, and
    // one left in place would be picked again forever.
    apagarEm_ = nunca;
    if (!aceso())
        return;
    // The fade starts from the opacity seen now, so it has to be built before the model value
    // drops to 0.
    brilho_.tOpacidade = Trilha::de(opacidadeDoBrilho(agora), 0, agora, 0.25);
    brilho_.opacidade = 0;
}

// The returned reference points into a vector and holds only until the next layer is inserted or
// erased; keep the id instead for later use.
CenaDaSobreposicao::Camada& CenaDaSobreposicao::inserir(Camada camada) {
    camada.id = proximoId_++;
    // Cards and flashes go above the earlier ones; labels stay on top of them all.
    camadas_.push_back(std::move(camada));
    return camadas_.back();
}

CenaDaSobreposicao::Camada* CenaDaSobreposicao::porId(std::uint64_t id) {
    const auto it = std::ranges::find(camadas_, id, &Camada::id);
    return it == camadas_.end() ? nullptr : &*it;
}

const CenaDaSobreposicao::Camada* CenaDaSobreposicao::foto(const std::string& dragId) const {
    const auto f = fotos_.find(dragId);
    if (f == fotos_.end())
        return nullptr;
    const auto it = std::ranges::find(camadas_, f->second, &Camada::id);
    return it == camadas_.end() ? nullptr : &*it;
}

// The flash grows from 0.35 to 1.25 of its size while it lights up and fades within 0.9 s. Its
// model opacity is 0, so nothing is left to see between the end of the tracks and the removal at 1
// s. It does not extend the display time; callers do that.
void CenaDaSobreposicao::luz(double x, double y, CorDaBorda cor, double agora) {
    Camada c;
    c.tipo = Tipo::luz;
    c.largura = c.altura = 260 * escala();
    c.x = x;
    c.y = y;
    c.opacidade = 0;
    c.cor = cor;
    const CurvaDeTempo curva = CurvaDeTempo::saidaSuave();
    c.tOpacidade = Trilha::chaves({0, 0.95, 0.5, 0}, {0, 0.15, 0.45, 1}, agora, 0.9, curva);
    c.tEscala = Trilha::de(0.35, 1.25, agora, 0.9, curva);
    c.removerEm = agora + 1;
    inserir(std::move(c));
}

void CenaDaSobreposicao::clarao(DragSide lado, double p, CorDaBorda cor, double agora) {
    // A glow lit on this edge passes its colour to the flash. It has to be read before
    // `apagaBrilho`, after which `aceso` is false.
    if (aceso() && brilho_.corAcesa && brilho_.corAcesa->first == lado)
        cor = brilho_.corAcesa->second;
    apagaBrilho(agora);
    mostrar(1, agora);
    const ChegadaDoArrasto::Entrada e = geometria_.tela.entrada(lado, p);
    luz(e.x, e.y, cor, agora);
}

// Shows one current label: a predecessor still held in `rotulo_` is dropped without a fade, while
// one already fading has been released by `avancar` and finishes on its own. The fade starts at
// 2.5 s and lasts 0.5 s, which fills the 3 s of display.
void CenaDaSobreposicao::aviso(const std::string& texto, double larguraDoTexto,
                               double alturaDoTexto, DragSide lado, double p, double agora) {
    mostrar(3, agora);
    if (rotulo_)
        std::erase_if(camadas_, [&](const Camada& c) { return c.id == *rotulo_; });
    const double w = std::ceil(larguraDoTexto) + 24;
    const double h = std::ceil(alturaDoTexto) + 12;
    const double largura = geometria_.tela.larguraPt;
    const double altura = geometria_.tela.alturaPt;
    double x = 0;
    double y = 0;
    if (!horizontal(lado)) {
        x = lado == DragSide::left ? 16 : largura - 16 - w;
        // The label is centred on the drag but kept 8 points from the screen's ends. With h = 26
        // and p = 10, p - h / 2 is -3 and y becomes 8. The outer `max` makes the lower margin win
        // if the label does not fit.
        y = std::max(8.0, std::min(p - h / 2, altura - h - 8));
    } else {
        x = std::max(8.0, std::min(p - w / 2, largura - w - 8));
        y = lado == DragSide::bottom ? geometria_.baseVisivel + 16
                                     : geometria_.topoVisivel - 16 - h;
    }
    Camada c;
    c.tipo = Tipo::rotulo;
    c.largura = w;
    c.altura = h;
    // Layers are placed by their centre, whereas x and y above are the label's lower-left corner.
    c.x = x + w / 2;
    c.y = y + h / 2;
    c.texto = texto;
    c.sumirEm = agora + 2.5;
    rotulo_ = inserir(std::move(c)).id;
}

void CenaDaSobreposicao::inicio(const std::string& dragId, const Desenho& desenho) {
    desenhos_[dragId] = desenho;
}

// Builds the card without inserting it. A drag with no known drawing gives an empty square;
// otherwise the height follows the picture, so 400 x 300 at w = 60 gives 45. The pile and its
// badge exist only from two items up.
CenaDaSobreposicao::Camada CenaDaSobreposicao::camadaDoArrasto(const std::string& dragId,
                                                               double w) {
    Camada c;
    c.tipo = Tipo::carta;
    c.dragId = dragId;
    c.largura = w;
    c.altura = w;
    if (const auto d = desenhos_.find(dragId); d != desenhos_.end()) {
        c.desenho = d->second;
        if (d->second.capa)
            c.altura = w * d->second.capa->second / std::max(d->second.capa->first, 1);
        if (d->second.total >= 2) {
            c.pilha = PilhaDoArrasto(d->second.total, c.largura, c.altura);
            if (c.pilha->selo) {
                c.seloX = c.pilha->selo->x;
                c.seloY = c.pilha->selo->y;
            }
        }
    }
    return c;
}

// Flies a card from just outside the edge to 50 mm inside it. The width is limited in millimetres
// and then scaled, so it has the same physical size on every screen. The 11 s of display cover the
// 10 s timeout and the fade after it.
void CenaDaSobreposicao::lanca(const std::string& dragId, const ChegadaDoArrasto::Entrada& e,
                               double larguraMm, double velocidadeMmPorS, CorDaBorda cor,
                               double agora) {
    if (aceso() && brilho_.corAcesa && brilho_.corAcesa->first == e.lado)
        cor = brilho_.corAcesa->second;
    apagaBrilho(agora);
    mostrar(11, agora);
    const double k = escala();
    const double w = std::clamp(finitoOu(larguraMm, 18), 18.0, 60.0) * k;
    Camada c = camadaDoArrasto(dragId, w);
    const bool deitado = horizontal(e.lado);
    const double metade = (deitado ? c.altura : w) / 2;
    // For a card 100 points wide at the left edge with k = 5, the centre goes from x = -50, fully
    // outside, to x = 250.
    const double dentro = 50 * k * e.sentido;
    const double fora = -metade * e.sentido;
    const double xFim = deitado ? e.x : e.x + dentro;
    const double yFim = deitado ? e.y + dentro : e.y;
    const double xInicio = deitado ? e.x : e.x + fora;
    const double yInicio = deitado ? e.y + fora : e.y;
    c.x = xFim;
    c.y = yFim;
    // The earlier card of the same drag has to go now: once `fotos_` names the new one, the old
    // card's timeout would no longer match and would leave its layer in place.
    if (const auto antiga = fotos_.find(dragId); antiga != fotos_.end())
        std::erase_if(camadas_, [&](const Camada& l) { return l.id == antiga->second; });
    const double v = std::max(finitoOu(velocidadeMmPorS, 80), 80.0);
    // Twice the distance in mm over the speed, within limits. With a half size of 10 mm, 200 mm/s
    // gives 2 * 60 / 200 = 0.6 s, while 80 mm/s gives 1.5 s and is cut to 0.85 s.
    const double duracao = std::clamp(2 * (metade / k + 50) / v, 0.32, 0.85);
    const double s = e.sentido;
    c.tx = Trilha::de(xInicio, xFim, agora, duracao, curvaDaEntrada);
    c.ty = Trilha::de(yInicio, yFim, agora, duracao, curvaDaEntrada);
    c.tRotacao = Trilha::chaves({-0.18 * s, 0.05 * s, 0}, {0, 0.7, 1}, agora, duracao);
    c.tEscala = Trilha::chaves({0.92, 1.06, 1}, {0, 0.75, 1}, agora, duracao);
    // A launched card that never lands goes away by itself.
    c.sumirEm = agora + 10;
    c.sumirSoSeForFoto = true;
    fotos_[dragId] = inserir(std::move(c)).id;
    fimDaEntrada_[dragId] = agora + duracao;
    luz(e.x, e.y, cor, agora);
}

// No files means nothing landed, so the card fades and the drag is forgotten. Otherwise the
// landing waits for the fly-in: launched at 0 for 0.6 s and landed at 0.2, it runs at 0.6 and the
// overlay stays until 4.6, just when the landed card has faded.
void CenaDaSobreposicao::pousa(const std::string& dragId, const std::vector<std::string>& arquivos,
                               double agora) {
    if (arquivos.empty()) {
        tirarFoto(dragId, agora);
        fimDaEntrada_.erase(dragId);
        desenhos_.erase(dragId);
        return;
    }
    double resta = 0;
    if (const auto fim = fimDaEntrada_.find(dragId); fim != fimDaEntrada_.end()) {
        resta = std::max(0.0, fim->second - agora);
        fimDaEntrada_.erase(fim);
    }
    mostrar(resta + 4, agora);
    if (resta > 0)
        pendentes_.push_back({dragId, arquivos, agora + resta});
    else
        voar(dragId, arquivos, agora);
}

void CenaDaSobreposicao::voar(const std::string& dragId, const std::vector<std::string>& arquivos,
                              double agora) {
    const int n = pousadas_++;
    const double xDestino = geometria_.tela.larguraPt - 70;
    // Slots go downwards 96 points apart and are reused after six. With the visible top at 1000
    // the centres are 940, 844 and so on to 460, and the seventh landing is at 940 again.
    const double yDestino = geometria_.topoVisivel - 60 - (n % 6) * 96;
    Camada* carta = nullptr;
    if (const auto f = fotos_.find(dragId); f != fotos_.end()) {
        carta = porId(f->second);
        fotos_.erase(f);
    }
    // Without a card, for example after its timeout, a new one is made at the slot with opacity 0,
    // so it fades in there instead of flying.
    if (!carta) {
        Camada nova = camadaDoArrasto(dragId, 64);
        nova.x = xDestino;
        nova.y = yDestino;
        nova.opacidade = 0;
        carta = &inserir(std::move(nova));
    }
    const double s = 64 / std::max(carta->largura, 1.0);
    // What is on screen now is read before any track is replaced, so the flight continues from
    // there without a jump.
    const Visual agoraSeVe = visual(*carta, agora);
    carta->tRotacao.parar();
    carta->rotacao = 0;
    carta->tx = Trilha::de(agoraSeVe.x, xDestino, agora, 0.55, curvaDoVoo);
    carta->ty = Trilha::de(agoraSeVe.y, yDestino, agora, 0.55, curvaDoVoo);
    carta->tEscala = Trilha::de(1, s, agora, 0.55, curvaDoVoo);
    carta->tOpacidade = Trilha::de(agoraSeVe.opacidade, 1, agora, 0.55, curvaDoVoo);
    carta->x = xDestino;
    carta->y = yDestino;
    carta->opacidade = 1;
    carta->escala = s;
    carta->removerEm = nunca;
    carta->sumirEm = agora + 3.5;
    // The card has left `fotos_`, so with this flag still set its deadline would be skipped and it
    // would never fade.
    carta->sumirSoSeForFoto = false;
    // Has to come before `desenhos_` loses the drag, as it looks up the item count there.
    seloAcompanha(*carta, dragId, s, agora);
    const double alturaNaTela = s * carta->altura;
    desenhos_.erase(dragId);
    if (aoPousar)
        aoPousar(arquivos, xDestino, yDestino - alturaNaTela / 2 - 8);
}

// The badge lives inside the card and shrinks with it, so it is enlarged in the card's own units
// to make up for the scale.
void CenaDaSobreposicao::seloAcompanha(Camada& carta, const std::string& dragId, double s,
                                       double agora) {
    const auto d = desenhos_.find(dragId);
    if (d == desenhos_.end() || d->second.total <= 1 || !carta.pilha || !carta.pilha->selo)
        return;
    const double diametro = carta.pilha->selo->diametro;
    double u = diametro;
    double x = carta.seloX;
    double y = carta.seloY;
    if (s > 0) {
        // The badge stays at least 22 points wide on screen.
        u = std::max(diametro, 22 / s);
        x = carta.largura - 0.2 * u;
        y = carta.altura - 0.2 * u;
    }
    const double escalaDoSelo = u / std::max(diametro, 1.0);
    carta.tSeloX = Trilha::de(carta.seloX, x, agora, 0.55, curvaDoVoo);
    carta.tSeloY = Trilha::de(carta.seloY, y, agora, 0.55, curvaDoVoo);
    carta.tSeloEscala = Trilha::de(1, escalaDoSelo, agora, 0.55, curvaDoVoo);
    carta.seloX = x;
    carta.seloY = y;
    carta.seloEscala = escalaDoSelo;
}

// Starts the fade from the opacity seen now and swaps the fade deadline for a removal one, 0.1 s
// after the fade ends.
void CenaDaSobreposicao::sumir(Camada& camada, double agora) {
    const double atual = camada.tOpacidade.em(agora, camada.opacidade);
    camada.tOpacidade = Trilha::de(atual, 0, agora, 0.5);
    camada.opacidade = 0;
    camada.sumirEm = nunca;
    camada.removerEm = agora + 0.6;
}

void CenaDaSobreposicao::tirarFoto(const std::string& dragId, double agora) {
    const auto f = fotos_.find(dragId);
    if (f == fotos_.end())
        return;
    if (Camada* carta = porId(f->second))
        sumir(*carta, agora);
    // The drag lets go of its card at once, although the layer stays in `camadas_` until its fade
    // is over.
    fotos_.erase(f);
}

void CenaDaSobreposicao::descarta(const std::string& dragId, double agora) {
    tirarFoto(dragId, agora);
    fimDaEntrada_.erase(dragId);
    desenhos_.erase(dragId);
}

void CenaDaSobreposicao::ficaSoNaOutra(const std::string& dragId, double agora) {
    apagaBrilho(agora);
    descarta(dragId, agora);
}

void CenaDaSobreposicao::medir(const Geometria& geometria) {
    geometria_ = geometria;
    medirBrilho();
}

// Layers, landings and their deadlines are kept and still run in `avancar`; a later `mostrar`
// makes the overlay visible again.
void CenaDaSobreposicao::esconder() {
    apagarEm_ = nunca;
    visivel_ = false;
}

// Picks the earliest deadline on each turn and runs it with its own time, not `agora`. A step may
// create another that is already due: a card launched at 0 and first ticked at 20 starts fading at
// 10 and is removed at 10.6 in the same call. Each branch has to clear or erase its deadline, or
// the loop would not end. On equal times the strict comparisons favour glow, then landing, then
// layers.
void CenaDaSobreposicao::avancar(double agora) {
    // Deadlines run in their own order, each at its own time, so what a frame
    // shows does not depend on how late the tick came.
    for (;;) {
        double prazo = nunca;
        int qual = -1;  // 0 glow, 1 landing, 2 fade, 3 removal
        std::size_t indice = 0;
        if (apagarEm_ < prazo) {
            prazo = apagarEm_;
            qual = 0;
        }
        for (std::size_t i = 0; i < pendentes_.size(); ++i) {
            if (pendentes_[i].em < prazo) {
                prazo = pendentes_[i].em;
                qual = 1;
                indice = i;
            }
        }
        for (std::size_t i = 0; i < camadas_.size(); ++i) {
            if (camadas_[i].sumirEm < prazo) {
                prazo = camadas_[i].sumirEm;
                qual = 2;
                indice = i;
            }
            if (camadas_[i].removerEm < prazo) {
                prazo = camadas_[i].removerEm;
                qual = 3;
                indice = i;
            }
        }
        if (qual < 0 || prazo > agora)
            break;
        if (qual == 0) {
            apagaBrilho(prazo);
        } else if (qual == 1) {
            // Taken out of the list before `voar` runs, because that calls `aoPousar`, whose code
            // may add another landing.
            PousoPendente pouso = std::move(pendentes_[indice]);
            pendentes_.erase(pendentes_.begin() + static_cast<std::ptrdiff_t>(indice));
            voar(pouso.dragId, pouso.arquivos, prazo);
        } else if (qual == 2) {
            Camada& c = camadas_[indice];
            c.sumirEm = nunca;
            if (c.sumirSoSeForFoto) {
                const auto f = fotos_.find(c.dragId);
                if (f == fotos_.end() || f->second != c.id)
                    continue;
                // Only the card is released. The drawing stays in `desenhos_`, so a landing that
                // arrives later can still build a card from it.
                fotos_.erase(f);
            }
            if (rotulo_ == c.id)
                rotulo_.reset();
            sumir(c, prazo);
        } else {
            if (rotulo_ == camadas_[indice].id)
                rotulo_.reset();
            camadas_.erase(camadas_.begin() + static_cast<std::ptrdiff_t>(indice));
        }
    }
    if (visivel_ && agora >= ocupadaAte_)
        visivel_ = false;
}

// False while hidden, even with tracks running. Waiting deadlines do not count either;
// `proximoPrazo` covers those.
bool CenaDaSobreposicao::animando(double agora) const {
    if (!visivel_)
        return false;
    if (brilho_.tOpacidade.ativa(agora))
        return true;
    return std::ranges::any_of(camadas_, [agora](const Camada& c) {
        return c.tx.ativa(agora) || c.ty.ativa(agora) || c.tOpacidade.ativa(agora) ||
               c.tEscala.ativa(agora) || c.tRotacao.ativa(agora) || c.tSeloX.ativa(agora) ||
               c.tSeloEscala.ativa(agora);
    });
}

double CenaDaSobreposicao::proximoPrazo() const {
    double prazo = apagarEm_;
    // Counted only while visible, since afterwards this time lies in the past and would stay the
    // earliest one for good. The result is `nunca` when nothing is pending.
    if (visivel_)
        prazo = std::min(prazo, ocupadaAte_);
    for (const PousoPendente& p : pendentes_)
        prazo = std::min(prazo, p.em);
    for (const Camada& c : camadas_)
        prazo = std::min({prazo, c.sumirEm, c.removerEm});
    return prazo;
}

// Does not run deadlines, so `avancar` has to be called for the same instant first or a due step
// is missing from the picture.
CenaDaSobreposicao::Visual CenaDaSobreposicao::visual(const Camada& c, double agora) const {
    Visual v;
    v.x = c.tx.em(agora, c.x);
    v.y = c.ty.em(agora, c.y);
    v.opacidade = c.tOpacidade.em(agora, c.opacidade);
    v.escala = c.tEscala.em(agora, c.escala);
    v.rotacao = c.tRotacao.em(agora, c.rotacao);
    v.seloX = c.tSeloX.em(agora, c.seloX);
    v.seloY = c.tSeloY.em(agora, c.seloY);
    v.seloEscala = c.tSeloEscala.em(agora, c.seloEscala);
    return v;
}

}  // namespace quorveline
