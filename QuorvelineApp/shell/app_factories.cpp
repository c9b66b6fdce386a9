// Wires the application delegate to the real parts of this desktop.

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QWidget>

#include "QuorvelineApp/camera/camera_virtual.h"
#include "QuorvelineApp/camera/dispositivos_de_camera.h"
#include "QuorvelineApp/camera/gestor_linux.h"
#include "QuorvelineApp/camera/sumidouro_do_espelho.h"
#include "QuorvelineApp/clipboard/qt_image_codec.h"
#include "QuorvelineApp/clipboard/qt_pasteboard.h"
#include "QuorvelineApp/faixas/bordas_da_mesa.h"
#include "QuorvelineApp/faixas/bordas_do_modelo.h"
#include "QuorvelineApp/faixas/vigia_x11.h"
#include "QuorvelineApp/hotkey/atalho_x11.h"
#include "QuorvelineApp/language/idioma_do_app.h"
#include "QuorvelineApp/links/finder_send.h"
#include "QuorvelineApp/links/ouvinte_de_janelas.h"
#include "QuorvelineApp/links/servico_de_envio.h"
#include "QuorvelineApp/links/url_scheme.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/model/core_services.h"
#include "QuorvelineApp/monitor/motor_do_desktop.h"
#include "QuorvelineApp/monitor/screen_model.h"
#include "QuorvelineApp/notifications/notificacoes_espelhadas.h"
#include "QuorvelineApp/novidades/novidades_model.h"
#include "QuorvelineApp/shell/app_delegate.h"
#include "QuorvelineApp/shell/app_identity.h"
#include "QuorvelineApp/shell/app_paths.h"
#include "QuorvelineApp/shell/desktop_extensions.h"
#include "QuorvelineApp/shell/diagnostic_log.h"
#include "QuorvelineApp/shell/paredes_da_mesa.h"
#include "QuorvelineApp/shell/telas_x11.h"
#include "QuorvelineApp/sobreposicoes/palco_das_sobreposicoes.h"
#include "QuorvelineApp/updates/reabertura.h"
#include "QuorvelineApp/updates/updater.h"
#include "QuorvelineApp/views/arrasto/aviso_do_finder.h"
#include "QuorvelineApp/views/confirmacao_de_envio.h"
#include "QuorvelineCore/camera/camera_socket.h"
#include "QuorvelineCore/clipboard/pasteboard.h"
#include "QuorvelineCore/novidades/uso_anterior.h"
#include "QuorvelineScreen/host/screen_diagnostics.h"
#include "QuorvelineScreen/state/observador_do_sistema.h"

namespace quorveline::app {

namespace {

// The strips' owner tells the model's overlay stage when the screens change.
class SobreposicoesDoPalco final : public SobreposicoesDasBordas {
  public:
    // A QPointer turns null when the model is destroyed, so strips that still hold this object
    // afterwards call into nothing instead of a dead model.
    explicit SobreposicoesDoPalco(QPointer<AppModel> model) : model_(std::move(model)) {}
    void reposicionar() override {
        // Both tests matter: the model may be gone, and a model whose overlay stage has not been
        // made has nothing to re-place.
        if (model_ && model_->palcoDoArrasto())
            model_->palcoDoArrasto()->reposicionar();
    }

  private:
    QPointer<AppModel> model_;
};

// The desktop clipboard as the clipboard policy reads and writes it.
class DesktopClipboard final : public ClipboardDoSistema {
  public:
    // Keeps a share of the backend because geral_ is built on a reference to it. The same backend
    // also goes to the model as parts.geral, so both work on one clipboard object.
    explicit DesktopClipboard(std::shared_ptr<QtPasteboard> backend)
        : backend_(std::move(backend)), geral_(*backend_) {}
    std::int64_t changeCount() const override { return geral_.changeCount(); }
    LeituraDoPasteboard ler() const override { return geral_.ler(); }
    bool escrever(const std::string& texto, bool sensivel) override {
        return geral_.escrever(texto, sensivel);
    }

