/*
 * Lets a test run the app delegate on fakes and then compare one list of lines with the order of
 * calls it expects. RecordingParts owns that list and hands out the factories; the recording fakes
 * hold a reference to it, so lines from the model, its screen, the updater and the menu interleave
 * in true call order. Callbacks that a test may want to fire are kept in public members, and
 * several answers are plain fields to set beforehand. Simple getters and some setters leave no
 * line. RecordingParts must stay in place and outlive what is built from it, because the fakes and
 * factories point back into it.
 */
#pragma once

// Stand-ins for the app model and its neighbours that write every call they get
// into one shared journal, so a test can check the order of a whole sequence.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuorvelineApp/ports/app_model_port.h"
#include "QuorvelineApp/ports/camera_ports.h"
#include "QuorvelineApp/ports/notificacoes_port.h"
#include "QuorvelineApp/ports/novidades_port.h"
#include "QuorvelineApp/ports/quick_share_port.h"
#include "QuorvelineApp/ports/screen_model_port.h"
#include "QuorvelineApp/ports/send_service_port.h"
#include "QuorvelineApp/ports/updater_port.h"
#include "QuorvelineApp/ports/url_scheme_port.h"
#include "QuorvelineApp/ports/window_listener_port.h"
#include "QuorvelineApp/shell/app_delegate.h"
#include "QuorvelineApp/shell/quit_handshake.h"
#include "QuorvelineCore/common/memory_defaults.h"
#include "QuorvelineCore/screen/screen_channel_offer.h"
#include "fakes/manual_timers.h"

namespace quorveline::app::testing {

using Journal = std::vector<std::string>;

// An extra-display engine whose shutdown and cable return finish when the test
// calls the completions it kept.
class FakeEngine final : public QuitEngine {
  public:
    // The answers of livre() and cabosTocados() are fixed here and do not change when encerrar or
    // devolverCabos runs. FakeEngine(journal, false, 2) stays not free, with two cables touched,
    // through the whole quit.
    FakeEngine(Journal& journal, bool livre, std::size_t cabos)
        : journal_(journal), livre_(livre), cabos_(cabos) {}
    void guardarRetomadas() override { journal_.push_back("guardarRetomadas"); }
    bool livre() const override { return livre_; }
    std::size_t cabosTocados() const override { return cabos_; }
    void encerrar(std::function<void()> done) override {
        journal_.push_back("encerrar");
        // Kept, not run: the shutdown stays pending until the test calls encerrarDone(). Before
        // encerrar has been called the member is empty, and calling an empty std::function throws
        // std::bad_function_call.
        encerrarDone = std::move(done);
    }
    void devolverCabos(std::function<void()> done) override {
        journal_.push_back("devolverCabos");
        // Held apart from encerrarDone, so a test can finish the two steps in either order or
        // leave one hanging.
        devolverDone = std::move(done);
    }
    std::function<void()> encerrarDone;
    std::function<void()> devolverDone;

  private:
    Journal& journal_;
    bool livre_;
    std::size_t cabos_;
};

// Part real, part fake: the answer to a quit comes from the app's own handshake function, run on a
// fake engine and the timers below, while the other actions only leave a line or a stored
// callback.
class FakeScreen final : public ScreenModelPort {
  public:
    explicit FakeScreen(Journal& journal) : journal_(journal) {}
    bool temSessao() const override { return sessao; }
    TerminateReply respostaParaSair(std::function<void()> responder) override {
        // The app:: prefix is needed, because inside the class the plain name finds this member,
        // which hides the free function. The engine pointer is null until a test assigns one. The
        // lines that the handshake logs join the same journal, and the lambda captures this, so
        // the fake must outlive a pending quit.
        return app::respostaParaSair(engine.get(), std::move(responder), timers.agendar(),
                                     [this](const std::string& line) { journal_.push_back(line); });
    }
    void usarCabo(const std::string& serial, bool sempre) override {
        // The flag becomes a word: serial A1 with true leaves "usarCabo A1 sempre", with false
        // "usarCabo A1 so-agora".
        journal_.push_back("usarCabo " + serial + (sempre ? " sempre" : " so-agora"));
    }
    void trazerJanelas() override { journal_.push_back("trazerJanelas"); }
    void abrirJanelaDeOferta(const std::string& serial) override {
        journal_.push_back("abrirJanelaDeOferta " + serial);
    }
    void setAoFicarLivre(std::function<void()> action) override {
        journal_.push_back("screen.aoFicarLivre");
        aoFicarLivre = std::move(action);
    }
    // The offer is dropped on return, so a test learns that one arrived but not what it held.
    void aceitar(ScreenChannelOffer) override { journal_.push_back("screen.aceitar"); }

