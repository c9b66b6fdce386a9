/*
 * Holds the drag, refusal and undo state of the arrangement window and turns user actions into
 * calls on the app model. A drag runs through `pressionou`, `moveu` and `soltou`, which share
 * `levando_` and `zonaAtual_`; the model is changed on release, not on the way. Menu choices,
 * colours and undo go straight to the model. `abriu` must have run before there is anything to
 * undo, and views redraw by listening to `mudou`.
 */
#include "QuorvelineApp/views/organizar/organizador_de_aparelhos.h"

#include <algorithm>

#include "QuorvelineApp/model/power_supply.h"
#include "QuorvelineApp/views/organizar/textos_do_organizar.h"

namespace quorveline::app {

OrganizadorDeAparelhos::OrganizadorDeAparelhos(AppModel& model, QObject* parent)
    : QObject(parent), model_(model), notebook_(esteComputadorEhNotebook()) {
    // Filled before the signals are connected, so the list is usable as soon as the object exists.
    relerAparelhos();
    for (const auto sinal :
         {&AppModel::peersChanged, &AppModel::arranjoChanged, &AppModel::arrastoDesligadoChanged,
          &AppModel::telasDoArrastoChanged, &AppModel::displayNameChanged})
        connect(&model_, sinal, this, [this] {
            // The list is read again before `mudou` goes out, so listeners never see the old
            // devices after a model change.
            relerAparelhos();
            Q_EMIT mudou();
        });
}

void OrganizadorDeAparelhos::setNotebook(bool notebook) {
    if (notebook == notebook_)
        return;
    notebook_ = notebook;
    Q_EMIT mudou();
}

void OrganizadorDeAparelhos::relerAparelhos() {
    // Replaces the vector, which ends the life of pointers handed out by `aparelho`; do not keep
    // one across a model signal.
    aparelhos_ = model_.aparelhosDoArranjo();
}

std::optional<Levando> OrganizadorDeAparelhos::levandoDeVerdade() const {
    // A press that has not passed the threshold counts as no drag, so the sentence and the
    // occupant stay as they were.
    if (levando_ && levando_->andou)
        return levando_;
    return std::nullopt;
}

const OrganizadorDeAparelhos::Aparelho* OrganizadorDeAparelhos::aparelho(
    const std::string& id) const {
    const auto it = std::ranges::find(aparelhos_, id, &Aparelho::id);
    return it == aparelhos_.end() ? nullptr : &*it;
}

std::optional<QString> OrganizadorDeAparelhos::nome(const std::string& id) const {
    if (const Aparelho* a = aparelho(id))
        return QString::fromStdString(a->nome);
    return std::nullopt;
}

bool OrganizadorDeAparelhos::aceita(const std::string& id, DragSide lado) const {
    // Left and right take any device. For the other edges an id missing from the list passes too;
    // a refusal needs `bordas4` to equal false.
    if (!horizontal(lado))
        return true;
    const Aparelho* a = aparelho(id);
    return !a || a->bordas4 != false;
}

std::optional<QString> OrganizadorDeAparelhos::ocupante(DragSide lado) const {
    const auto it = arranjo().lugares.find(lado);
    if (it == arranjo().lugares.end() || it->second.empty())
        return std::nullopt;
    // A carried device does not occupy its own edge, so hovering over the place it came from does
    // not read as a swap with itself. An occupant missing from the device list also gives no name.
    if (const auto levado = levandoDeVerdade(); levado && levado->id == it->second)
        return std::nullopt;
    return nome(it->second);
}

std::optional<DragSide> OrganizadorDeAparelhos::bordaDe(const std::string& id) const {
    return arranjo().ladoDe(id);
}

std::vector<std::string> OrganizadorDeAparelhos::semBorda() const {
    std::vector<std::string> ids;
    for (const Aparelho& a : aparelhos_) {
        if (!bordaDe(a.id))
            ids.push_back(a.id);
    }
    return ids;
}

QString OrganizadorDeAparelhos::frase() const {
    const auto levado = levandoDeVerdade();
    if (!levado)
        return TextosDoOrganizar::frase(std::nullopt, std::nullopt, std::nullopt, false);
    // Outside the stage there is no zone, so the sentence names neither an edge nor an occupant.
    const std::optional<Zona> zona = levado->fora ? std::nullopt : zonaAtual_;
    std::optional<QString> dono;
    bool recusada = false;
    if (zona && zona->lado) {
        dono = ocupante(*zona->lado);
        recusada = !aceita(levado->id, *zona->lado);
    }
    if (dono)
        dono = TextosDoOrganizar::nomeNaFrase(*dono);
    // The name falls back to an empty string if the device left the list while it was being
    // carried.
    return TextosDoOrganizar::frase(
        TextosDoOrganizar::nomeNaFrase(nome(levado->id).value_or(QString())), zona, dono, recusada);
}

void OrganizadorDeAparelhos::abriu() {
    // The snapshot is replaced at each call, so undo returns to the latest opening and not to the
    // first.
    aoAbrir_ = ArranjoComCores{model_.arranjo(), model_.cores()};
    levando_.reset();
    recusado_.reset();
    relerAparelhos();
    Q_EMIT mudou();
}

void OrganizadorDeAparelhos::escolher(const std::string& id, std::optional<DragSide> lado) {
    // Choosing the edge the device already holds does nothing and sends no signal.
    if (lado && bordaDe(id) == lado)
        return;
    if (!lado) {
        tirar(id);
        return;
    }
    // The call returns true when the placement was refused. A menu gives no point along the edge,
    // so 0 is passed where a drop passes `posicaoAoLongo`.
    const bool recusou = model_.organizacao().colocarNoArranjo(id, *lado, 0);
    recusado_ = recusou ? std::optional<std::string>(id) : std::nullopt;
    Q_EMIT mudou();
}

void OrganizadorDeAparelhos::tirar(const std::string& id) {
    recusado_.reset();
    model_.organizacao().tirarDoArranjo(id);
    Q_EMIT mudou();
}

void OrganizadorDeAparelhos::pintar(DragSide lado, CorDaBorda cor) {
    model_.organizacao().pintarBorda(lado, cor);
    Q_EMIT mudou();
}

bool OrganizadorDeAparelhos::podeDesfazer() const {
    return aoAbrir_ && model_.organizacao().podeVoltarOrganizar(*aoAbrir_);
}

void OrganizadorDeAparelhos::desfazer() {
    // Before the first `abriu` there is no snapshot to go back to. Afterwards the snapshot is
    // kept, so later changes can be undone to the same point.
    if (!aoAbrir_)
        return;
    recusado_.reset();
    model_.organizacao().voltarOrganizar(*aoAbrir_);
    Q_EMIT mudou();
}

void OrganizadorDeAparelhos::pressionou(const std::string& id, PontoDoPalco ponto,
                                        const PalcoDoOrganizar& palco) {
    // The stage's height depends on how many devices have no edge, so the bounds are worked out
    // again from the current count on each event.
    const bool dentro =
        RetanguloDoPalco{0, 0, palco.largura, palco.alturaCom(int(semBorda().size()))}.contem(
            ponto);
    // The drag starts with `andou` false and no signal is sent, since a plain press shows nothing.
    levando_ = Levando{id, ponto, false, !dentro};
    zonaAtual_ = dentro ? palco.zona(ponto) : std::nullopt;
}

void OrganizadorDeAparelhos::moveu(PontoDoPalco ponto, double distanciaDoInicio,
                                   const PalcoDoOrganizar& palco) {
    if (!levando_)
        return;
    const bool dentro =
        RetanguloDoPalco{0, 0, palco.largura, palco.alturaCom(int(semBorda().size()))}.contem(
            ponto);
    // Once true, `andou` stays true: carrying the device back near its start does not turn the
    // drag into a click again.
    const bool andou = levando_->andou || distanciaDoInicio > PalcoDoOrganizar::limiarDoArrasto;
    levando_ = Levando{levando_->id, ponto, andou, !dentro};
    zonaAtual_ = dentro ? palco.zona(ponto) : std::nullopt;
    // Before the threshold nothing on screen changes.
    if (andou)
        Q_EMIT mudou();
}

void OrganizadorDeAparelhos::soltou(PontoDoPalco ponto, const PalcoDoOrganizar& palco) {
    const std::optional<Levando> levado = levando_;
    // A click, or a release after the last move left the stage, ends the drag without touching the
    // model. `fora` comes from the last press or move, not from `ponto`.
    if (!levado || levado->fora || !levado->andou) {
        levando_.reset();
        zonaAtual_.reset();
        Q_EMIT mudou();
        return;
    }
    const std::string id = levado->id;
    // The zone is taken from the release point, which can differ from the last move's
    // `zonaAtual_`.
    const std::optional<Zona> zona = palco.zona(ponto);
    const bool tinhaBorda = bordaDe(id).has_value();
    // True for a computer of the arrangement that is not among `escolhidos`; the drop decision
    // treats this apart from having an edge.
    const bool computadorSemEscolha =
        arranjo().computadores.contains(id) && !arranjo().escolhidos.contains(id);
    // Without an edge under the pointer there is nothing to refuse, so the drop counts as valid.
    const bool vale = zona && zona->lado ? aceita(id, *zona->lado) : true;
    switch (decidirSoltura(zona, tinhaBorda, computadorSemEscolha, vale)) {
        case Soltura::colocar: {
            // Reads the edge unchecked: `decidirSoltura` must answer `colocar` only when the zone
            // has one.
            const DragSide lado = *zona->lado;
            const bool recusou =
                model_.organizacao().colocarNoArranjo(id, lado, palco.posicaoAoLongo(lado, ponto));
            recusado_ = recusou ? std::optional<std::string>(id) : std::nullopt;
            break;
        }
        // Refused here without asking the model, but recorded in the same field as a refusal by
        // the model.
        case Soltura::recusar:
            recusado_ = id;
            break;
        case Soltura::tirar:
            recusado_.reset();
            model_.organizacao().tirarDoArranjo(id);
            break;
        case Soltura::nada:
            break;
    }
    // Cleared after the model calls, so a `mudou` they cause still sees the carried device; the
    // signal below then shows the stage at rest.
    levando_.reset();
    zonaAtual_.reset();
    Q_EMIT mudou();
}

}  // namespace quorveline::app
