/*
 * Keeps the edge arrangement and its colours as one current value, and carries each change to
 * storage, the screen edges, devices and other computers. Operations edit a copy, collect the
 * messages owed to other computers, adopt the copy through definirArranjo or aplicar, and only
 * then call mandar, which colours the messages from the adopted state. The walls in paredes_ feed
 * every fitting step and stay default-constructed until comecar or mudaramAsParedes supplies them.
 */
#include "QuorvelineApp/edge/organizacao_das_bordas.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "QuorvelineCore/common/defaults.h"
#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/common/log.h"

namespace quorveline {

// Relies on to_chars without a precision, which yields the shortest text that round-trips. 12
// gives "12" and becomes "12.0"; 0.25 already has a point, and an exponent form such as "1e+20" is
// left alone.
std::string decimalCurto(double valor) {
    char buffer[64];
    // to_chars writes no terminating null, so the string is cut at the returned pointer.
    const auto fim = std::to_chars(buffer, buffer + sizeof buffer, valor);
    std::string texto(buffer, fim.ptr);
    // Infinity and NaN come out as words, so they must not get a ".0" suffix.
    if (std::isfinite(valor) && texto.find_first_of(".e") == std::string::npos)
        texto += ".0";
    return texto;
}

namespace {

std::string nomeDo(DragSide lado) {
    return std::string(json::enumToString(lado));
}

std::string nomeDa(CorDaBorda cor) {
    return std::string(json::enumToString(cor));
}

// Builds the log text for one placement. Received messages pass true so that a missing colour is
// spelled out, while messages being sent pass false and simply omit it.
std::string descricao(const DragArrangePayload& c, bool semCorExplicita) {
    std::string texto = c.side() ? nomeDo(*c.side()) : "sem borda";
    texto += ", " + decimalCurto(c.offsetMm()) + " mm, rev " + std::to_string(c.rev());
    if (c.color())
        texto += ", " + nomeDa(*c.color());
    else if (semCorExplicita)
        texto += ", sem cor";
    return texto;
}

}  // namespace

OrganizacaoDasBordas::OrganizacaoDasBordas(Defaults& defaults, Arredores& arredores)
    : defaults_(defaults),
      arredores_(arredores),
      atual_{ArranjoDasBordas::ler(defaults, ArranjoDasBordas::Paredes::nenhuma()),
             CoresDasBordas::ler(defaults)} {}

// The new value is in place before mudou runs, so the callback reads the new state. What gets
// stored is atual_ and not novo: if the callback changes the arrangement again, the newest value
// is written. An equal value returns early, with no callback, write or refresh.
void OrganizacaoDasBordas::definirArranjo(const ArranjoDasBordas& novo) {
    if (novo == atual_.arranjo)
        return;
    atual_.arranjo = novo;
    if (mudou)
        mudou();
    atual_.arranjo.gravar(defaults_);
    arredores_.atualizarBordas();
    entregarCoresDoArrasto();
}

// Follows the same order as definirArranjo: adopt, notify, store, refresh, deliver.
void OrganizacaoDasBordas::definirCores(const CoresDasBordas& novas) {
    if (novas == atual_.cores)
        return;
    atual_.cores = novas;
    if (mudou)
        mudou();
    atual_.cores.gravar(defaults_);
    arredores_.atualizarBordas();
    entregarCoresDoArrasto();
}

// The walls are kept even when the arrangement survives them unchanged, because later placements
// and messages are computed from paredes_. False therefore means "arrangement unchanged", not
// "walls unchanged".
bool OrganizacaoDasBordas::mudaramAsParedes(const ArranjoDasBordas::Paredes& novas) {
    if (novas == paredes_)
        return false;
    paredes_ = novas;
    ArranjoDasBordas copia = atual_.arranjo;
    copia.parede(paredes_);
    if (copia == atual_.arranjo)
        return false;
    arredores_.registrar("arranjo: as paredes mudaram, e a posição dos computadores foi refeita");
    definirArranjo(copia);
    return true;
}

// Unlike definirArranjo, this refreshes the edges and delivers colours even when fitting changed
// nothing, since at start-up nobody has been told the stored values yet. The callback and the
// write still happen only on a real difference.
void OrganizacaoDasBordas::comecar(const ArranjoDasBordas::Paredes& paredes) {
    paredes_ = paredes;
    const ArranjoDasBordas lido = atual_.arranjo;
    ArranjoDasBordas ajustado = lido;
    ajustado.parede(paredes_);
    atual_.arranjo = ajustado;
    if (ajustado != lido) {
        if (mudou)
            mudou();
        atual_.arranjo.gravar(defaults_);
    }
    arredores_.atualizarBordas();
    entregarCoresDoArrasto();
}

// Derives each device's colour from the edge it occupies, so both a move and a repaint have to end
// here. Without a server, or while aplicar holds delivery back, it does nothing.
void OrganizacaoDasBordas::entregarCoresDoArrasto() {
    if (segurandoCores_ || !arredores_.temServidor())
        return;
    arredores_.definirCores(atual_.cores.coresDosAparelhos(atual_.arranjo.lugares));
}

// Changes arrangement and colours as one step. Without the hold, definirArranjo would deliver the
// new places with the old colours before definirCores ran. The final delivery happens even if
// neither part changed.
void OrganizacaoDasBordas::aplicar(const ArranjoComCores& novo) {
    segurandoCores_ = true;
    definirArranjo(novo.arranjo);
    definirCores(novo.cores);
    segurandoCores_ = false;
    entregarCoresDoArrasto();
}

// Puts a device on an edge, swapping with any occupant. With A on the left and B on the right,
// placing A on the right sends B to the left; if A had no edge, B is left without one. A refusal
// returns before anything is changed.
bool OrganizacaoDasBordas::colocarNoArranjo(const std::string& id, DragSide lado, double posicao) {
    if ((lado == DragSide::top || lado == DragSide::bottom) &&
        arredores_.semCimaNemEmbaixo().contains(id)) {
        arredores_.registrar("arranjo: " + id + " não vai para a borda " + nomeDo(lado) +
                             ": conectado sem drag.edges");
        return true;
    }
    ArranjoDasBordas copia = atual_.arranjo;
    // Taken before the first edit, because espelhosDaDecisao needs the computers' earlier state to
    // work out what to send.
    const auto antes = copia.estadoDosComputadores();
    const auto antigo = copia.ladoDe(id);
    if (antigo)
        copia.lugares.erase(*antigo);
    // The device's old edge has already been erased, so dropping it again on its own edge finds no
    // occupant and only updates the position.
    if (const auto it = copia.lugares.find(lado); it != copia.lugares.end() && it->second != id) {
        const std::string outro = it->second;
        copia.posicoes.erase(outro);
        copia.lugares.erase(it);
        if (antigo)
            copia.lugares[*antigo] = outro;
        // The displaced device is marked as chosen too, since its place now results from the
        // user's decision.
        copia.escolhidos.insert(outro);
    }
    copia.lugares[lado] = id;
    const auto alvos = arredores_.alvos();
    // A computer counts as one if it is either remembered in the arrangement or listed among the
    // current targets, so one that is not currently a target is still positioned by the computer
    // rules.
    const bool computador = copia.computadores.contains(id) ||
                            std::ranges::any_of(alvos, [&](const ArranjoDasBordas::Alvo& a) {
                                return a.id == id && a.computador;
                            });
    if (computador) {
        // A wall that was not measured leaves the length at 0, and an unknown peer screen leaves
        // its length empty; normalizarComputador receives both as they are.
        double ladoMm = 0;
        if (const auto tela = paredes_.telas.find(lado); tela != paredes_.telas.end())
            ladoMm = comprimentoAoLongo(lado, tela->second);
        std::optional<double> ladoDoPar;
        if (const auto c = copia.computadores.find(id);
            c != copia.computadores.end() && c->second.telaMm)
            ladoDoPar = comprimentoAoLongo(lado, *c->second.telaMm);
        const double p = ArranjoDasBordas::normalizarComputador(posicao, ladoMm, ladoDoPar, true);
        // Zero is represented by having no entry, which is also how the log line below reads a
        // missing position.
        if (p == 0)
            copia.posicoes.erase(id);
        else
            copia.posicoes[id] = p;
    } else if (!std::isfinite(posicao)) {
        // Must be tested before the clamp, which would let NaN through.
        copia.posicoes.erase(id);
    } else {
        // Other devices are clamped to half the edge either way and rounded to hundredths, with a
        // dead zone around the middle: 0.333 is stored as 0.33, 0.7 as 0.5, and 0.054 rounds to 5
        // and drops the entry.
        const double h = std::round(std::clamp(posicao, -0.5, 0.5) * 100);
        if (std::fabs(h) < 6)
            copia.posicoes.erase(id);
        else
            copia.posicoes[id] = h / 100;
    }
    copia.escolhidos.insert(id);
    // Computed on the copy before it is adopted, but sent only after definirArranjo.
    auto espelhos = copia.espelhosDaDecisao(antes, paredes_);
    definirArranjo(copia);
    const auto p = atual_.arranjo.posicoes.find(id);
    arredores_.registrar("arranjo: " + id + " posto na borda " + nomeDo(lado) + ", posição " +
                         decimalCurto(p == atual_.arranjo.posicoes.end() ? 0.0 : p->second));
    mandar(std::move(espelhos));
    return false;
}

// The id stays among the chosen ones, recording "no edge" as a decision. Contrast esquecer, which
// removes that mark as well.
void OrganizacaoDasBordas::tirarDoArranjo(const std::string& id) {
    ArranjoDasBordas copia = atual_.arranjo;
    const auto antes = copia.estadoDosComputadores();
    if (const auto lado = copia.ladoDe(id))
        copia.lugares.erase(*lado);
    copia.posicoes.erase(id);
    copia.escolhidos.insert(id);
    auto espelhos = copia.espelhosDaDecisao(antes, paredes_);
    definirArranjo(copia);
    arredores_.registrar("arranjo: " + id + " sem borda");
    mandar(std::move(espelhos));
}

void OrganizacaoDasBordas::pintarBorda(DragSide lado, CorDaBorda cor) {
    if (atual_.cores[lado] == cor)
        return;
    ArranjoComCores copia = atual_;
    copia.cores.pintar(lado, cor);
    // Coloured from the copy, because atual_ still holds the old colour at this point.
    auto espelhos = copia.colorindo(copia.arranjo.mudouACor(lado, paredes_));
    if (copia == atual_)
        return;
    aplicar(copia);
    arredores_.registrar("cores: a borda " + nomeDo(lado) + " ficou " + nomeDa(cor));
    mandar(std::move(espelhos));
}

// Computes an undo without touching the current state. Both voltarOrganizar and
// podeVoltarOrganizar go through it, so the offer to undo and its effect agree. A null espelhos
// discards the messages.
ArranjoComCores OrganizacaoDasBordas::desfeito(
    const ArranjoComCores& retrato, std::vector<ArranjoDasBordas::Espelho>* espelhos) const {
    ArranjoComCores copia = atual_;
    const auto limitado = retrato.arranjo.so(arredores_.pareados()).retrato();
    auto gerados = copia.desfazer(limitado, retrato.cores, paredes_);
    if (espelhos)
        *espelhos = std::move(gerados);
    return copia;
}

void OrganizacaoDasBordas::voltarOrganizar(const ArranjoComCores& retrato) {
    std::vector<ArranjoDasBordas::Espelho> espelhos;
    const ArranjoComCores copia = desfeito(retrato, &espelhos);
    if (copia == atual_)
        return;
    aplicar(copia);
    arredores_.registrar("arranjo: mudanças desfeitas, cores " + atual_.cores.guardado());
    mandar(std::move(espelhos));
}

bool OrganizacaoDasBordas::podeVoltarOrganizar(const ArranjoComCores& retrato) const {
    return desfeito(retrato, nullptr) != atual_;
}

// Call it after the new state is adopted, since the colours come from atual_. A peer that cannot
// take the message now only gets a log line; abriuSessaoDoArrasto sends its placement when it next
// opens a session.
void OrganizacaoDasBordas::mandar(std::vector<ArranjoDasBordas::Espelho> espelhos) {
    if (espelhos.empty())
        return;
    for (const auto& espelho : atual_.colorindo(std::move(espelhos))) {
        const std::string texto = descricao(espelho.carga, false);
        if (arredores_.remetente(espelho.para) ==
            AceiteDoArrasto::Remetente::computadorComArrasto) {
            if (arredores_.temServidor())
                arredores_.mandarArranjo(espelho.para, espelho.carga);
            arredores_.registrar("drag.arrange para " + espelho.para + ": " + texto);
        } else {
            arredores_.registrar("drag.arrange para " + espelho.para +
                                 " fica para a próxima sessão: " + texto);
        }
    }
}

// Adopts an arrangement learned elsewhere and logs only the edges whose occupant changed. A device
// moving from left to right yields two entries: the left with "ninguém" and the right with its id.
void OrganizacaoDasBordas::aprender(const ArranjoDasBordas& novo) {
    if (novo == atual_.arranjo)
        return;
    std::string mudancas;
    for (const DragSide lado : dragSideTodas) {
        const auto antes = atual_.arranjo.lugares.find(lado);
        const auto depois = novo.lugares.find(lado);
        const std::optional<std::string> a =
            antes == atual_.arranjo.lugares.end() ? std::nullopt : std::optional(antes->second);
        const std::optional<std::string> d =
            depois == novo.lugares.end() ? std::nullopt : std::optional(depois->second);
        if (a == d)
            continue;
        if (!mudancas.empty())
            mudancas += ", ";
        mudancas += nomeDo(lado) + " → " + d.value_or("ninguém");
    }
    arredores_.registrar("arranjo aprendido: " + mudancas);
    definirArranjo(novo);
}

// Erases every trace of the device, including its choice and computer record, and sends no message
// to it.
void OrganizacaoDasBordas::esquecer(const std::string& id) {
    ArranjoDasBordas copia = atual_.arranjo;
    if (const auto lado = copia.ladoDe(id))
        copia.lugares.erase(*lado);
    copia.posicoes.erase(id);
    copia.escolhidos.erase(id);
    copia.computadores.erase(id);
    definirArranjo(copia);
}

// Remembers a capable computer when its session opens, then sends it our placement to catch up on
// decisions made while it was away. With a revision below 1 there is no decision to pass on, so
// nothing is sent.
void OrganizacaoDasBordas::abriuSessaoDoArrasto(const std::string& com) {
    if (arredores_.remetente(com) != AceiteDoArrasto::Remetente::computadorComArrasto)
        return;
    ArranjoDasBordas copia = atual_.arranjo;
    const bool novo = copia.lembrar(com);
    definirArranjo(copia);
    if (novo)
        arredores_.registrar("arranjo: " + com + " é computador com drag.computer, lembrado");
    const auto c = atual_.arranjo.computadores.find(com);
    if (c == atual_.arranjo.computadores.end() || c->second.rev < 1)
        return;
    if (auto m = atual_.arranjo.mensagem(com, paredes_))
        mandar({std::move(*m)});
}

// Applies a placement sent by another computer. It needs a capable sender and our own id;
// otherwise the message is logged and dropped. The sender's id is escaped before it reaches the
// log.
void OrganizacaoDasBordas::receberEspelho(const DragArrangePayload& carga, const std::string& de) {
    const std::string texto = descricao(carga, true);
    const auto eu = arredores_.eu();
    if (arredores_.remetente(de) != AceiteDoArrasto::Remetente::computadorComArrasto || !eu) {
        arredores_.registrar("drag.arrange de " + escapePeerText(de) +
                             " ignorado: não é computador com drag.computer (" + texto + ")");
        return;
    }
    ArranjoComCores ac = atual_;
    ac.arranjo.lembrar(de);
    const auto r = ac.arranjo.aplicarEspelho(de, carga, *eu, arredores_.alvos(), paredes_);
    // The peer's colour is taken only when its placement was applied, and before the replies are
    // coloured so that they carry the resulting colours.
    if (r.aplicado)
        ac.cores = ac.cores.aplicandoEspelho(carga);
    auto espelhos = ac.colorindo(r.espelhos);
    const auto k = ac.arranjo.ladoDe(de);
    const auto c = ac.arranjo.computadores.find(de);
    std::string linha = "drag.arrange de " + escapePeerText(de) + ": " + texto +
                        "; aqui na borda " + (k ? nomeDo(*k) : std::string("nenhuma")) + ", rev " +
                        std::to_string(c == ac.arranjo.computadores.end() ? 0 : c->second.rev);
    if (k)
        linha += ", cor " + nomeDa(ac.cores[*k]);
    arredores_.registrar(linha);
    aplicar(ac);
    mandar(std::move(espelhos));
}

}  // namespace quorveline