    bool sessao = false;
    std::unique_ptr<FakeEngine> engine;
    ManualTimers timers;
    std::function<void()> aoFicarLivre;

  private:
    Journal& journal_;
};

class FakeCamera final : public CameraVirtualPort {
  public:
    explicit FakeCamera(Journal& journal) : journal_(journal) {}
    Estado estado() const override { return estado_; }
    // Changes the state without a line; a test has to read estado() to see it.
    void setEstado(Estado estado) override { estado_ = estado; }
    bool existe() const override { return existe_; }
    void atualizarSePreciso(std::function<bool()> test) override {
        journal_.push_back("camera.atualizarSePreciso");
        // The check is stored and not called here; a test calls podeReabrir() to see what the app
        // answers at that moment.
        podeReabrir = std::move(test);
    }
    Estado estado_ = Estado::desconhecido;
    bool existe_ = false;
    std::function<bool()> podeReabrir;

  private:
    Journal& journal_;
};

class FakeNotificacoes final : public NotificacoesPort {
  public:
    explicit FakeNotificacoes(Journal& journal) : journal_(journal) {}
    void prepararNoInicio() override { journal_.push_back("notificacoes.prepararNoInicio"); }
    void setAoResponderMonitor(RespostaDoMonitor handler) override {
        journal_.push_back("notificacoes.aoResponderMonitor");
        // Kept so a test can call the handler itself; the line above only shows that one was set,
        // and when.
        aoResponderMonitor = std::move(handler);
    }
    RespostaDoMonitor aoResponderMonitor;

  private:
    Journal& journal_;
};

class FakeQuickShare final : public QuickSharePort {
  public:
    explicit FakeQuickShare(Journal& journal) : journal_(journal) {}
    void ficarVisivel() override {
        journal_.push_back("quickShare.ficarVisivel");
        // Goes from false to true with no way back, so a test that needs it hidden again has to
        // build a new fake.
        visivel_ = true;
    }
    bool visivel() const override { return visivel_; }

  private:
    Journal& journal_;
    bool visivel_ = false;
};

class FakeModel final : public AppModelPort {
  public:
    // The children are built from the parameter, not from journal_: that member is declared last
    // and is not yet bound while they are initialised.
    explicit FakeModel(Journal& journal)
        : screen_(journal),
          camera_(journal),
          notificacoes_(journal),
          quickShare_(journal),
          journal_(journal) {}
    void start() override { journal_.push_back("model.start"); }
    void stop() override { journal_.push_back("model.stop"); }
    void aplicarAtalho() override { journal_.push_back("model.aplicarAtalho"); }
    bool temMirrorViewer() const override { return mirrorViewer; }
    ScreenModelPort& screen() override { return screen_; }
    CameraVirtualPort& cameraVirtual() override { return camera_; }
    NotificacoesPort& notificacoes() override { return notificacoes_; }
    QuickSharePort& quickShare() override { return quickShare_; }
    // Leaves no line. New actions replace the earlier ones, and a test can call them through
    // abrirJanela and fecharJanela.
    void setJanelas(WindowAction abrir, WindowAction fechar) override {
        abrirJanela = std::move(abrir);
        fecharJanela = std::move(fechar);
    }
    ServerStatus status() const override { return serverStatus; }
    bool algumConectado() const override { return conectado; }
    void setAoMudar(std::function<void()> observer) override { aoMudar = std::move(observer); }

    // The same objects that the port methods return, but with their fake type, so a test reaches
    // fields such as engine or sessao without a cast.
    FakeScreen& fakeScreen() { return screen_; }
    FakeCamera& fakeCamera() { return camera_; }
    FakeNotificacoes& fakeNotificacoes() { return notificacoes_; }

    bool mirrorViewer = false;
    bool conectado = false;
    ServerStatus serverStatus;
    WindowAction abrirJanela;
    WindowAction fecharJanela;
    // Setting mirrorViewer, conectado or serverStatus does not call this. To make the observer
    // react, set the fields first and then call aoMudar().
    std::function<void()> aoMudar;

  private:
    FakeScreen screen_;
    FakeCamera camera_;
    FakeNotificacoes notificacoes_;
    FakeQuickShare quickShare_;
    Journal& journal_;
};

class FakeAdiador final : public AdiadorPort {
  public:
    explicit FakeAdiador(Journal& journal) : journal_(journal) {}
    void setMonitorAtivo(std::function<bool()> test) override {
        journal_.push_back("updater.monitorAtivo");
        monitorAtivo = std::move(test);
    }
    std::function<void()> tomarInstalarDepois() override {
        // Hands the action over once: the exchange empties the field, so a second call returns an
        // empty function until the test sets another.
        return std::exchange(instalarDepois, {});
    }
    std::function<bool()> monitorAtivo;
    std::function<void()> instalarDepois;

