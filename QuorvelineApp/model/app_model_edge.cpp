// The app model's side of edge drag that needs no window: the drag targets,
// the per-device switch, the remembered screen sizes of devices, and the
// arrangement with its colours wired to the control server and the log.

#include <algorithm>

#include "QuorvelineApp/model/app_model.h"

#include <QMetaObject>
#include <QPointer>

#include "QuorvelineApp/edge/saida_do_arrasto.h"
#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/common/uuid.h"
#include "QuorvelineCore/protocol/edge_vocabulary.h"

namespace quorveline::app {

// Ties the edge-drag arrangement, the arriving drags and the leaving drags to the app model
// through three adapters that hold a reference to it. ligarArrasto loads the saved settings first,
// then builds the arrangement, the arrivals and the departures, in that order. The list from
// alvosDoArrasto, filtered from peers_ by connection, switch and announcement, feeds the choice of
// destination, the learning of sides and the count of devices without an edge. Messages go out
// through server_, which can be null, so each use checks it first. The off switches and screen
// sizes live in memory and are written to the defaults by their setters.
class AppModel::ArredoresDoArrasto final : public OrganizacaoDasBordas::Arredores {
  public:
    explicit ArredoresDoArrasto(AppModel& model) : model_(model) {}

    std::vector<ArranjoDasBordas::Alvo> alvos() const override { return model_.alvosDoArrasto(); }
    AceiteDoArrasto::Remetente remetente(const std::string& id) const override {
        return model_.remetente(id);
    }
    std::set<std::string> semCimaNemEmbaixo() const override { return model_.semCimaNemEmbaixo(); }
    std::set<std::string> pareados() const override { return model_.pareados(); }
    std::optional<std::string> eu() const override {
        if (!model_.identity_)
            return std::nullopt;
        return model_.identity_->deviceId();
    }
    bool temServidor() const override { return model_.server_ != nullptr; }
    // Without a server the arrangement is dropped, not queued for later.
    void mandarArranjo(const std::string& para, const DragArrangePayload& carga) override {
        if (model_.server_)
            model_.server_->sendDrag(para, carga);
    }
    void definirCores(const std::map<std::string, CorDaBorda>& cores) override {
        if (model_.server_)
            model_.server_->definirCoresDoArrasto(cores);
    }
    void atualizarBordas() override { model_.ext_->atualizarBordas(true); }
    void registrar(const std::string& linha) override { model_.log(linha); }

  private:
    AppModel& model_;
};

class AppModel::ArredoresDaChegada final : public ChegadasDoArrasto::Arredores {
  public:
    explicit ArredoresDaChegada(AppModel& model) : model_(model) {}

    AceiteDoArrasto::Remetente remetente(const std::string& id) const override {
        return model_.remetente(id);
    }
    Platform plataforma(const std::string& id) const override { return model_.plataforma(id); }
    std::set<std::string> desligados() const override { return model_.arrastoDesligado_; }
    void lembrarTela(const std::string& id, const DragScreen& tela) override {
        // The edit is made on a copy because setTelasDoArrasto compares the new map with the held
        // one. Changing the member in place would make both equal, and the size would be neither
        // saved nor signalled.
        auto telas = model_.telasDoArrasto_;
        telas[id] = tela;
        model_.setTelasDoArrasto(std::move(telas));
    }
    void mandar(const std::string& para, const DragMessage& mensagem) override {
        // The last argument limits delivery to a device that announces what the message needs.
        if (model_.server_)
            model_.server_->sendDrag(para, mensagem, true);
    }
    void responder(const TransferCoordinator::IncomingOffer& oferta, bool aceitar) override {
        model_.responder(oferta, aceitar);
    }
    // A computer that launches from the side facing us has its screen size
    // refreshed; then any sender not placed by the user is placed at the wall
    // opposite its exit side.
    void aprenderLancamento(const std::string& id, DragSide saida) override {
        const auto alvos = model_.alvosDoArrasto();
        ArranjoDasBordas arranjo = model_.arranjo();
        if (arranjo.ehComputador(id, alvos)) {
            const auto lado = arranjo.ladoDe(id);
            const auto computador = arranjo.computadores.find(id);
            const auto tela = model_.telasDoArrasto_.find(id);
            // The size is refreshed only when the computer has no side yet or sits opposite its
            // exit. A drag leaving by its right side therefore counts when that computer is on our
            // left, but not when it is placed above us. It also needs an entry in the arrangement
            // and a remembered screen size.
            if ((!lado || *lado == oposta(saida)) && computador != arranjo.computadores.end() &&
                tela != model_.telasDoArrasto_.end()) {
                // The size must be stored before refazerPosicao, so that the position is worked
                // out from the new measure.
                computador->second.telaMm = tela->second;
                arranjo.refazerPosicao(id, model_.paredesDoArranjo());
            }
            model_.setArranjo(arranjo);
        }
        // Read again instead of reusing the local arrangement, so that the learning step starts
        // from what setArranjo kept.
        ArranjoDasBordas copia = model_.arranjo();
        copia.chegou(id, saida, alvos);
        model_.organizacao_->aprender(copia);
    }
    std::optional<UltimaSaida> ultimaSaida() const override {
        // ligarArrasto creates the arrivals before the departures, so saidas_ can still be null
        // here; that reads as no last exit.
        return model_.saidas_ ? model_.saidas_->ultimaSaida() : std::nullopt;
    }
    void registrar(const std::string& linha) override { model_.log(linha); }
    void avisarPouso(const std::vector<std::string>& arquivos) override {
        // The overlays open the notice under the card that landed themselves.
        if (model_.palcoDoArrasto_)
            return;
        model_.ext_->avisarPouso(
            std::vector<std::filesystem::path>(arquivos.begin(), arquivos.end()));
    }

