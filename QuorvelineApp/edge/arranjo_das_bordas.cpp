/*
 * Keeps which device sits at which screen edge and how far off the middle. A phone has only a
 * fraction in posicoes; a computer also has a millimetre offset, from which its fraction is
 * rebuilt when a wall or the remote screen changes. Computers carry a revision too: local
 * decisions raise it and yield mirror messages, and aplicarEspelho compares it to settle whose
 * arrangement stands. After a local move, espelhosDaDecisao needs the state taken before that
 * move, since it finds what to send by comparing. Stored JSON goes back in through the
 * constructor, which restores the rules between entries.
 */
#include "QuorvelineApp/edge/arranjo_das_bordas.h"

#include <algorithm>
#include <cmath>

#include "QuorvelineCore/common/defaults.h"
#include "QuorvelineCore/common/json.h"

namespace quorveline {

namespace {

using Alvos = std::vector<ArranjoDasBordas::Alvo>;

// Holds at revMaxima instead of overflowing, so a revision never drops below one already sent.
std::int32_t revSeguinte(std::int32_t rev) {
    return rev >= ArranjoDasBordas::revMaxima ? ArranjoDasBordas::revMaxima : rev + 1;
}

bool emCimaOuEmbaixo(DragSide lado) {
    return lado == DragSide::top || lado == DragSide::bottom;
}

const ArranjoDasBordas::Alvo* alvoDe(const Alvos& alvos, const std::string& id) {
    const auto it = std::ranges::find(alvos, id, &ArranjoDasBordas::Alvo::id);
    return it == alvos.end() ? nullptr : &*it;
}

// A phone's place along its edge: a fraction off the middle in hundredths,
// none when it is not finite or closer than 0.06 to the middle.
std::optional<double> posicaoDoAparelho(double posicao) {
    // Rounding comes before the test against 6, so 0.057 becomes 6 hundredths and is kept, while
    // 0.9 is first held to 0.5.
    if (!std::isfinite(posicao))
        return std::nullopt;
    const double h = std::round(std::clamp(posicao, -0.5, 0.5) * 100);
    if (std::fabs(h) < 6)
        return std::nullopt;
    return h / 100;
}

// How far a computer may sit off the middle, as a fraction of our wall: at
// least 20 mm of both walls keep facing each other.
double limite(double ladoMm, std::optional<double> ladoDoParMm) {
    // With the other wall unknown, the whole length of ours is allowed. For walls of 600 and 340
    // mm, (600 + 340 - 40) * 50 / 600 = 75, so the limit is 0.75: at 450 mm off the middle, 20 mm
    // still overlap. The tiny addend keeps floor from losing a hundredth to floating-point error,
    // and walls too short to overlap that much give 0.
    if (!ladoDoParMm)
        return 1;
    return std::max(std::floor((ladoMm + *ladoDoParMm - 40) * 50 / ladoMm + 0.000000001), 0.0) /
           100;
}

}  // namespace

// Used for fractions and millimetres alike. A small negative such as -0.004 would round to -0,
// which is replaced by plain 0.
double emCentesimos(double valor) {
    const double r = std::round(valor * 100) / 100;
    return r == 0 ? 0.0 : r;
}

double comprimentoAoLongo(DragSide lado, const DragScreen& tela) {
    return horizontal(lado) ? tela.widthMm : tela.heightMm;
}

ArranjoDasBordas::ArranjoDasBordas(std::map<DragSide, std::string> lugaresDados,
                                   std::map<std::string, double> posicoesDadas,
                                   std::set<std::string> escolhidosDados,
                                   std::map<std::string, Computador> computadoresDados,
                                   const Paredes& paredes) {
    // An id may hold one edge only. If the input repeats it, the edge that comes first in
    // dragSideTodas keeps it, and empty ids are dropped.
    std::set<std::string> postos;
    for (const DragSide lado : dragSideTodas) {
        const auto it = lugaresDados.find(lado);
        if (it == lugaresDados.end() || it->second.empty() || postos.contains(it->second))
            continue;
        postos.insert(it->second);
        lugares[lado] = it->second;
    }
    for (auto& [id, computador] : computadoresDados) {
        if (!id.empty())
            computadores[id] = computador;
    }
    // Only phones that got an edge keep a given fraction. A computer's is skipped here because the
    // last loop derives it from its offset.
    for (const auto& [id, valor] : posicoesDadas) {
        if (!postos.contains(id) || computadores.contains(id))
            continue;
        if (const auto p = posicaoDoAparelho(valor))
            posicoes[id] = *p;
    }
    for (const auto& id : escolhidosDados) {
        if (!id.empty())
            escolhidos.insert(id);
    }
    // A computer at an edge always counts as chosen, even if the input's set lacks it.
    for (const auto& [id, computador] : computadores) {
        if (!postos.contains(id))
            continue;
        escolhidos.insert(id);
        refazerPosicao(id, paredes);
    }
}

std::optional<DragSide> ArranjoDasBordas::ladoDe(const std::string& id) const {
    for (const DragSide lado : dragSideTodas) {
        const auto it = lugares.find(lado);
        if (it != lugares.end() && it->second == id)
            return lado;
    }
    return std::nullopt;
}

// An edge is held by its occupant if that device was chosen or is among the current targets. An
// occupant that is neither can be passed over by destino and replaced by chegou.
bool ArranjoDasBordas::segura(const std::string& id, const Alvos& alvos) const {
    return escolhidos.contains(id) || alvoDe(alvos, id) != nullptr;
}

// A remembered computer is recognised even while it is missing from alvos.
bool ArranjoDasBordas::ehComputador(const std::string& id, const Alvos& alvos) const {
    if (computadores.contains(id))
        return true;
    const Alvo* alvo = alvoDe(alvos, id);
    return alvo && alvo->computador;
}

namespace {

// A phone that may take an unclaimed side edge: one parked where it cannot
// be reached (top or bottom without "drag.edges"), or one nobody placed.
bool candidato(const ArranjoDasBordas& a, const ArranjoDasBordas::Alvo& telefone) {
    const auto lado = a.ladoDe(telefone.id);
    if (!telefone.bordas4 && lado && emCimaOuEmbaixo(*lado))
        return true;
    return !lado && !a.escolhidos.contains(telefone.id);
}

}  // namespace

// Answers in order: the holder of the edge, then a phone that still needs an edge, then a lone
// phone. Top and bottom stop after the first step, so they reach only a device placed there.
std::optional<std::string> ArranjoDasBordas::destino(
    DragSide lado, const Alvos& alvos, const std::optional<std::string>& ultimo) const {
    if (const auto it = lugares.find(lado); it != lugares.end() && segura(it->second, alvos)) {
        const Alvo* alvo = alvoDe(alvos, it->second);
        // A held edge whose device is absent answers nothing rather than passing the drag to
        // another phone.
        if (!alvo || (emCimaOuEmbaixo(lado) && !alvo->bordas4))
            return std::nullopt;
        return alvo->id;
    }
    if (emCimaOuEmbaixo(lado))
        return std::nullopt;
    std::vector<const Alvo*> telefones;
    std::vector<std::string> candidatos;
    for (const Alvo& alvo : alvos) {
        if (alvo.computador)
            continue;
        telefones.push_back(&alvo);
        if (candidato(*this, alvo))
            candidatos.push_back(alvo.id);
    }
    if (!candidatos.empty()) {
        // Among several candidates the last one used wins; otherwise the order of alvos decides.
        if (candidatos.size() >= 2 && ultimo &&
            std::ranges::find(candidatos, *ultimo) != candidatos.end())
            return *ultimo;
        return candidatos.front();
    }
    if (telefones.size() != 1)
        return std::nullopt;
    const Alvo& unico = *telefones.front();
    const auto seu = ladoDe(unico.id);
    if (!unico.bordas4 && seu && emCimaOuEmbaixo(*seu))
        return unico.id;
    // A lone phone placed without being chosen, as chegou does, also answers the side edge that
    // nobody holds.
    if (!escolhidos.contains(unico.id))
        return unico.id;
    return std::nullopt;
}

int ArranjoDasBordas::semBordaContagem(const Alvos& alvos) const {
    int total = 0;
    int telefones = 0;
    int candidatos = 0;
    for (const Alvo& alvo : alvos) {
        if (alvo.computador) {
            if (!ladoDe(alvo.id) && !escolhidos.contains(alvo.id))
                ++total;
        } else {
            ++telefones;
            if (candidato(*this, alvo))
                ++candidatos;
        }
    }
    // A single phone is not counted, since destino gives it a free side edge without a decision.
    // Two candidate phones and one unplaced computer give 3; one such phone and the same computer
    // give 1.
    return telefones > 1 ? total + candidatos : total;
}

// True only when an entry was added, so a known computer keeps its revision, offset and screen.
bool ArranjoDasBordas::lembrar(const std::string& computador) {
    if (computador.empty() || computadores.contains(computador))
        return false;
    computadores[computador] = Computador{};
    return true;
}

// Learns a phone's place from the side it reports: its left means our right. It never overrides a
// computer, a chosen phone or a held edge, and it leaves escolhidos alone, so the guess can still
// be replaced.
void ArranjoDasBordas::chegou(const std::string& de, DragSide side, const Alvos& alvos) {
    if (ehComputador(de, alvos) || escolhidos.contains(de))
        return;
    const DragSide nosso = oposta(side);
    if (const auto it = lugares.find(nosso); it != lugares.end()) {
        if (it->second == de || segura(it->second, alvos))
            return;
    }
    mover(de, nosso);
}

// The previous occupant loses its edge and is not swapped into the one that id leaves. The moved
// device starts at the middle, even when lado is already its edge. Choice and revisions do not
// change here.
void ArranjoDasBordas::mover(const std::string& id, DragSide lado) {
    if (const auto it = lugares.find(lado); it != lugares.end() && it->second != id)
        posicoes.erase(it->second);
    if (const auto antigo = ladoDe(id))
        lugares.erase(*antigo);
    lugares[lado] = id;
    posicoes.erase(id);
}

// Ids to drop are gathered from places and choices. A computer that is merely remembered, with
// neither, stays in the copy along with its revision.
ArranjoDasBordas ArranjoDasBordas::so(const std::set<std::string>& com) const {
    ArranjoDasBordas copia = *this;
    std::set<std::string> fora;
    for (const auto& [lado, id] : lugares) {
        if (!com.contains(id))
            fora.insert(id);
    }
    for (const auto& id : escolhidos) {
        if (!com.contains(id))
            fora.insert(id);
    }
    for (const auto& id : fora) {
        if (const auto lado = copia.ladoDe(id))
            copia.lugares.erase(*lado);
        copia.posicoes.erase(id);
        copia.escolhidos.erase(id);
        copia.computadores.erase(id);
    }
    return copia;
}

// Revisions are left out on purpose of the rule that they only grow: desfazer restores places and
// offsets but sends them under new revisions.
ArranjoDasBordas::Retrato ArranjoDasBordas::retrato() const {
    Retrato r{lugares, posicoes, escolhidos, {}};
    for (const auto& [id, computador] : computadores)
        r.offsetsMm[id] = computador.offsetMm;
    return r;
}

// Restores the snapshot, then compares with the state before it to find which computers must hear
// of it. A computer left without an edge gets offset 0; one at an edge but unknown to the snapshot
// keeps its current offset.
std::vector<ArranjoDasBordas::Espelho> ArranjoDasBordas::desfazer(
    const Retrato& para, const std::set<DragSide>& bordasPintadas, const Paredes& paredes) {
    const auto antes = estadoDosComputadores();
    lugares = para.lugares;
    posicoes = para.posicoes;
    escolhidos = para.escolhidos;
    for (auto& [id, computador] : computadores) {
        if (!ladoDe(id))
            computador.offsetMm = 0;
        else if (const auto it = para.offsetsMm.find(id); it != para.offsetsMm.end())
            computador.offsetMm = it->second;
        refazerPosicao(id, paredes);
    }
    std::vector<Espelho> espelhos;
    for (auto& [id, computador] : computadores) {
        const auto lado = ladoDe(id);
        const auto it = antes.find(id);
        // The offset is compared in millimetres, so a fraction that differs only because a wall
        // changed sends nothing. A repainted edge forces a message even if nothing moved.
        const bool igual = it != antes.end() && it->second.offsetMm == computador.offsetMm &&
                           it->second.borda == lado && !(lado && bordasPintadas.contains(*lado));
        if (igual)
            continue;
        // The revision goes up, not back, because the other computer ignores anything older than
        // what it holds.
        computador.rev = revSeguinte(computador.rev);
        if (auto m = mensagem(id, paredes))
            espelhos.push_back(std::move(*m));
    }
    // The snapshot may predate a computer's first decision. Marking it chosen again keeps
    // semBordaContagem from counting it as still waiting for an edge.
    for (const auto& [id, computador] : computadores) {
        if (computador.rev >= 1)
            escolhidos.insert(id);
    }
    return espelhos;
}

// ---- computers along a wall ----------------------------------------------------

double ArranjoDasBordas::normalizarComputador(double posicao, double ladoMm,
                                              std::optional<double> ladoDoParMm, bool ima) {
    // Written as a negated comparison so that a NaN length is refused along with zero and negative
    // ones.
    if (!std::isfinite(posicao) || !(ladoMm > 0))
        return 0;
    const double lim = limite(ladoMm, ladoDoParMm);
    double resultado = emCentesimos(std::clamp(posicao, -lim, lim));
    // The magnet pulls to the middle or to where the ends of both walls line up, if that is under
    // 6 mm away. For walls of 600 and 340 mm the ends meet at about 0.217 either way; 0.21 is 4 mm
    // from there and becomes 0.22.
    if (ima) {
        std::vector<double> candidatos{0};
        if (ladoDoParMm) {
            candidatos.push_back((*ladoDoParMm - ladoMm) / (2 * ladoMm));
            candidatos.push_back((ladoMm - *ladoDoParMm) / (2 * ladoMm));
        }
        double melhor = candidatos.front();
        double menor = std::fabs(resultado - melhor) * ladoMm;
        for (const double c : candidatos) {
            const double d = std::fabs(resultado - c) * ladoMm;
            if (d < menor) {
                menor = d;
                melhor = c;
            }
        }
        if (menor < 6)
            resultado = emCentesimos(std::clamp(melhor, -lim, lim));
    }
    return resultado == 0 ? 0.0 : resultado;
}

// Call this when our screens change. Offsets in millimetres stay, only the fractions follow, and
// no revision rises because nobody decided anything.
void ArranjoDasBordas::parede(const Paredes& paredes) {
    for (const auto& [id, computador] : computadores)
        refazerPosicao(id, paredes);
}

// Derives the fraction from the offset: 150 mm on a 600 mm wall gives 0.25. The offset itself is
// not clamped, so a longer wall later brings the full distance back. With no screen known for the
// edge, the old fraction stays.
void ArranjoDasBordas::refazerPosicao(const std::string& id, const Paredes& paredes) {
    const auto computador = computadores.find(id);
    const auto lado = ladoDe(id);
    if (computador == computadores.end() || !lado)
        return;
    const auto tela = paredes.telas.find(*lado);
    if (tela == paredes.telas.end())
        return;
    const double L = comprimentoAoLongo(*lado, tela->second);
    const double rel = computador->second.offsetMm / L;
    // Catches a zero or invalid length after the division, before it can reach clamp.
    if (!std::isfinite(rel) || !(L > 0)) {
        posicoes.erase(id);
        return;
    }
    std::optional<double> P;
    if (computador->second.telaMm)
        P = comprimentoAoLongo(*lado, *computador->second.telaMm);
    const double lim = limite(L, P);
    const double p = emCentesimos(std::clamp(rel, -lim, lim));
    // The middle is stored as no entry, which posicao reads as 0.
    if (p == 0)
        posicoes.erase(id);
    else
        posicoes[id] = p;
}

double ArranjoDasBordas::posicao(const std::string& id, DragSide lado) const {
    const auto it = lugares.find(lado);
    if (it == lugares.end() || it->second != id)
        return 0;
    const auto p = posicoes.find(id);
    return p == posicoes.end() ? 0 : p->second;
}

// Gives nothing for an unknown computer or an edge whose screen is not known; a computer without
// an edge still gets a message saying so.
std::optional<ArranjoDasBordas::Espelho> ArranjoDasBordas::mensagem(const std::string& para,
                                                                    const Paredes& paredes) const {
    const auto computador = computadores.find(para);
    if (computador == computadores.end())
        return std::nullopt;
    // Receivers drop revisions below 1, so a computer never decided on goes out with 1.
    const std::int32_t rev = std::max<std::int32_t>(computador->second.rev, 1);
    const auto lado = ladoDe(para);
    if (!lado)
        return Espelho{para, DragArrangePayload::semBorda(rev)};
    const auto tela = paredes.telas.find(*lado);
    if (tela == paredes.telas.end())
        return std::nullopt;
    // The payload holds the offset to [-2000, 2000] mm and a non-finite one at 0.
    return Espelho{para, DragArrangePayload(*lado, computador->second.offsetMm, tela->second, rev)};
}

std::map<std::string, ArranjoDasBordas::EstadoDoComputador>
ArranjoDasBordas::estadoDosComputadores() const {
    std::map<std::string, EstadoDoComputador> estados;
    for (const auto& [id, computador] : computadores) {
        const auto p = posicoes.find(id);
        estados[id] = {ladoDe(id), p == posicoes.end() ? 0 : p->second, computador.offsetMm,
                       escolhidos.contains(id)};
    }
    return estados;
}

// Finds computers whose edge, fraction or choice differs from antes; one missing there counts as
// changed. Here the fraction is the source and the offset follows: 0.25 on a 600 mm wall is stored
// and sent as 150 mm.
std::vector<ArranjoDasBordas::Espelho> ArranjoDasBordas::espelhosDaDecisao(
    const std::map<std::string, EstadoDoComputador>& antes, const Paredes& paredes) {
    std::vector<Espelho> espelhos;
    const auto agora = estadoDosComputadores();
    for (auto& [id, computador] : computadores) {
        const EstadoDoComputador& estado = agora.at(id);
        const auto it = antes.find(id);
        if (it != antes.end() && it->second.borda == estado.borda &&
            it->second.posicao == estado.posicao && it->second.escolhido == estado.escolhido)
            continue;
        // Raised before mensagem is built, so the message carries the new number. It stays raised
        // even when no message can be made.
        computador.rev = revSeguinte(computador.rev);
        computador.offsetMm = 0;
        if (estado.borda) {
            if (const auto tela = paredes.telas.find(*estado.borda); tela != paredes.telas.end())
                computador.offsetMm =
                    emCentesimos(estado.posicao * comprimentoAoLongo(*estado.borda, tela->second));
        }
        if (auto m = mensagem(id, paredes))
            espelhos.push_back(std::move(*m));
    }
    return espelhos;
}

// The place is unchanged, but the revision must rise, or the other computer could ignore the
// message as one it already has.
std::vector<ArranjoDasBordas::Espelho> ArranjoDasBordas::mudouACor(DragSide lado,
                                                                   const Paredes& paredes) {
    const auto it = lugares.find(lado);
    if (it == lugares.end())
        return {};
    const auto computador = computadores.find(it->second);
    if (computador == computadores.end())
        return {};
    computador->second.rev = revSeguinte(computador->second.rev);
    if (auto m = mensagem(it->second, paredes))
        return {std::move(*m)};
    return {};
}

// Takes over another computer's view of our shared edge if its revision wins. The result may hold
// messages for a computer that had to make room.
ArranjoDasBordas::Recebido ArranjoDasBordas::aplicarEspelho(const std::string& de,
                                                            const DragArrangePayload& carga,
                                                            const std::string& eu,
                                                            const Alvos& alvos,
                                                            const Paredes& paredes) {
    if (!ehComputador(de, alvos) || carga.rev() < 1)
        return Recebido::ignorado();
    lembrar(de);
    Computador& computador = computadores.at(de);
    // On equal revisions the greater id wins. If we are "a" and the sender is "b", we accept its
    // message while it rejects ours, so both end with b's arrangement.
    const bool vence = computador.rev < carga.rev() || (computador.rev == carga.rev() && eu < de);

    // Needs a payload with a side; both calls below come after that check.
    const auto aplicar = [&]() -> Recebido {
        computador.rev = carga.rev();
        // The sender describes the edge from its own screen, so the side is reversed and the
        // offset changes sign: 150 mm for it is -150 mm for us.
        const DragSide f = oposta(*carga.side());
        computador.offsetMm = emCentesimos(-carga.offsetMm());
        std::optional<DragSide> atual = ladoDe(de);
        // From here atual means an edge the sender has left, which a displaced device may take. If
        // it stays where it was, there is none.
        if (atual == f)
            atual.reset();
        else if (atual)
            lugares.erase(*atual);
        std::vector<Espelho> espelhos;
        if (const auto it = lugares.find(f); it != lugares.end() && it->second != de) {
            const std::string outro = it->second;
            lugares.erase(it);
            posicoes.erase(outro);
            if (atual)
                lugares[*atual] = outro;
            // A displaced computer gets a new revision and a message, built only now that its new
            // place is set. If no edge was free, that message says it has none.
            if (ehComputador(outro, alvos)) {
                lembrar(outro);
                Computador& deslocado = computadores.at(outro);
                deslocado.rev = revSeguinte(deslocado.rev);
                deslocado.offsetMm = 0;
                if (auto m = mensagem(outro, paredes))
                    espelhos.push_back(std::move(*m));
            } else {
                // A displaced phone loses its chosen mark, so destino may offer it a free side
                // edge again.
                escolhidos.erase(outro);
            }
        }
        lugares[f] = de;
        // Must follow the placement, because the edge is looked up from lugares.
        refazerPosicao(de, paredes);
        escolhidos.insert(de);
        return {true, std::move(espelhos)};
    };

    if (carga.side() && carga.screen()) {
        if (vence) {
            computador.telaMm = *carga.screen();
            refazerPosicao(de, paredes);
            return aplicar();
        }
        // A losing message still tells the sender's screen size. It is kept when both agree on the
        // edge, since the limit on the fraction depends on it.
        if (ladoDe(de) == oposta(*carga.side())) {
            computador.telaMm = *carga.screen();
            refazerPosicao(de, paredes);
        }
        return Recebido::ignorado();
    }
    if (!vence)
        return Recebido::ignorado();
    computador.rev = carga.rev();
    // Having no edge is a decision too: the computer is marked chosen so that it is not counted as
    // unplaced.
    if (!carga.side()) {
        if (const auto lado = ladoDe(de))
            lugares.erase(*lado);
        posicoes.erase(de);
        escolhidos.insert(de);
        computador.offsetMm = 0;
        return {true, {}};
    }
    return aplicar();
}

// ---- stored form ------------------------------------------------------------

std::string ArranjoDasBordas::json() const {
    json::Json raiz = json::Json::object();
    json::Json lugaresJson = json::Json::object();
    for (const auto& [lado, id] : lugares)
        lugaresJson[std::string(json::enumToString(lado))] = id;
    json::Json posicoesJson = json::Json::object();
    for (const auto& [id, p] : posicoes)
        posicoesJson[id] = p;
    json::Json escolhidosJson = json::Json::array();
    for (const auto& id : escolhidos)  // std::set keeps them sorted byte-wise
        escolhidosJson.push_back(id);
    raiz["versao"] = 1;
    raiz["lugares"] = std::move(lugaresJson);
    raiz["posicoes"] = std::move(posicoesJson);
    raiz["escolhidos"] = std::move(escolhidosJson);
    // Computers are stored with their revisions, so that after a restart older messages still
    // lose.
    if (!computadores.empty()) {
        json::Json computadoresJson = json::Json::object();
        for (const auto& [id, c] : computadores) {
            json::Json item{{"rev", c.rev}, {"offsetMm", c.offsetMm}};
            if (c.telaMm)
                item["telaMm"] =
                    json::Json{{"widthMm", c.telaMm->widthMm}, {"heightMm", c.telaMm->heightMm}};
            computadoresJson[id] = std::move(item);
        }
        raiz["computadores"] = std::move(computadoresJson);
    }
    try {
        return json::write(raiz);
    } catch (const Error&) {
        // An empty object reads back as an empty arrangement.
        return "{}";
    }
}

namespace {

std::optional<double> numero(const json::Json& valor) {
    if (!valor.is_number())
        return std::nullopt;
    return valor.get<double>();
}

// Reads each field on its own, so a bad one keeps its default and the others survive.
ArranjoDasBordas::Computador computadorGuardado(const json::Json& item) {
    ArranjoDasBordas::Computador c;
    if (const auto rev = item.find("rev"); rev != item.end()) {
        // The range is applied before narrowing to 32 bits: 5000000000 becomes revMaxima instead
        // of wrapping, and -3 becomes 0.
        if (rev->is_number_unsigned())
            c.rev = static_cast<std::int32_t>(
                std::min<std::uint64_t>(rev->get<std::uint64_t>(), ArranjoDasBordas::revMaxima));
        else if (rev->is_number_integer())
            c.rev = static_cast<std::int32_t>(
                std::clamp<std::int64_t>(rev->get<std::int64_t>(), 0, ArranjoDasBordas::revMaxima));
    }
    if (const auto offset = item.find("offsetMm"); offset != item.end()) {
        const auto v = numero(*offset);
        // An offset beyond 2000 mm is dropped, not clamped.
        if (v && std::isfinite(*v) && std::fabs(*v) <= 2000)
            c.offsetMm = *v;
    }
    if (const auto tela = item.find("telaMm"); tela != item.end() && tela->is_object()) {
        const auto largura = tela->find("widthMm");
        const auto altura = tela->find("heightMm");
        // A screen needs both lengths; with one missing it stays unknown and limite allows the
        // whole wall.
        if (largura != tela->end() && altura != tela->end()) {
            const auto w = numero(*largura);
            const auto h = numero(*altura);
            if (w && h)
                c.telaMm = DragScreen{*w, *h};
        }
    }
    return c;
}

}  // namespace

// Fails only if the text does not parse or is not an object. Entries of the wrong type are skipped
// one by one, and missing sections count as empty.
std::optional<ArranjoDasBordas> ArranjoDasBordas::deJson(std::string_view texto,
                                                         const Paredes& paredes) {
    json::Json raiz;
    try {
        raiz = json::parse(texto);
    } catch (const Error&) {
        return std::nullopt;
    }
    if (!raiz.is_object())
        return std::nullopt;
    std::map<DragSide, std::string> lugaresLidos;
    if (const auto it = raiz.find("lugares"); it != raiz.end() && it->is_object()) {
        for (const auto& [chaveDoLado, id] : it->items()) {
            const auto lado = json::enumFromString<DragSide>(chaveDoLado);
            if (lado && id.is_string())
                lugaresLidos[*lado] = id.get<std::string>();
        }
    }
    std::map<std::string, double> posicoesLidas;
    if (const auto it = raiz.find("posicoes"); it != raiz.end() && it->is_object()) {
        for (const auto& [id, valor] : it->items()) {
            if (const auto p = numero(valor))
                posicoesLidas[id] = *p;
        }
    }
    std::set<std::string> escolhidosLidos;
    if (const auto it = raiz.find("escolhidos"); it != raiz.end() && it->is_array()) {
        for (const auto& id : *it) {
            if (id.is_string())
                escolhidosLidos.insert(id.get<std::string>());
        }
    }
    std::map<std::string, Computador> computadoresLidos;
    if (const auto it = raiz.find("computadores"); it != raiz.end() && it->is_object()) {
        for (const auto& [id, item] : it->items()) {
            if (item.is_object())
                computadoresLidos[id] = computadorGuardado(item);
        }
    }
    return ArranjoDasBordas(std::move(lugaresLidos), std::move(posicoesLidas),
                            std::move(escolhidosLidos), std::move(computadoresLidos), paredes);
}

// A stored string takes precedence over raw bytes. If it cannot be read, the bytes are not tried
// and the arrangement starts empty.
ArranjoDasBordas ArranjoDasBordas::ler(const Defaults& defaults, const Paredes& paredes) {
    std::optional<ArranjoDasBordas> lido;
    if (const auto texto = defaults.stringValue(chave)) {
        lido = deJson(*texto, paredes);
    } else if (const auto dados = defaults.dataValue(chave)) {
        lido = deJson(std::string_view(reinterpret_cast<const char*>(dados->data()), dados->size()),
                      paredes);
    }
    return lido.value_or(ArranjoDasBordas{});
}

void ArranjoDasBordas::gravar(Defaults& defaults) const {
    defaults.setString(chave, json());
}

}  // namespace quorveline
