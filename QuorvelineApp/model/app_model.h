#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <QObject>
#include <QThreadPool>

class QTimer;

#include "QuorvelineApp/edge/chegadas_do_arrasto.h"
#include "QuorvelineApp/edge/modelo_do_arrasto.h"
#include "QuorvelineApp/edge/organizacao_das_bordas.h"
#include "QuorvelineApp/edge/saidas_do_arrasto.h"
#include "QuorvelineApp/edge/sobreposicoes.h"
#include "QuorvelineApp/model/app_model_rows.h"
#include "QuorvelineApp/model/app_services.h"
#include "QuorvelineApp/model/camera_virtual_ausente.h"
#include "QuorvelineApp/model/model_extensions.h"
#include "QuorvelineApp/model/notificacoes_silenciosas.h"
#include "QuorvelineApp/ports/app_model_port.h"
#include "QuorvelineApp/ports/atalho_port.h"
#include "QuorvelineApp/ports/pedido_de_envio.h"
#include "QuorvelineApp/ports/screen_model_port.h"
#include "QuorvelineApp/quickshare/quick_share.h"
#include "QuorvelineCore/clipboard/clipboard_do_mac.h"
#include "QuorvelineCore/clipboard/clipboard_do_sistema.h"
#include "QuorvelineCore/clipboard/envio_avulso.h"
#include "QuorvelineCore/clipboard/image_codec.h"
#include "QuorvelineCore/clipboard/pasteboard_backend.h"
#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/common/defaults.h"
#include "QuorvelineCore/common/folded_log_lines.h"
#include "QuorvelineCore/discovery/discovered_device.h"

namespace quorveline::app {

// The application's one central state object: it makes and runs the core
// services (control server, discovery, pairing window, trust store), turns
// their events into observable state and offers the user's operations on peers,
// pairing and transfers. Lives on the main thread; every change signal fires
// only when the value really changed. The services run on their own threads
// and reach the model only through their event streams, posted to the Qt loop.
class AppModel final : public QObject, public AppModelPort {
    Q_OBJECT

  public:
    // The last clipboard text a device wrote here.
    struct ClipboardRecebido {
        std::string deviceId;
        std::string deQuem;
        std::string resumo;
        bool truncado = false;
        Clock::WallTime quando{};
        bool operator==(const ClipboardRecebido&) const = default;
    };

    // An outgoing pairing attempt as its window shows it.
    struct PareamentoSaindo {
        std::string id;
        std::string deviceId;
        std::string displayName;
        std::optional<std::string> code;
        std::string status;
        bool terminou = false;
        bool operator==(const PareamentoSaindo&) const = default;
    };

    using Background = std::function<void(std::function<void()>)>;

    struct Parts {
        AppServices services;
        std::shared_ptr<Defaults> defaults;
        // The desktop clipboard; null: received clipboard texts are not written.
        std::shared_ptr<ClipboardDoSistema> pasteboard;
        // Later parts of the application; null: nothing of them happens.
        std::shared_ptr<ModelExtensions> extensions;
        // Runs a start-up step off the main thread; empty: the model's own pool.
        Background background;
        std::shared_ptr<const Clock> clock;
        // The diagnostic log; empty: nothing is written.
        std::function<void(std::string_view)> diagnostico;
        std::function<void()> iniciarDiagnostico;
        // The computer's name when the user chose none; empty: the host name.
        std::string hostName;
        // The receive folder when the user chose none.
        std::function<std::optional<std::filesystem::path>()> defaultDownloads;
        std::string appVersion;
        std::chrono::milliseconds reconexaoDura{2000};