  private:
    AppModel& model_;
};

class AppModel::ArredoresDaSaida final : public SaidasDoArrasto::Arredores {
  public:
    explicit ArredoresDaSaida(AppModel& model) : model_(model) {}

    std::optional<std::string> destino(DragSide lado) const override {
        return model_.arranjo().destino(lado, model_.alvosDoArrasto(),
                                        model_.arrasto_.ultimoAparelho);
    }
    double yDaSaida(const SaidasDoArrasto::Borda& borda, double posPt,
                    const std::string& deviceId) const override {
        return SaidaDoArrasto::yDaSaida(borda.lado, posPt, borda.larguraPt, borda.alturaPt,
                                        borda.telaMm, model_.arranjo(), deviceId);
    }
    void preparar(const std::string& dragId, const std::vector<std::string>& arquivos,
                  const DragScreen& tela, SaidasDoArrasto::Pronto pronto) override {
        QPointer<AppModel> self(&model_);
        // The work gets its own copies of the arguments because it outlives this call. The result
        // is queued back through the model, so pronto runs in the event loop of the model's thread
        // and not in the worker.
        model_.runInBackground([self, dragId, arquivos, tela, pronto = std::move(pronto)] {
            std::vector<std::filesystem::path> urls(arquivos.begin(), arquivos.end());
            auto inicio = MiniaturaDoArrasto::inicio(dragId, urls, tela);
            if (self)
                QMetaObject::invokeMethod(
                    self.data(), [pronto, inicio = std::move(inicio)] { pronto(inicio); },
                    Qt::QueuedConnection);
        });
    }
    // A phone the user did not place learns the side its drags leave by,
    // unless that side's occupant keeps it; then colours, then the start.
    void mandarInicio(const DragStartPayload& inicio, const std::string& deviceId,
                      DragSide lado) override {
        ArranjoDasBordas copia = model_.arranjo();
        const auto alvos = model_.alvosDoArrasto();
        // Either source is enough: the arrangement may know a computer that is not a target now,
        // and a target may not have an entry in the arrangement yet.
        const bool computador =
            copia.computadores.contains(deviceId) || std::ranges::any_of(alvos, [&](const auto& a) {
                return a.id == deviceId && a.computador;
            });
        const auto ocupante = copia.lugares.find(lado);
        const bool jaEstaLa = ocupante != copia.lugares.end() && ocupante->second == deviceId;
        // An occupant keeps the side when segura says so for the current targets. An empty side
        // has no occupant to protect and is free to take.
        const bool ocupanteFica =
            ocupante != copia.lugares.end() && copia.segura(ocupante->second, alvos);
        // A phone the user never placed that drags out by an empty right side is moved to the
        // right. Nothing moves if it is already there, if the user chose its place, or if the
        // occupant keeps the side.
        if (!computador && !copia.escolhidos.contains(deviceId) && !jaEstaLa && !ocupanteFica) {
            copia.mover(deviceId, lado);
            model_.organizacao_->aprender(copia);
        }
        // The side is learned even with no server; only the colours and the start message depend
        // on one.
        if (!model_.server_)
            return;
        model_.organizacao_->entregarCoresDoArrasto();
        model_.server_->sendDrag(deviceId, DragMessage(inicio), true);
    }
    void mandar(const std::string& deviceId, const DragMessage& mensagem) override {
        if (model_.server_)
            model_.server_->sendDrag(deviceId, mensagem, true);
    }
    std::optional<std::string> enviar(const std::string& deviceId,
                                      const std::vector<std::string>& arquivos,
                                      const std::string& dragId) override {
        if (!model_.server_)
            return std::nullopt;
        // The drag purpose and the drag id travel with the offer, which ties the transfer to the
        // drag that caused it. The result can also be empty when the server cannot send files.
        return model_.server_->sendFiles(
            deviceId, std::vector<std::filesystem::path>(arquivos.begin(), arquivos.end()),
            TransferPurpose::drag, dragId);
    }
    std::string novoDragId() override { return newLowercaseUuid(); }
    ModeloDoArrasto::Instante agora() const override { return model_.parts_.clock->uptime(); }
    void registrar(const std::string& linha) override { model_.log(linha); }