  private:
    Journal& journal_;
};

class FakeUpdater final : public UpdaterPort {
  public:
    explicit FakeUpdater(Journal& journal) : adiador_(journal) {}
    AdiadorPort& adiador() override { return adiador_; }
    bool canCheck() const override { return false; }
    void checkForUpdates() override {}
    // The observer is dropped, which fits canCheck() giving a constant false: there is no change
    // to report.
    void observarCanCheck(std::function<void()>) override {}
    FakeAdiador& fakeAdiador() { return adiador_; }

  private:
    FakeAdiador adiador_;
};

// The delegate's parts, all recording into `journal`. The model and the updater
// stay reachable through the returned pointers.
struct RecordingParts {
    // Declared first and so destroyed last, after the fakes below that hold references to it.
    Journal journal;
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    // Null until the matching factory has run; another run replaces it with a new fake.
    std::shared_ptr<FakeModel> model;
    std::shared_ptr<FakeUpdater> updater;
    // One inner list for each call: a call with two addresses followed by a call with one gives
    // sizes 2 and 1. These calls do not appear in the journal.
    std::vector<std::vector<std::string>> openedUrls;

    // The local structs have no access to this object's members by themselves, so they take the
    // journal or the address list by reference. The lambdas capture this, so a copy of the struct
    // would not receive their lines.
    AppDelegate::Factories factories() {
        struct Novidades final : NovidadesPort {
            explicit Novidades(Journal& j) : journal(j) {}
            void decidir() override { journal.push_back("novidades.decidir"); }
            const std::vector<VersaoDasNovidades>& versoes() const override { return lista; }
            void setVersoes(std::vector<VersaoDasNovidades> v) override { lista = std::move(v); }
            // Not stored, so setVersoes changes the list without telling anyone.
            void observarVersoes(std::function<void()>) override {}
            bool emPortugues() const override { return true; }
            void marcarComoVista() override {}
            Journal& journal;
            std::vector<VersaoDasNovidades> lista;
        };
        struct Ouvinte final : OuvinteDeJanelasPort {
            explicit Ouvinte(Journal& j) : journal(j) {}
            void escutar() override { journal.push_back("ouvinteDeJanelas.escutar"); }
            Journal& journal;
        };
        // Empty, so it leaves no trace of its own; the menu's definirProvedor line is what shows
        // that a service was handed over.
        struct Servico final : ServicoDeEnvioPort {};
        struct Menu final : ServicesMenuPort {
            explicit Menu(Journal& j) : journal(j) {}
            void definirProvedor(ServicoDeEnvioPort&) override {
                journal.push_back("services.definirProvedor");
            }
            void atualizar() override { journal.push_back("services.atualizar"); }
            Journal& journal;
        };
        struct Devices final : CameraDevicesPort {
            explicit Devices(Journal& j) : journal(j) {}
            void observarDispositivos() override { journal.push_back("camera.observar"); }
            void revelarDispositivosVirtuais() override { journal.push_back("camera.revelar"); }
            Journal& journal;
        };
        struct Urls final : UrlSchemePort {
            explicit Urls(std::vector<std::vector<std::string>>& o) : opened(o) {}
            void abrir(const std::vector<std::string>& urls) override { opened.push_back(urls); }
            std::vector<std::vector<std::string>>& opened;
        };

        AppDelegate::Factories f;
        f.model = [this] {
            // Written before the object is made, so it comes ahead of any line from the new model.
            // It appears when the factory runs, not when factories() is called.
            journal.push_back("create model");
            model = std::make_shared<FakeModel>(journal);
            return model;
        };
        f.novidades = [this] {
            journal.push_back("create novidades");
            return std::make_shared<Novidades>(journal);
        };
        f.updater = [this] {
            journal.push_back("create updater");
            updater = std::make_shared<FakeUpdater>(journal);
            return updater;
        };
        // This factory and the next two leave no "create" line, and no member keeps what they
        // make.
        f.ouvinteDeJanelas = [this](AppModelPort&) { return std::make_unique<Ouvinte>(journal); };
        f.servicoDeEnvio = [](AppModelPort&) { return std::make_unique<Servico>(); };
        f.urlScheme = [this](AppModelPort&) { return std::make_unique<Urls>(openedUrls); };
        // Built right here and not on demand, so the menu and the devices exist before the
        // delegate asks for anything.
        f.servicesMenu = std::make_shared<Menu>(journal);
        f.cameraDevices = std::make_shared<Devices>(journal);
        // The same object as the member, not a copy: what a test writes there is what the
        // delegate's side reads.
        f.defaults = defaults;
        return f;
    }
};

}  // namespace quorveline::app::testing