        // ---- clipboard sends, hot key, notifications ----
        // The desktop clipboard as one-shot sends read it (text, images, files);
        // null: such a send finds nothing copied.
        std::shared_ptr<PasteboardBackend> geral;
        std::shared_ptr<const ImageCodec> imageCodec;
        // Where clipboard images are prepared; empty: Pasteboard::pastaDasImagens().
        std::filesystem::path pastaDasImagens;
        // The mirrored-notification service; null: a quiet one.
        std::shared_ptr<NotificacoesPort> notificacoes;
        // The global hot key; null: one that never registers.
        std::shared_ptr<AtalhoPort> atalho;
        std::chrono::milliseconds intervaloDoClipboard{500};
        std::chrono::milliseconds esperaDoAck{5000};
        std::chrono::milliseconds exibicaoDoEnvio{15000};
        // Asks the user before a send started by a link goes out; empty: sends.
        ConfirmarEnvio confirmarEnvio;
        // The Quick Share receiving engine; null: the real one, started only when
        // Quick Share is switched on.
        std::shared_ptr<QuickShareEngine> quickShareEngine;
        // The overlays edge drag draws on, made for this model; empty: nothing
        // is drawn (the drag rules run the same).
        std::function<std::shared_ptr<PalcoDoArrasto>(AppModel&)> palcoDoArrasto;
        // Makes the monitor model, given the notification service; empty: no
        // extra display (MonitorIndisponivel).
        std::function<std::unique_ptr<ScreenModelPort>(NotificacoesPort&)> screen;
        // The virtual-camera installer; null: one that never sees a camera.
        std::shared_ptr<CameraVirtualPort> cameraVirtual;
    };

    // Where a one-shot clipboard send was started.
    enum class OrigemDoEnvio { menu, atalho, url };

    static constexpr const char* kChaveUltimoDestino = "clipboard.ultimoDestino";
    static constexpr const char* kChaveAtalho = "clipboard.atalho";

    static constexpr const char* kChaveDisplayName = "quorveline.displayName";
    static constexpr const char* kChavePasta = "quorveline.downloadsBookmark";
    static constexpr const char* kChaveUltimaPorta = "quorveline.lastPort";
    static constexpr const char* kChaveQuickShare = "quickshare.ligado";
    static constexpr const char* kChaveAceiteAutomatico = "transferencia.aceitar-sem-perguntar";
    static constexpr const char* kChaveRevelarDesligado = "transferencia.revelar-desligado";
    static constexpr const char* kChaveNotificacoes = "notificacoes.desligadas";
    static constexpr const char* kChaveClipboardDesligado = "clipboard.desligado";
    static constexpr const char* kChaveClipboardAutomatico = "clipboard.automatico";
    static constexpr const char* kErroDeInicio = QT_TRANSLATE_NOOP(
        "Quorveline",
        "O Quorveline não conseguiu iniciar. Feche e abra de novo; o diagnóstico tem os detalhes.");
    // Why the rows of a run end when the services stop under them.
    static constexpr const char* kMotivoServicoParado = "servidor parado";
    static constexpr const char* kMotivoAparelhoSaiu = "aparelho desconectado";

    explicit AppModel(Parts parts, QObject* parent = nullptr);
    ~AppModel() override;

    // ---- AppModelPort ----
    void start() override;
    void stop() override;
    void aplicarAtalho() override;
    bool temMirrorViewer() const override;
    ScreenModelPort& screen() override;
    CameraVirtualPort& cameraVirtual() override { return *camera_; }
    NotificacoesPort& notificacoes() override { return *notif_; }
    QuickSharePort& quickShare() override { return *quickShare_; }
    QuickShare& quickShareBridge() { return *quickShare_; }
    void setJanelas(WindowAction abrir, WindowAction fechar) override;
    ServerStatus status() const override { return status_; }
    bool algumConectado() const override;
    void setAoMudar(std::function<void()> observer) override { aoMudar_ = std::move(observer); }