  private:
    AppModel& model_;
};

void AppModel::ligarArrasto() {
    const Defaults& d = *parts_.defaults;
    if (auto lista = d.stringListValue(kChaveArrastoDesligado))
        arrastoDesligado_ = std::set<std::string>(lista->begin(), lista->end());
    telasDoArrasto_ = lerTelasDoArrasto(d);
    // Each adapter is created before the object that takes it by reference, and is kept in a
    // member rather than a local so that it survives this method.
    arredoresDoArrasto_ = std::make_shared<ArredoresDoArrasto>(*this);
    organizacao_ = std::make_shared<OrganizacaoDasBordas>(*parts_.defaults, *arredoresDoArrasto_);
    // Connected before comecar, so that a change reported during the start also reaches
    // arranjoChanged.
    organizacao_->mudou = [this] { Q_EMIT arranjoChanged(); };
    // No walls are measured here: the desktop side reports them when it has.
    organizacao_->comecar(ArranjoDasBordas::Paredes::nenhuma());
    if (parts_.palcoDoArrasto)
        palcoDoArrasto_ = parts_.palcoDoArrasto(*this);
    ChegadasDoArrasto::Palco& palcoDaChegada =
        palcoDoArrasto_ ? *palcoDoArrasto_ : palcoSemSobreposicoes_;
    SaidasDoArrasto::Palco& palcoDaSaida = palcoDoArrasto_ ? *palcoDoArrasto_ : palcoDaSaidaVazio_;
    arredoresDaChegada_ = std::make_shared<ArredoresDaChegada>(*this);
    chegadas_ = std::make_unique<ChegadasDoArrasto>(arrasto_, *arredoresDaChegada_, palcoDaChegada);
    arredoresDaSaida_ = std::make_shared<ArredoresDaSaida>(*this);
    saidas_ = std::make_unique<SaidasDoArrasto>(arrasto_, *arredoresDaSaida_, palcoDaSaida);
}

void AppModel::setParedesDoArranjo(const ArranjoDasBordas::Paredes& paredes) {
    organizacao_->mudaramAsParedes(paredes);
}

// With no server the set is empty, the same as a device that announced nothing. Otherwise the call
// waits for the server, so a loop over devices waits once per device asked.
std::set<Capability> AppModel::anunciou(const std::string& deviceId) const {
    if (!server_)
        return {};
    return server_->capabilities(deviceId);
}

std::vector<ArranjoDasBordas::Alvo> AppModel::alvosDoArrasto() const {
    std::vector<ArranjoDasBordas::Alvo> alvos;
    if (!server_)
        return alvos;
    for (const PeerRow& row : peers_) {
        // Checked first so that the server is not asked about devices that are offline or switched
        // off.
        if (!row.isConnected || arrastoDesligado_.contains(row.id()))
            continue;
        const auto anuncio = DragAnnouncements::of(anunciou(row.id()));
        const bool computador = AceiteDoArrasto::ehComputador(row.peer.platform);
        // The two kinds need different announcements: a computer that announces only drag is left
        // out, while a phone that announces only drag is kept.
        if (computador ? !anuncio.computer : !anuncio.drag)
            continue;
        alvos.push_back({row.id(), anuncio.edges, computador});
    }
    return alvos;
}

// The rows are searched first and the trust store second, so a trusted device without a row still
// gets its platform. An id found in neither gives unknown.
Platform AppModel::plataforma(const std::string& deviceId) const {
    for (const PeerRow& row : peers_) {
        if (row.id() == deviceId)
            return row.peer.platform;
    }
    if (trustStore_) {
        if (const auto peer = trustStore_->peerForDeviceId(deviceId))
            return peer->platform;
    }
    return Platform::unknown;
}

AceiteDoArrasto::Remetente AppModel::remetente(const std::string& deviceId) const {
    // The announcement is only read for computers; whatever else sends is a plain device, whatever
    // it announces.
    if (!AceiteDoArrasto::ehComputador(plataforma(deviceId)))
        return AceiteDoArrasto::Remetente::aparelho;
    return DragAnnouncements::of(anunciou(deviceId)).computer
               ? AceiteDoArrasto::Remetente::computadorComArrasto
               : AceiteDoArrasto::Remetente::computadorSemArrasto;
}

void AppModel::setArrastoDesligado(std::set<std::string> ids) {
    // Compared before the move, which leaves ids without its contents. The list is written on each
    // call, but the signal goes out only on a real change.
    const bool mudou = ids != arrastoDesligado_;
    arrastoDesligado_ = std::move(ids);
    parts_.defaults->setStringList(
        kChaveArrastoDesligado,
        Defaults::StringList(arrastoDesligado_.begin(), arrastoDesligado_.end()));
    if (mudou)
        Q_EMIT arrastoDesligadoChanged();
}

void AppModel::definirArrasto(const std::string& deviceId, bool ligado) {
    // The set holds the devices that are off, so one never touched by the user counts as on.
    // Repeating the same choice leaves the set unchanged.
    auto ids = arrastoDesligado_;
    if (ligado)
        ids.erase(deviceId);
    else
        ids.insert(deviceId);
    setArrastoDesligado(std::move(ids));
    // Runs after the set is stored, so that the refreshed edges see the new choice.
    ext_->atualizarBordas(true);
}

void AppModel::setTelasDoArrasto(std::map<std::string, DragScreen> telas) {
    if (telas == telasDoArrasto_)
        return;
    telasDoArrasto_ = std::move(telas);
    json::Json objeto = json::Json::object();
    // Saved as an object of width and height pairs in millimetres, such as {"id":[70,150]}, the
    // shape lerTelasDoArrasto expects.
    for (const auto& [id, tela] : telasDoArrasto_)
        objeto[id] = json::Json::array({tela.widthMm, tela.heightMm});
    try {
        parts_.defaults->setString(kChaveTelasDoArrasto, json::write(objeto));
    } catch (const Error&) {
        // If the map cannot be written as JSON, an empty object replaces the saved text. The sizes
        // stay in memory for this run and the signal still goes out.
        parts_.defaults->setString(kChaveTelasDoArrasto, "{}");
    }
    Q_EMIT telasDoArrastoChanged();
}

std::map<std::string, DragScreen> AppModel::lerTelasDoArrasto(const Defaults& defaults) {
    std::map<std::string, DragScreen> telas;
    const auto texto = defaults.stringValue(kChaveTelasDoArrasto);
    if (!texto)
        return telas;
    json::Json objeto;
    try {
        objeto = json::parse(*texto);
    } catch (const Error&) {
        return telas;
    }
    if (!objeto.is_object())
        return telas;
    for (const auto& [id, valor] : objeto.items()) {
        // A value that is not an array of numbers discards the whole map, while a wrong count or a
        // size that is not positive only skips its entry. So {"a":[70,150],"b":[70]} keeps a, but
        // {"a":[70,150],"b":"x"} keeps nothing.
        if (!valor.is_array() ||
            !std::ranges::all_of(valor, [](const json::Json& n) { return n.is_number(); }))
            return {};
        if (valor.size() != 2)
            continue;
        const double largura = valor[0].get<double>();
        const double altura = valor[1].get<double>();
        if (largura > 0 && altura > 0)
            telas[id] = DragScreen{largura, altura};
    }
    return telas;
}

std::vector<AppModel::AparelhoDoArranjo> AppModel::aparelhosDoArranjo() const {
    std::vector<AparelhoDoArranjo> linhas;
    const ArranjoDasBordas& a = organizacao_->arranjo();
    for (const PeerRow& row : peers_) {
        const Platform p = row.peer.platform;
        // A disconnected device gets the default announcement without asking the server.
        const auto anuncio =
            row.isConnected ? DragAnnouncements::of(anunciou(row.id())) : DragAnnouncements{};
        const bool ligado = !arrastoDesligado_.contains(row.id());
        const bool computador = AceiteDoArrasto::ehComputador(p);
        // Phones are listed even when offline or switched off. A computer needs the announcement
        // or an entry in the arrangement, and an unknown platform must be switched on and announce
        // drag. Any device that holds a side is listed too, so that a place in use does not vanish
        // from the list.
        const bool listado =
            p == Platform::android || p == Platform::ios ||
            (computador && (anuncio.computer || a.computadores.contains(row.id()))) ||
            (p == Platform::unknown && ligado && anuncio.drag) || a.ladoDe(row.id()).has_value();
        if (!listado)
            continue;
        std::optional<DragScreen> tela;
        if (const auto it = telasDoArrasto_.find(row.id()); it != telasDoArrasto_.end())
            tela = it->second;
        // A connected computer that does not announce dragging is shown as not connected, since it
        // cannot take part.
        const bool conectado = computador ? row.isConnected && anuncio.computer : row.isConnected;
        linhas.push_back({row.id(), row.peer.displayName, p, tela, conectado, ligado,
                          conectado ? std::optional<bool>(anuncio.edges) : std::nullopt});
    }
    return linhas;
}

bool AppModel::algumArrastoLigado() const {
    // Counts listed devices whether connected or not; with an empty list the answer is false.
    return std::ranges::any_of(aparelhosDoArranjo(),
                               [](const AparelhoDoArranjo& a) { return a.arrastoLigado; });
}

int AppModel::semBordaContagem() const {
    return arranjo().semBordaContagem(alvosDoArrasto());
}

std::set<std::string> AppModel::semCimaNemEmbaixo() const {
    std::set<std::string> ids;
    for (const auto& linha : aparelhosDoArranjo()) {
        // True only when the value is present and false. An offline device has no value and must
        // not be taken for one without top and bottom edges, which a plain negation would do.
        if (linha.bordas4 == false)
            ids.insert(linha.id);
    }
    return ids;
}

std::vector<PeerRow> AppModel::aparelhosComArrasto() const {
    const auto linhas = aparelhosDoArranjo();
    std::vector<PeerRow> resultado;
    for (const PeerRow& row : peers_) {
        const Platform p = row.peer.platform;
        const bool computadorListado =
            AceiteDoArrasto::ehComputador(p) &&
            std::ranges::any_of(linhas, [&](const auto& l) { return l.id == row.id(); });
        // Narrower than aparelhosDoArranjo: a device of unknown platform stays out even when it is
        // listed there.
        if (p == Platform::android || p == Platform::ios || computadorListado)
            resultado.push_back(row);
    }
    return resultado;
}

std::set<std::string> AppModel::pareados() const {
    std::set<std::string> ids;
    // Takes connected and disconnected rows alike, since being paired does not depend on a
    // session.
    for (const PeerRow& row : peers_)
        ids.insert(row.id());
    return ids;
}

std::string AppModel::fraseSemAparelhoComArrasto(bool temPareado) {
    // The settings window shows it through the translations.
    return temPareado
               ? QT_TRANSLATE_NOOP("Quorveline", "Nenhum aparelho que arraste com este computador.")
               : QT_TRANSLATE_NOOP("Quorveline", "Nenhum aparelho pareado.");
}

}  // namespace quorveline::app