  private:
    // Must stay declared before geral_: members are initialised in declaration order, and geral_
    // is constructed from *backend_.
    std::shared_ptr<QtPasteboard> backend_;
    Pasteboard::Geral geral_;
};

// Thrown by the identity loader that the model factory puts in place when
// AppPaths::dataDirectory() answers an empty string.
class NoDataDirectory : public Error {
  public:
    NoDataDirectory() : Error("sem pasta de dados para a identidade e os pareamentos") {}
};

// Builds the sender shared by the send service and the URL handler's file list. Accepted files end
// up in the model through setArquivosDoFinder, while the question and the refusal go to
// ConfirmacaoDeEnvio. The model is captured by reference, so the result must not outlive it.
FinderSend finderSendDe(AppModel& model) {
    FinderSend::Destino destino;
    destino.guardar = [&model](std::vector<std::filesystem::path> urls) {
        model.setArquivosDoFinder(std::move(urls));
    };
    destino.perguntar = &ConfirmacaoDeEnvio::perguntar;
    destino.recusar = &ConfirmacaoDeEnvio::recusarExcesso;
    destino.log = [](const std::string& line) { DiagnosticLog::write(line); };
    return FinderSend(std::move(destino));
}

// The monitor model of this desktop: notices through the notification service,
// permissions as the X server offers them, and the real engine with its cable
// link, made when the control server first starts.
std::unique_ptr<ScreenModel> monitorDoDesktop(std::shared_ptr<Defaults> defaults,
                                              NotificacoesPort& notificacoes) {
    ScreenModel::Partes partes;
    // The engine takes its copy of the defaults first; the next line moves the pointer away, and
    // swapping the two would hand the engine a null one.
    partes.motor = motorDoDesktop(defaults);
    partes.defaults = std::move(defaults);
    // One permission checker serves both the monitor model and the report below, so the two ask
    // the same object.
    auto verificador = std::make_shared<PermissoesDoX11>();
    partes.verificador = verificador;
    // Only the mirrored notification service can back these notices. With another implementation
    // of the port the cast gives null and partes.avisos stays unset. The maker keeps a bare
    // pointer, so the service must outlive the monitor model.
    if (auto* servico = dynamic_cast<NotificacoesEspelhadas*>(&notificacoes)) {
        partes.avisos = [servico]() -> std::unique_ptr<AvisosDoMonitor> {
            return std::make_unique<AvisosDoSistema>(*servico);
        };
    }
    // Answers the plain download folder, without the application's own subfolder that the model's
    // default below adds. An empty path becomes nullopt, so it is not taken for a real location.
    partes.downloads = []() -> std::optional<std::filesystem::path> {
        const QString downloads = AppPaths::downloadDirectory();
        if (downloads.isEmpty())
            return std::nullopt;
        return std::filesystem::path(downloads.toStdString());
    };
    // The facts are gathered each time a report is asked for, so the time and both permissions are
    // those of that moment and not of start-up. The lambda shares ownership of the checker, which
    // keeps it valid for as long as the report function exists.
    partes.relatorioDoMotor = [verificador] {
        FatosDoRelatorio fatos;
        fatos.gerado = SystemClock::shared()->now();
        fatos.versaoDoSistema = ScreenDiagnostics::versaoDoSistema();
        // A build without QUORVELINE_VERSION has a null version, which must not be assigned to a
        // string.
        fatos.app = kMarketingVersion ? kMarketingVersion : "?";
        fatos.modelo = ScreenDiagnostics::modeloDoComputador();
        fatos.gravacaoDeTela = verificador->tem(ScreenPermission::screenRecording);
        fatos.acessibilidade = verificador->tem(ScreenPermission::accessibility);
        return ScreenDiagnostics::report(fatos);
    };
    return std::make_unique<ScreenModel>(std::move(partes));
}

}  // namespace

// Fills in the recipes without running them: the model, the what's-new model, the updater and the
// three port handlers come into being when the delegate calls their functions. The services menu
// and the camera device list are the exceptions, made right here. Each closure that needs the
// defaults holds its own share of them.
AppDelegate::Factories AppDelegate::Factories::standard(std::shared_ptr<Defaults> defaults) {
    Factories f;
    f.defaults = defaults;
    // Works in two stages. First the parts that need no model are collected and moved into a new
    // AppModel; then the walls, the strips and the mirror driver, which need a live model, are
    // attached to it. The local pointers to the extensions and the camera bridge the two stages.
    f.model = [defaults]() -> std::shared_ptr<AppModelPort> {
        const QString data = AppPaths::dataDirectory();
        auto core = std::make_shared<CoreServices>(std::filesystem::path(data.toStdString()));
        AppModel::Parts parts;
        parts.services = CoreServices::make(core);
        // CoreServices is built even on an empty path, so the identity loader is replaced here:
        // loading then fails with a clear error instead of working on a path that names no folder.
        if (data.isEmpty()) {
            parts.services.loadIdentity = []() -> IdentityStore::Loaded {
                throw NoDataDirectory();
            };
        }
        parts.defaults = defaults;
        parts.diagnostico = [](std::string_view text) { DiagnosticLog::write(text); };
        parts.iniciarDiagnostico = [] { DiagnosticLog::begin(); };
        // One pasteboard object is shared by the policy's view of the clipboard and by
        // parts.geral.
        auto desktop = std::make_shared<QtPasteboard>();
        parts.pasteboard = std::make_shared<DesktopClipboard>(desktop);
        parts.geral = desktop;
        parts.imageCodec = std::make_shared<QtImageCodec>();
        // Kept in a local as well, because parts is moved into the model before the strips and the
        // mirror driver are attached.
        auto extensions = std::make_shared<DesktopExtensions>();
        parts.extensions = extensions;
        // The default place for received files, matching the fallback of
        // AppPaths::receiveDirectory: a download folder of /home/ana/Downloads gives
        // /home/ana/Downloads/Quorveline.
        parts.defaultDownloads = []() -> std::optional<std::filesystem::path> {
            const QString downloads = AppPaths::downloadDirectory();
            if (downloads.isEmpty())
                return std::nullopt;
            return std::filesystem::path(
                QDir(downloads).filePath(QString::fromLatin1(kApplicationName)).toStdString());
        };
        // Without a build version the field keeps its default; assigning the null pointer is
        // avoided.
        if (kMarketingVersion)
            parts.appVersion = kMarketingVersion;
        parts.confirmarEnvio = &ConfirmacaoDeEnvio::perguntar;
        parts.notificacoes = std::make_shared<NotificacoesEspelhadas>();
        parts.screen = [defaults](NotificacoesPort& notificacoes) {
            return monitorDoDesktop(defaults, notificacoes);
        };
        parts.atalho = AtalhoX11::criar();
        // The overlays of edge drag, one per screen, made on first use.
        // A landing opens the file-manager notice under its card; a refusal
        // shows on the screen of the strip the files were on.
        parts.palcoDoArrasto = [ext = extensions.get()](AppModel& m) {
            PalcoDasSobreposicoes::Ligacoes ligacoes;
            ligacoes.ambiente.abrirAviso = [](const std::vector<std::filesystem::path>& arquivos,
                                              const QPoint& embaixoDe,
                                              QScreen* tela) -> std::unique_ptr<AvisoDoPouso> {
                return std::make_unique<AvisoDoFinder>(arquivos, embaixoDe, tela);
            };
            // Finds the screen a strip lies on by going from the side to the strip, then from the
            // strip's screen name to the Qt screen of the same name: a strip on "HDMI-1" yields
            // the QScreen named "HDMI-1". If no name matches, the search goes on with the next
            // strip of that side. Null means there are no strips yet, none on that side, or no Qt
            // screen with the name.
            ligacoes.telaDaFaixa = [ext](DragSide lado) -> QScreen* {
                BordasDaMesa* bordas = ext->bordas();
                if (!bordas)
                    return nullptr;
                for (const auto& borda : bordas->bordas()) {
                    if (borda->lado() != lado)
                        continue;
                    for (QScreen* tela : QGuiApplication::screens()) {
                        if (tela->name().toStdString() == borda->tela().nome)
                            return tela;
                    }
                }
                return nullptr;
            };
            return std::make_shared<PalcoDasSobreposicoes>(m, std::move(ligacoes));
        };
        // The camera provider installed beside this executable; the activated
        // version is kept in the data folder.
        auto camera = std::make_shared<CameraVirtual>(
            std::make_shared<GestorLinux>(GestorLinux::lugaresPadrao(
                data.isEmpty() ? std::filesystem::path()
                               : std::filesystem::path(data.toStdString()) / "camera")),
            defaults,
            [](std::string_view motivo) { return Reabertura::doProcesso().reabrir(motivo); });
        // The local pointer remains usable after parts has been moved away, which the signal
        // connection below relies on.
        parts.cameraVirtual = camera;
        // From here on parts is moved-from; the remaining steps use only the locals saved above.
        auto model = std::make_shared<AppModel>(std::move(parts));
        // The model is the receiver, so Qt drops the connection when either object is destroyed.
        QObject::connect(camera.get(), &CameraVirtual::estadoMudou, model.get(),
                         &AppModel::cameraVirtualChanged);
        // The edge walls follow the X server's monitors for the model's life;
        // with no screen at all the last walls stay.
        auto* paredes = new ParedesDaMesa(
            [] { return telasDoX11(); },
            [m = model.get(), ext = extensions.get()](const ParedesMedidas& medidas) {
                DiagnosticLog::write("arrasto: " + medidas.resumo);
                if (!medidas.paredes.empty())
                    m->setParedesDoArranjo({medidas.emMm});
                // Null until ligarBordas has run further down, so a reading taken before that only
                // sets the model's walls. Later readings also tell the strips, after the model
                // already has the new walls.
                if (BordasDaMesa* b = ext->bordas())
                    b->telasMudaram();
            },
            model.get());
        // The edge strips and the drag watcher, on the walls just read.
        auto bordas = std::make_unique<BordasDaMesa>(
            arredoresDoModelo(*model), [paredes] { return paredes->telas(); }, fonteDoX11());
        // A change of screens re-places the overlays before the strips.
        bordas->definirFabricaDeSobreposicoes([m = QPointer<AppModel>(model.get())] {
            return std::make_unique<SobreposicoesDoPalco>(m);
        });
        // The order matters: atualizarBordas does nothing while the extensions hold no strips, so
        // they must be handed over first. The overlay factory is already set by the time the
        // strips are updated.
        extensions->ligarBordas(std::move(bordas));
        extensions->atualizarBordas(true);
        // The model owns the extensions, so the driver never outlives it.
        AppModel* m = model.get();
        // These closures hold the bare pointer on purpose. A shared one would close a ring, from
        // model to extensions to driver and back to the model, and none of them would ever be
        // destroyed.
        MirrorDriver::Arredores espelho;
        espelho.server = [m] { return m->server(); };
        espelho.peers = [m] { return m->peers(); };
        espelho.log = [](const std::string& line) { DiagnosticLog::write(line); };
        espelho.sumidouro = std::make_shared<SumidouroDoEspelho>();
        extensions->ligarEspelho(std::move(espelho));
        return model;
    };
    f.novidades = [defaults]() -> std::shared_ptr<NovidadesPort> {
        // This fallback has to look like a version, unlike the "?" used in the report, since it is
        // handed to doApp as the running version.
        const std::string versao = kMarketingVersion ? kMarketingVersion : "0.1.0";
        // The language on screen is read once, when this factory runs. The search for a stored
        // identity is passed as a function, so it happens only if the model calls it.
        return std::make_shared<NovidadesModel>(
            NovidadesModel::doApp(versao, defaults), Novidades::emPortugues(IdiomaDoApp::naTela()),
            [] { return uso_anterior::identidadeGuardada(IdentityStore::Namespace::app); });
    };
    f.updater = [] {
        // A scheduled check's update comes to the front: the open windows rise.
        return Updater::criar(std::make_unique<LinuxUpdateBackend>(), [] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                // topLevelWidgets() also lists hidden windows, which are left alone. With no
                // visible window the callback does nothing.
                if (window->isVisible()) {
                    window->raise();
                    window->activateWindow();
                }
            }
        });
    };
    // The cast to a reference throws std::bad_cast for a port that is not an AppModel, so this
    // recipe belongs with the model recipe above; the send service and URL recipes share that
    // condition. The closures refer to the model directly. AppDelegate declares model_ before
    // these handlers, so they are destroyed ahead of it.
    f.ouvinteDeJanelas = [](AppModelPort& port) -> std::unique_ptr<OuvinteDeJanelasPort> {
        auto& model = dynamic_cast<AppModel&>(port);
        OuvinteDeJanelas::Destino destino;
        destino.abrirJanela = [&model](const std::string& id) { model.abrir(id); };
        destino.espelhoOcupado = [&model] { return model.espelhoOcupado(); };
        destino.peers = [&model] { return model.peers(); };
        destino.startMirror = [&model](const std::string& id, MirrorQuality quality,
                                       MirrorSource source, std::optional<MirrorFacing> facing) {
            model.startMirror(id, quality, source, facing);
        };
        destino.startControl = [&model] { model.startControl(); };
        destino.escolherFonte = [&model](MirrorSource source) {
            model.escolherFonteDaJanela(source);
        };
        destino.log = [](const std::string& line) { DiagnosticLog::write(line); };
        return std::make_unique<OuvinteDeJanelas>(std::move(destino));
    };
    f.servicoDeEnvio = [](AppModelPort& port) -> std::unique_ptr<ServicoDeEnvioPort> {
        return std::make_unique<ServicoDeEnvio>(finderSendDe(dynamic_cast<AppModel&>(port)));
    };
    // Made at once and not through a function, so every copy of these Factories shares the same
    // object; the camera device list below behaves alike.
    f.servicesMenu = std::make_shared<ServicesMenuDBus>();
    f.cameraDevices = std::make_shared<DispositivosDeCamera>(camera::caminhoDoSocket());
    f.urlScheme = [](AppModelPort& port) -> std::unique_ptr<UrlSchemePort> {
        auto& model = dynamic_cast<AppModel&>(port);
        UrlScheme::Destino destino;
        destino.openPairing = [&model] { model.openPairing(); };
        destino.rotuloDaCamera = [&model] { return model.cameraVirtual().rotulo(); };
        // The camera's state is asked for at each call, so the handler sees the current one and
        // not the one from when it was made.
        destino.cameraPrecisaReabrir = [&model] {
            return model.cameraVirtual().estado() == CameraVirtualPort::Estado::precisaReabrir;
        };
        destino.reabrirCamera = [&model] { model.cameraVirtual().reabrir(); };
        destino.instalarCamera = [&model] { model.cameraVirtual().instalar(); };
        // The device is optional and is passed on as it came. The origin tells the model that the
        // request arrived through a URL.
        destino.enviarClipboard = [&model](const std::optional<std::string>& aparelho) {
            model.enviarAreaDeTransferenciaDeFora(aparelho, AppModel::OrigemDoEnvio::url);
        };
        // Each request builds a fresh sender, which first parses the list and then delivers the
        // files it names, by the same route as the send service.
        destino.enviarLista = [&model](const std::string& lista) {
            const FinderSend send = finderSendDe(model);
            send.entregar(send.lerLista(lista));
        };
        destino.atualizarPermissoesDoMonitor = [&model] { model.screen().atualizarPermissoes(); };
        destino.abrirConfiguracaoDoMonitor = [&model] { model.abrir("screen-setup"); };
        destino.log = [](const std::string& line) { DiagnosticLog::write(line); };
        return std::make_unique<UrlScheme>(std::move(destino));
    };
    return f;
}

}  // namespace quorveline::app