    // ---- state ----
    bool reconectando() const { return reconectando_; }
    const std::optional<CertificateIdentity>& identity() const { return identity_; }
    std::optional<SecIdentityFactory::Source> credentialSource() const { return credentialSource_; }
    const std::vector<DiscoveredDevice>& discovered() const { return discovered_; }
    const std::vector<PeerRow>& peers() const { return peers_; }
    const std::vector<TransferRow>& transfers() const { return transfers_; }
    const std::optional<PairingInvitation>& invitation() const { return invitation_; }
    std::optional<Clock::WallTime> invitationExpiresAt() const { return invitationExpiresAt_; }
    const std::optional<PendingPairing>& pendingPairing() const { return pendingPairing_; }
    const std::optional<TransferCoordinator::IncomingOffer>& pendingTransfer() const {
        return pendingTransfer_;
    }
    const std::optional<std::filesystem::path>& downloadsURL() const { return downloadsURL_; }
    const std::string& displayName() const { return displayName_; }
    const std::optional<std::string>& startupError() const { return startupError_; }
    const std::optional<ClipboardRecebido>& ultimoClipboard() const { return ultimoClipboard_; }
    const std::optional<PareamentoSaindo>& pareamentoSaindo() const { return pareamentoSaindo_; }
    bool clipboardUniversal() const { return clipboardUniversal_; }
    const std::set<std::string>& clipboardDesligado() const { return clipboardDesligado_; }
    const std::shared_ptr<ServerPort>& server() const { return server_; }
    const std::shared_ptr<TrustStore>& trustStore() const { return trustStore_; }
    const std::shared_ptr<PairingWindow>& pairingWindow() const { return pairingWindow_; }

    bool aceitarSemPerguntar() const;
    bool revelarAoReceber() const;
    bool quickShareLigado() const;
    // Stores the switch and makes this computer visible or invisible at once.
    void setQuickShareLigado(bool ligado);
    // The settings' receiving switches; each stores its key only on a real change.
    void setAceitarSemPerguntar(bool ligado);
    void setRevelarAoReceber(bool ligado);
    // The name as the user types it: stored at every keystroke, advertised at
    // most every kIntervaloDoAnuncio (the last name always goes out).
    void digitarDisplayName(const std::string& name);
    static constexpr std::chrono::milliseconds kIntervaloDoAnuncio{500};
    // The settings store the windows read beside the model (the language choice).
    const std::shared_ptr<Defaults>& defaults() const { return parts_.defaults; }
    // One line of the diagnostic log, written for a window.
    void registrar(std::string_view text) const { log(text); }
    // A relaunch now would interrupt something.
    bool algoEmAndamento() const;

    // ---- operations ----
    // Stops and starts the services again; ignored while one is under way.
    void forcarReconexao();
    // Opens the pairing window for a QR invitation while the server runs.
    void openPairing();
    // Closes the core pairing window and drops the invitation: its code is void.
    void fecharConvite();
    void respondToPairing(bool accept);
    void forget(const std::string& deviceId);
    // The settings offer to pair with a computer seen on the network.
    bool podeParear(const DiscoveredDevice& device) const;
    // Dials a computer seen on the network and invites it to pair.
    void pedirPareamento(const DiscoveredDevice& device);
    // The outgoing-pairing window closed: the attempt and its link go.
    void fecharPareamentoSaindo();
    // The phrase for the reason of a refused pairing.
    static std::string motivoDoPareamento(const std::optional<std::string>& reason);
    // The answer to an incoming file offer; an acceptance adds its row.
    void responder(const TransferCoordinator::IncomingOffer& offer, bool accept);
    // The confirmation window takes the offer before it answers.
    void setPendingTransfer(std::optional<TransferCoordinator::IncomingOffer> offer);
    // Stores the name and re-publishes the advertisement, also for an equal name.
    void setDisplayName(const std::string& name);
    // The folder dialog, then usarPastaDeRecebimento with the choice.
    void chooseDownloadsFolder();
    // Remembers the folder and restarts the services so the server takes it.
    void usarPastaDeRecebimento(const std::filesystem::path& folder);

