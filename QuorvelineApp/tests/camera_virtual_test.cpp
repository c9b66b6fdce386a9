// The virtual-camera installer against a scripted extension manager, and its
// real backend replacing a running camera provider.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "QuorvelineApp/camera/camera_virtual.h"
#include "QuorvelineApp/camera/dispositivos_de_camera.h"
#include "QuorvelineApp/camera/gestor_linux.h"
#include "QuorvelineApp/camera/provedor_local.h"
#include "QuorvelineCore/common/memory_defaults.h"
#include "fakes/camera_binario.h"
#include "fakes/fake_gestor_de_extensoes.h"

// Handed unchanged to the old provider in the last test, after setenv has put the private runtime
// folder into it.
extern char** environ;

namespace quorveline::app {
namespace {

using Estado = CameraVirtualPort::Estado;
using Gestor = GestorDeExtensoes;
using testing::FakeGestorDeExtensoes;

// Runs the event loop for the whole time, even if nothing happens. It serves for pauses of zero
// length, which still need a turn of the loop, and for checks that something does not happen.
void girarLacoDaCamera(int ms = 30) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Polls the condition while running the event loop, since the awaited results arrive as events on
// this same thread. The condition is tested before the clock, so one that already holds succeeds
// even with no time left.
template <typename F>
bool esperarNaCamera(F condicao, int ms = 8000) {
    QElapsedTimer t;
    t.start();
    while (!condicao()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

class LinhasDaCameraVirtual {
  public:
    // Filters by category alone. `qual` is copied into the callback, which outlives the
    // constructor's argument.
    explicit LinhasDaCameraVirtual(std::string qual = "camera-virtual") {
        Log::setSink([this, qual](LogLevel, const std::string&, const std::string& categoria,
                                  const std::string& texto) {
            if (categoria == qual) {
                std::lock_guard lock(m_);
                linhas_.push_back(texto);
            }
        });
    }
    // The callback holds `this`, so it is removed before the mutex and the lines go.
    ~LinhasDaCameraVirtual() { Log::setSink(nullptr); }
    std::vector<std::string> linhas() {
        std::lock_guard lock(m_);
        return linhas_;
    }

  private:
    std::mutex m_;
    std::vector<std::string> linhas_;
};

// An installer over a scripted manager, with memory-only settings and a recorded relaunch. The
// camera comes last because it is built from the members above it. Its callback holds `this`, so
// the struct must stay where it was created.
struct InstaladorDeTeste {
    std::shared_ptr<FakeGestorDeExtensoes> gestor = std::make_shared<FakeGestorDeExtensoes>();
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    std::vector<std::string> reaberturas;
    bool reaberturaAceita = true;
    CameraVirtual camera{
        gestor, defaults,
        [this](std::string_view motivo) {
            reaberturas.emplace_back(motivo);
            return reaberturaAceita;
        },
        CameraVirtual::Prazos{std::chrono::milliseconds(0), std::chrono::milliseconds(0)}};

    // instalar() and the activation request it makes after its pause.
    Gestor::Delegado& instalarEAtivar() {
        camera.instalar();
        // Even a pause of zero ends only in the event loop; before this turn there is no
        // activation to return.
        girarLacoDaCamera();
        // The reference points into the manager's list, so the tests finish with it before another
        // installation adds an entry.
        return gestor->ativacoes.back();
    }
};

TEST(CameraVirtual, ConferirFollowsWhatThisProcessSees) {
    struct Caso {
        Estado antes;
        bool ve;
        Estado depois;
    };
    // Seeing the camera leads to `pronta` from each of these states. Not seeing it leaves a
    // running installation alone, but turns an old failure or a pending relaunch into `ausente`,
    // from which the user can install again.
    const Caso casos[] = {
        {Estado::desconhecido, true, Estado::pronta},
        {Estado::instalando, true, Estado::pronta},
        {Estado::instalando, false, Estado::instalando},
        {Estado::precisaReabrir, false, Estado::ausente},
        {Estado::falhou, false, Estado::ausente},
    };
    for (const auto& c : casos) {
        InstaladorDeTeste t;
        t.camera.setEstado(c.antes);
        t.gestor->ve = c.ve;
        t.camera.conferir();
        EXPECT_EQ(t.camera.estado(), c.depois);
    }
}

TEST(CameraVirtual, LabelsFollowTheState) {
    InstaladorDeTeste t;
    // The three states share one label, so after a failure the button offers the installation
    // again.
    for (Estado e : {Estado::falhou, Estado::desconhecido, Estado::ausente})
        EXPECT_EQ(CameraVirtualPort::rotuloDe(e), "Instalar a câmera virtual…");
    t.camera.setEstado(Estado::pronta);
    EXPECT_EQ(t.camera.rotulo(), "Câmera virtual instalada");
}

TEST(CameraVirtual, InstallOutsideItsPlaceFailsWithTheMoveText) {
    InstaladorDeTeste t;
    t.gestor->lugarCerto = false;
    t.camera.instalar();
    EXPECT_EQ(t.camera.estado(), Estado::falhou);
    EXPECT_NE(t.camera.mensagemDaFalha().find("instalado junto com a câmera virtual"),
              std::string::npos);
    // The place is checked before anything is touched: a running provider must not be stopped for
    // an installation that cannot follow.
    EXPECT_EQ(t.gestor->pedidosParaSair, 0);
    t.camera.atualizarSePreciso([] { return true; });
    EXPECT_TRUE(t.gestor->consultas.empty()) << "the launch check stays silent";
}

TEST(CameraVirtual, ActivationOutcomesMoveTheState) {
    LinhasDaCameraVirtual log;
    InstaladorDeTeste t;
    auto& d = t.instalarEAtivar();
    // The running provider is asked to quit once per installation, ahead of the activation.
    EXPECT_EQ(t.gestor->pedidosParaSair, 1);
    EXPECT_EQ(t.camera.estado(), Estado::instalando);
    d.precisaDeAprovacao();
    EXPECT_EQ(t.camera.estado(), Estado::esperandoAutorizacao);
    // An activation that needs a restart is reported as finished, yet it counts as a failure for
    // the user because the camera is not usable now.
    d.terminou(Gestor::Resultado::depoisDeReiniciar, "reiniciar");
    EXPECT_EQ(t.camera.estado(), Estado::falhou);
    EXPECT_EQ(t.camera.mensagemDaFalha(),
              "A câmera só vai aparecer depois de reiniciar o computador.");

    // A user-started install while one is under way asks again.
    t.camera.instalar();
    girarLacoDaCamera();
    EXPECT_EQ(t.gestor->pedidosParaSair, 2);
    ASSERT_EQ(t.gestor->ativacoes.size(), 2u);
    // Set before the completion is reported: the final state comes from what this process sees,
    // and an unseen camera would lead to `precisaReabrir`.
    t.gestor->ve = true;
    t.gestor->ativacoes.back().terminou(Gestor::Resultado::concluida, "ok");
    girarLacoDaCamera();
    EXPECT_EQ(t.camera.estado(), Estado::pronta);

    const auto linhas = log.linhas();
    EXPECT_EQ(linhas.front(), "pedindo a ativação da extensão de câmera");
    EXPECT_NE(
        std::find(linhas.begin(), linhas.end(), "o sistema está esperando a autorização da pessoa"),
        linhas.end());
    EXPECT_NE(std::find(linhas.begin(), linhas.end(), "ativação concluída: reiniciar"),
              linhas.end());
}

TEST(CameraVirtual, ActivationErrorsBecomeTheUsersTexts) {
    struct Caso {
        Gestor::Erro erro;
        std::string texto;
    };
    const std::string d = Gestor::kDominio;
    // The code is translated only within the manager's own domain. Code 3 from "outro" keeps its
    // own message, and so does the unknown code 99.
    const Caso casos[] = {
        {{d, 3, "x"},
         "O Quorveline precisa estar instalado junto com a câmera virtual para instalá-la."},
        {{d, 4, "x"},
         "A extensão não foi encontrada junto do app. Este build provavelmente saiu sem ela."},
        {{d, 9, "x"}, "O sistema recusou a extensão por assinatura."},
        {{d, 11, "x"}, "O pedido foi cancelado."},
        {{d, 13, "x"}, "Falta autorizar nas configurações do sistema."},
        {{d, 99, "código estranho"}, "código estranho"},
        {{"outro", 3, "de outro domínio"}, "de outro domínio"},
    };
    for (const auto& c : casos) {
        InstaladorDeTeste t;
        t.instalarEAtivar().falhou(c.erro);
        EXPECT_EQ(t.camera.estado(), Estado::falhou);
        EXPECT_EQ(t.camera.mensagemDaFalha(), c.texto);
        EXPECT_EQ(t.camera.rotulo(), "Instalar a câmera virtual…");
    }
}

TEST(CameraVirtual, LaunchCheckUpdatesOncePerCarriedVersion) {
    using P = Gestor::Propriedades;
    struct Caso {
        const char* nome;
        std::vector<P> instaladas;
        bool troca;
    };
    // The fields are version, enabled and being uninstalled; the manager carries version 5. A
    // single active 5 is enough to leave things alone, even beside a 3. An extension that is
    // absent, disabled or on its way out is not brought back by the launch check.
    const Caso casos[] = {
        {"never installed", {}, false},
        {"only one being uninstalled", {{"3", true, true}}, false},
        {"disabled", {{"3", false, false}}, false},
        {"up to date among others", {{"3", true, false}, {"5", true, false}}, false},
        {"older", {{"3", true, false}}, true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        InstaladorDeTeste t;
        t.gestor->instaladas = c.instaladas;
        t.camera.atualizarSePreciso([] { return true; });
        ASSERT_EQ(t.gestor->consultas.size(), 1u);
        // The query is answered by hand, so the checks below see exactly what the answer causes,
        // without a turn of the loop.
        t.gestor->responderConsulta();
        EXPECT_EQ(t.gestor->pedidosParaSair, c.troca ? 1 : 0);
        // The version is recorded when the update is requested, before its outcome is known.
        EXPECT_EQ(t.defaults->stringValue(CameraVirtual::kChaveVersaoAtualizada),
                  c.troca ? std::optional<std::string>("5") : std::nullopt);
    }
}

TEST(CameraVirtual, AFailedUpdateIsNotAskedForAgain) {
    LinhasDaCameraVirtual log;
    InstaladorDeTeste t;
    // Two old versions are active, so the log line has to list both.
    t.gestor->instaladas = {{"3", true, false}, {"4", true, false}};
    t.camera.atualizarSePreciso([] { return true; });
    t.gestor->responderConsulta();
    girarLacoDaCamera();
    ASSERT_EQ(t.gestor->ativacoes.size(), 1u);
    // The failure comes after the version was recorded, which is what blocks the second attempt.
    t.gestor->ativacoes.back().falhou({Gestor::kDominio, 11, "cancelado"});

    InstaladorDeTeste depois;  // the next launch, same defaults
    depois.defaults = t.defaults;
    // A new object over the first one's settings stands for the next launch. Versions 3 and 4 are
    // still installed, so only the recorded 5 can hold the update back.
    CameraVirtual camera(depois.gestor, t.defaults, {});
    depois.gestor->instaladas = t.gestor->instaladas;
    camera.atualizarSePreciso([] { return true; });
    depois.gestor->responderConsulta();
    EXPECT_EQ(depois.gestor->pedidosParaSair, 0);
    const auto linhas = log.linhas();
    EXPECT_NE(std::find(linhas.begin(), linhas.end(), "extensão ativa 3, 4 ≠ embutida 5; trocando"),
              linhas.end());
    EXPECT_EQ(linhas.back(), "versão 5 já foi pedida antes; não insistir");
}

TEST(CameraVirtual, RelaunchesByItselfOnlyAfterAnAutomaticUpdateWhenAllowed) {
    for (bool pode : {true, false}) {
        InstaladorDeTeste t;
        t.gestor->instaladas = {{"3", true, false}};
        t.camera.atualizarSePreciso([pode] { return pode; });
        t.gestor->responderConsulta();
        // The first turn makes the activation request, the second one, after the completion, lets
        // the installer act on it.
        girarLacoDaCamera();
        t.gestor->ativacoes.back().terminou(Gestor::Resultado::concluida, "ok");
        girarLacoDaCamera();
        EXPECT_EQ(t.camera.estado(), Estado::precisaReabrir);
        EXPECT_EQ(t.reaberturas.size(), pode ? 1u : 0u);
        // When the relaunch is not allowed, the wish stays set for later; when it is carried out,
        // the wish is used up.
        EXPECT_EQ(t.camera.reabrirAoConcluir(), !pode);
    }
    // A user-started install that ends unseen waits for the user.
    InstaladorDeTeste t;
    t.instalarEAtivar().terminou(Gestor::Resultado::concluida, "ok");
    girarLacoDaCamera();
    EXPECT_EQ(t.camera.estado(), Estado::precisaReabrir);
    EXPECT_TRUE(t.reaberturas.empty());
    // With the relaunch refused, the user is told to do it by hand. The reason is still passed on
    // exactly once.
    t.reaberturaAceita = false;
    t.camera.reabrir();
    EXPECT_EQ(t.reaberturas, std::vector<std::string>{"câmera virtual"});
    EXPECT_EQ(t.camera.mensagemDaFalha(),
              "Não consegui reabrir sozinho. Feche e abra o Quorveline.");
}

TEST(DispositivosDeCamera, LogsWhenTheCameraSocketComesAndGoes) {
    LinhasDaCameraVirtual log("camera-sink");
    char modelo[] = "/tmp/camera-lista-XXXXXX";
    const std::filesystem::path raiz = ::mkdtemp(modelo);
    const auto socket = raiz / "quorveline" / "camera.sock";
    DispositivosDeCamera dispositivos(socket);
    dispositivos.observarDispositivos();
    // The test does not create this folder, so the watcher must have done so by now. Another file
    // in it must not count as a change of cameras.
    std::ofstream(raiz / "quorveline" / "outro") << "x";
    // Silence has no event to wait for, so the loop runs for a fixed time.
    girarLacoDaCamera(50);
    EXPECT_TRUE(log.linhas().empty());
    // A plain file is enough here: the change is noticed by the name appearing, without a
    // connection.
    std::ofstream(socket) << "x";
    ASSERT_TRUE(esperarNaCamera([&] { return log.linhas().size() == 1; }));
    std::filesystem::remove(socket);
    ASSERT_TRUE(esperarNaCamera([&] { return log.linhas().size() == 2; }));
    EXPECT_EQ(log.linhas().back(), "a lista de câmeras do sistema mudou");
    std::filesystem::remove_all(raiz);
}

// The real backend: the carried provider replaces a running one.
TEST(GestorLinux, ActivationReplacesARunningProvider) {
    char modelo[] = "/tmp/camera-gestor-XXXXXX";
    const std::filesystem::path raiz = ::mkdtemp(modelo);
    const auto app = raiz / "app";
    const auto runtime = raiz / "run";
    std::filesystem::create_directories(app);
    std::filesystem::create_directories(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
    std::filesystem::copy_file(testing::binarioDaCamera(), app / "quorveline-camera");
    // The line break at the end must not become part of the version, as the comparison with
    // versaoEmbutida() below shows.
    std::ofstream(app / "quorveline-camera.version") << "9.9-teste\n";

    // The old provider: the build's own, another version, started here. The
    // runtime folder is this test's own until it ends, whatever the outcome.
    struct AmbienteDaCamera {
        // Empty when the variable was not set, so that the destructor can tell unset from set but
        // blank and restore either.
        std::optional<std::string> antes;
        std::filesystem::path raiz;
        std::shared_ptr<GestorLinux> gestor;
        explicit AmbienteDaCamera(const std::filesystem::path& r) : raiz(r) {
            if (const char* v = std::getenv("XDG_RUNTIME_DIR"))
                antes = v;
            ::setenv("XDG_RUNTIME_DIR", (raiz / "run").c_str(), 1);
        }
        // The order matters: the provider is asked to quit through its socket while the folder
        // still exists, then the variable is restored, and the folder goes last.
        ~AmbienteDaCamera() {
            // Still null if the test ended before the manager was made.
            if (gestor)
                gestor->pedirParaSair();  // the provider the test started, by its socket
            if (antes)
                ::setenv("XDG_RUNTIME_DIR", antes->c_str(), 1);
            else
                ::unsetenv("XDG_RUNTIME_DIR");
            std::filesystem::remove_all(raiz);
        }
    } ambiente(raiz);
    std::string bin = testing::binarioDaCamera();
    char* argv[] = {bin.data(), nullptr};
    pid_t velho = -1;
    ASSERT_EQ(::posix_spawn(&velho, bin.c_str(), nullptr, nullptr, argv, environ), 0);
    const auto socket = runtime / "quorveline" / "camera.sock";
    // The installation must meet a provider that already listens, otherwise nothing would be
    // replaced.
    ASSERT_TRUE(esperarNaCamera([&] { return std::filesystem::exists(socket); }));

    GestorLinux::Lugares lugares;
    lugares.pastaDoApp = app;
    lugares.socket = socket;
    lugares.pastaDeDados = raiz / "dados";
    auto gestor = std::make_shared<GestorLinux>(lugares);
    ambiente.gestor = gestor;
    EXPECT_TRUE(gestor->noLugarCerto());
    EXPECT_EQ(gestor->versaoEmbutida(), "9.9-teste");
    EXPECT_TRUE(gestor->existe());
    CameraVirtual camera(
        gestor, std::make_shared<MemoryDefaults>(), {},
        CameraVirtual::Prazos{std::chrono::milliseconds(300), std::chrono::milliseconds(0)});
    camera.instalar();
    int status = -1;
    // WNOHANG keeps the event loop turning, on which the installation depends; a blocking wait
    // would hold up the very step that ends the old process. The first success also reaps the
    // child and fills `status`.
    ASSERT_TRUE(esperarNaCamera([&] { return ::waitpid(velho, &status, WNOHANG) == velho; }));
    // Exit code 0 shows that it quit on request and was not ended by a signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the old provider quits cleanly";
    // Waits for any state other than `instalando`, so a failure ends the wait early and prints its
    // reason; the next check then insists on `pronta`.
    ASSERT_TRUE(esperarNaCamera([&] { return camera.estado() != Estado::instalando; }))
        << camera.mensagemDaFalha();
    EXPECT_EQ(camera.estado(), Estado::pronta) << camera.mensagemDaFalha();
    // Asks whoever answers on the socket for its version: only the new copy can say 9.9-teste,
    // which the old one was not started with.
    auto achado = procurarProvedor(socket, std::chrono::milliseconds(1000));
    ASSERT_TRUE(achado.dispositivo);
    EXPECT_EQ(achado.dispositivo->versao, "9.9-teste");

    // Activated: kept in the data folder, and listed as the active version.
    // The list comes on a later turn of the loop, which may come after this
    // test: it is kept where that turn still finds it.
    auto lista = std::make_shared<std::vector<Gestor::Propriedades>>();
    const auto guardar = [lista](std::vector<Gestor::Propriedades> l) { *lista = std::move(l); };
    gestor->propriedades(guardar);
    ASSERT_TRUE(esperarNaCamera([&] { return !lista->empty(); }));
    EXPECT_EQ(lista->front().versao, "9.9-teste");

    // Stopped the way the installer stops it; the next launch's check starts
    // the activated provider again.
    gestor->pedirParaSair();
    // The vanished socket is the sign that the provider has ended.
    EXPECT_TRUE(esperarNaCamera([&] { return !std::filesystem::exists(socket); }));
    // Without this the old entry would satisfy the wait below before the new answer came.
    lista->clear();
    gestor->propriedades(guardar);
    EXPECT_TRUE(esperarNaCamera([&] { return !lista->empty() && gestor->existe(); }));
}

}  // namespace
}  // namespace quorveline::app