    // What the monitor model asks of the application.
    struct TabletConectado {
        std::string deviceId;
        std::string nome;
        bool operator==(const TabletConectado&) const = default;
    };
    std::vector<TabletConectado> tabletsConectados() const;
    void abrirPareamentoDoMonitor();

    // ---- clipboard: automatic sync ----
    void setClipboardUniversal(bool ligado);
    // Switches one device on or off for clipboard sync.
    void definirClipboard(const std::string& deviceId, bool ligado);
    // Starts the half-second poll when sync is on and it does not run.
    void ligarObservadorDeClipboard();
    bool pollAtivo() const { return relogioDoClipboard_ != nullptr; }

    // ---- clipboard: one-shot sends and the hot key ----
    const std::optional<EnvioAvulso::Estado>& envioAvulso() const { return envioAvulso_; }
    OrigemDoEnvio origemDoEnvio() const { return origemDoEnvio_; }
    bool atalhoDoClipboard() const { return atalhoDoClipboard_; }
    void setAtalhoDoClipboard(bool ligado);
    const std::optional<std::string>& erroDoAtalho() const { return erroDoAtalho_; }
    AtalhoPort& atalho() { return *atalho_; }
    void enviarAreaDeTransferencia(const std::vector<std::string>& para, OrigemDoEnvio origem);
    void enviarAreaDeTransferenciaDeFora(const std::optional<std::string>& aparelho,
                                         OrigemDoEnvio origem);

    // ---- window opening and mirror requests from links ----
    // Opens a window through the installed opener; nothing before it is set.
    void abrir(const std::string& windowId) const { abrirJanela(windowId); }
    // Closes a window through the installed closer; nothing before it is set.
    void fechar(const std::string& windowId) const {
        if (fecharJanela_)
            fecharJanela_(windowId);
    }
    bool espelhoOcupado() const;
    void startMirror(const std::string& deviceId, MirrorQuality quality, MirrorSource source,
                     std::optional<MirrorFacing> facing);
    void startControl();
    void escolherFonteDaJanela(MirrorSource source);

    // ---- files handed over by the desktop for the transfers window ----
    const std::vector<std::filesystem::path>& arquivosDoFinder() const { return arquivosDoFinder_; }
    void setArquivosDoFinder(std::vector<std::filesystem::path> urls);

    // ---- what the windows read beside the state ----
    const Clock& relogio() const { return *parts_.clock; }
    // The desktop clipboard the application copies into; null when it has none.
    PasteboardBackend* areaGeral() const { return parts_.geral.get(); }
    // Removes the rows of that transfer; the transfer itself goes on untouched.
    void dismissTransfer(const std::string& transferId);

    // Requests that wait for the user, oldest first; the head is the pending one
    // the prompts show. Beyond the limits, a newcomer is refused at once.
    static constexpr std::size_t kPareamentosNaFila = 8;
    static constexpr std::size_t kOfertasNaFila = 32;
    const std::deque<PendingPairing>& filaDePareamentos() const { return filaDePareamentos_; }
    const std::deque<TransferCoordinator::IncomingOffer>& filaDeOfertas() const {
        return filaDeOfertas_;
    }

    // ---- edge drag: arrangement, colours, targets ----
    static constexpr const char* kChaveArrastoDesligado = "arrasto.desligado";
    static constexpr const char* kChaveTelasDoArrasto = "arrasto.telas";

    // One row of the arrangement window.
    struct AparelhoDoArranjo {
        std::string id;
        std::string nome;
        Platform plataforma = Platform::unknown;
        std::optional<DragScreen> tela;
        bool conectado = false;
        bool arrastoLigado = true;
        std::optional<bool> bordas4;
        bool operator==(const AparelhoDoArranjo&) const = default;
    };

    const ArranjoDasBordas& arranjo() const { return organizacao_->arranjo(); }
    const CoresDasBordas& cores() const { return organizacao_->cores(); }
    void setArranjo(const ArranjoDasBordas& novo) { organizacao_->definirArranjo(novo); }
    void setCores(const CoresDasBordas& novas) { organizacao_->definirCores(novas); }
    // Placing, taking off, painting, undoing and learning (main thread).
    OrganizacaoDasBordas& organizacao() { return *organizacao_; }
    ModeloDoArrasto& arrasto() { return arrasto_; }
    // The outgoing drag the edge strips drive.
    SaidasDoArrasto& saidas() { return *saidas_; }
    // The overlays of edge drag; null in a model built without them.
    PalcoDoArrasto* palcoDoArrasto() const { return palcoDoArrasto_.get(); }
    const ArranjoDasBordas::Paredes& paredesDoArranjo() const { return organizacao_->paredes(); }
    // The walls measured in mm changed (the desktop side measures them).
    void setParedesDoArranjo(const ArranjoDasBordas::Paredes& paredes);
    std::vector<ArranjoDasBordas::Alvo> alvosDoArrasto() const;
    AceiteDoArrasto::Remetente remetente(const std::string& deviceId) const;
    Platform plataforma(const std::string& deviceId) const;
    const std::set<std::string>& arrastoDesligado() const { return arrastoDesligado_; }
    void setArrastoDesligado(std::set<std::string> ids);
    void definirArrasto(const std::string& deviceId, bool ligado);
    const std::map<std::string, DragScreen>& telasDoArrasto() const { return telasDoArrasto_; }
    void setTelasDoArrasto(std::map<std::string, DragScreen> telas);
    static std::map<std::string, DragScreen> lerTelasDoArrasto(const Defaults& defaults);
    std::vector<AparelhoDoArranjo> aparelhosDoArranjo() const;
    // The arrangement row of the menu: some listed device has edge drag on,
    // and how many current drag targets no edge leads to.
    bool algumArrastoLigado() const;
    int semBordaContagem() const;
    std::set<std::string> semCimaNemEmbaixo() const;
    std::vector<PeerRow> aparelhosComArrasto() const;
    std::set<std::string> pareados() const;
    static std::string fraseSemAparelhoComArrasto(bool temPareado);

    // One server event, as the server's stream delivers it (tests may call it).
    void handle(const ControlServerEvent& event);
    void handle(const DiscoveryService::Event& event);

  signals:
    void statusChanged();
    void reconectandoChanged();
    void identityChanged();
    void credentialSourceChanged();
    void discoveredChanged();
    void peersChanged();
    void transfersChanged();
    void invitationChanged();
    void pendingPairingChanged();
    void pendingTransferChanged();
    void downloadsURLChanged();
    void displayNameChanged();
    void startupErrorChanged();
    void ultimoClipboardChanged();
    void pareamentoSaindoChanged();
    void clipboardUniversalChanged();
    void clipboardDesligadoChanged();
    void envioAvulsoChanged();
    void atalhoDoClipboardChanged();
    void erroDoAtalhoChanged();
    void arquivosDoFinderChanged();
    void arranjoChanged();
    void arrastoDesligadoChanged();
    void telasDoArrastoChanged();
    void cameraVirtualChanged();

  private:
    void log(std::string_view text) const;
    // A line about a connection; strangers can make many, so they are folded.
    void logConnection(std::string text) const;
    // A line a peer can make with every message it sends: one of each `kind`
    // per 10 s, the rest counted.
    void logFolded(const std::string& kind, std::string text) const;
    void runInBackground(std::function<void()> work);
    void attach(std::uint64_t run, IdentityStore::Loaded loaded,
                std::shared_ptr<TrustStore> trustStore, std::string name,
                std::optional<std::filesystem::path> downloads, std::string version);
    void observe(std::uint64_t run);
    void failStart(const std::string& step, const std::string& description);
    void refreshPeers();
    void setConnected(const std::string& deviceId, bool connected);
    void endRun();
    void abrirJanela(const std::string& id) const;
    // Makes the monitor model and installs its window, tablet and pairing hooks.
    void ligarScreen();

    void setStatus(ServerStatus status);
    void setStartupError(std::optional<std::string> error);
    void setPeers(std::vector<PeerRow> peers);
    void setPendingPairing(std::optional<PendingPairing> pairing);
    void setInvitation(std::optional<PairingInvitation> invitation,
                       std::optional<Clock::WallTime> expiresAt);
    void setReconectando(bool value);
    void insertTransfer(TransferRow row);
    template <typename Change>
    void updateTransfer(const std::string& transferId, Change change);
    void notifyShell();

    // transfer and clipboard events
    void onIncomingTransfer(const TransferCoordinator::IncomingOffer& offer);
    void onTransferFailed(const std::string& transferId, const std::string& reason);
    void onClipboard(const std::string& deviceId, const std::string& displayName,
                     const std::string& text, bool truncated, bool manual, bool sensitive,
                     const std::optional<std::string>& clipboardId);
    void rememberEnded(const std::string& transferId, const std::string& reason);
    void onClienteEvent(const std::string& attempt, const EventoDoCliente& event);
    void setPareamentoSaindo(std::optional<PareamentoSaindo> value);
    void endAttempt(const std::string& attempt);

    // clipboard driver and one-shot sends
    void verificarClipboard();
    void responderClipboard(const std::string& deviceId, const std::string& clipboardId);
    void registrarAck(const ClipboardAckPayload& ack, const std::string& deviceId);
    void envioAvulsoTerminou(const std::string& transferId);
    void envioAvulsoFalhou(const std::string& transferId, const std::string& frase);
    void mostrar(EnvioAvulso::Estado estado);
    void esperarAck(const std::string& correlacao, const Uuid& envio);
    void prepararImagem(Bytes bytes, ConteudoDoClipboard::Imagem formato, const Uuid& envio);
    struct ImagemPreparada;
    void imagemPreparada(const ImagemPreparada& resultado, const Uuid& envio);
    void avisar(const std::string& frase);
    PedidoDeEnvio pedidoDoClipboard(const std::vector<std::string>& ids) const;
    // The hot key of a build without one: it never registers.
    static std::shared_ptr<AtalhoPort> semAtalho();
    std::filesystem::path pastaDasImagens() const;
    std::optional<std::int64_t> tamanho(const std::filesystem::path& file) const;

    // Connection lines per 10 s beyond the first 20 are only counted.
    mutable FoldedLogLines conexoesNoLog_{std::chrono::seconds(10), 20};
    mutable std::map<std::string, FoldedLogLines> dobradasNoLog_;
    Parts parts_;
    QThreadPool pool_;
    std::unique_ptr<ScreenModelPort> screen_;
    std::shared_ptr<CameraVirtualPort> camera_;
    NotificacoesSilenciosas notificacoes_;
    std::unique_ptr<QuickShare> quickShare_;
    ModelExtensions noExtensions_;
    ModelExtensions* ext_ = nullptr;

  public:
    // The later parts the menu reads (mirror, arrangement); never null.
    ModelExtensions& extensions() const { return *ext_; }

  private:
    WindowAction abrirJanela_;
    WindowAction fecharJanela_;
    std::function<void()> aoMudar_;

    // The run of the services that events and start-up steps belong to; a
    // stop or restart makes everything of the earlier run stale.
    std::shared_ptr<std::atomic<std::uint64_t>> run_ =
        std::make_shared<std::atomic<std::uint64_t>>(0);

    ServerStatus status_;
    bool reconectando_ = false;
    std::optional<CertificateIdentity> identity_;
    std::optional<SecIdentityFactory::Source> credentialSource_;
    std::vector<DiscoveredDevice> discovered_;
    std::vector<PeerRow> peers_;
    std::vector<TransferRow> transfers_;
    std::optional<PairingInvitation> invitation_;
    std::optional<Clock::WallTime> invitationExpiresAt_;
    std::optional<PendingPairing> pendingPairing_;
    std::optional<TransferCoordinator::IncomingOffer> pendingTransfer_;
    std::optional<std::filesystem::path> downloadsURL_;
    std::string displayName_;
    std::optional<std::string> startupError_;
    std::shared_ptr<TrustStore> trustStore_;
    std::shared_ptr<PairingWindow> pairingWindow_;
    std::shared_ptr<ServerPort> server_;
    std::shared_ptr<DiscoveryPort> discovery_;
    std::optional<ClipboardRecebido> ultimoClipboard_;
    std::optional<PareamentoSaindo> pareamentoSaindo_;
    std::shared_ptr<PairingClientPort> clienteDePareamento_;
    std::set<std::string> clipboardDesligado_;
    bool clipboardUniversal_ = true;
    ClipboardDoMac clipboard_{0};
    QTimer* relogioDoClipboard_ = nullptr;
    NotificacoesPort* notif_ = nullptr;
    std::shared_ptr<AtalhoPort> atalho_;
    std::optional<EnvioAvulso::Estado> envioAvulso_;
    OrigemDoEnvio origemDoEnvio_ = OrigemDoEnvio::menu;
    std::optional<Uuid> envioEncerrado_;
    bool atalhoDoClipboard_ = false;
    std::optional<std::string> erroDoAtalho_;
    std::vector<std::filesystem::path> arquivosDoFinder_;
    void anunciarNome();
    QTimer* anuncioDoNome_ = nullptr;
    bool nomePorAnunciar_ = false;

    // edge drag
    class ArredoresDoArrasto;
    void ligarArrasto();
    std::set<Capability> anunciou(const std::string& deviceId) const;
    std::shared_ptr<ArredoresDoArrasto> arredoresDoArrasto_;
    std::shared_ptr<OrganizacaoDasBordas> organizacao_;
    ModeloDoArrasto arrasto_;
    std::set<std::string> arrastoDesligado_;
    std::map<std::string, DragScreen> telasDoArrasto_;
    // the overlays both drivers draw on (made before them, gone after them)
    std::shared_ptr<PalcoDoArrasto> palcoDoArrasto_;
    // drags devices throw at us, and their answers to ours
    class ArredoresDaChegada;
    std::shared_ptr<ArredoresDaChegada> arredoresDaChegada_;
    ChegadasDoArrasto::Palco palcoSemSobreposicoes_;
    std::unique_ptr<ChegadasDoArrasto> chegadas_;
    // drags leaving towards devices, driven by the edge strips
    class ArredoresDaSaida;
    std::shared_ptr<ArredoresDaSaida> arredoresDaSaida_;
    SaidasDoArrasto::Palco palcoDaSaidaVazio_;
    std::unique_ptr<SaidasDoArrasto> saidas_;

    // Devices with an open trusted session in this run, as the server reports.
    std::set<std::string> conectados_;
    // The waiting requests behind pendingPairing_ and pendingTransfer_ (their heads).
    std::deque<PendingPairing> filaDePareamentos_;
    std::deque<TransferCoordinator::IncomingOffer> filaDeOfertas_;
    void enfileirarPareamento(const PendingPairing& pairing);
    void tirarPareamento(const std::string& deviceId);
    void enfileirarOferta(const TransferCoordinator::IncomingOffer& offer);
    void tirarOfertas(const std::function<bool(const TransferCoordinator::IncomingOffer&)>& which);
    void mostrarCabecas();

    // Transfers that ended before they had a row (an offer whose device left),
    // newest last, so a late acceptance ends its row at once.
    std::deque<std::pair<std::string, std::string>> terminadasSemLinha_;
};

}  // namespace quorveline::app
