/*
 * Starts the quorveline-camera program as a detached process and lets its socket, not the start
 * itself, decide whether activation worked. ativar checks that the program is in place, forks it
 * off, then polls the socket from a Qt timer until the carried version answers or the time limit
 * passes; success writes that version to a file. propriedades reads the file back and starts the
 * program again when the stored version is the carried one but nothing answers. The timers need a
 * running Qt event loop.
 */
#include "QuorvelineApp/camera/gestor_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTimer>
#include <fstream>
#include <memory>

#include "QuorvelineApp/camera/provedor_local.h"
#include "QuorvelineCore/camera/camera_versao.h"
#include "QuorvelineCore/common/descriptor_limit.h"
#include "QuorvelineCore/common/log.h"

extern char** environ;

namespace quorveline::app {

using namespace std::chrono;

namespace {

constexpr const char* kArquivoAtivada = "versao-ativada";

// A free function, so that the timer in ativar can call it with a copied Lugares and no
// GestorLinux. Empty when there is no socket path or procurarProvedor refuses what it finds.
std::optional<std::string> versaoNoSocketEm(const GestorLinux::Lugares& l) {
    if (!l.socket)
        return std::nullopt;
    auto achado = procurarProvedor(*l.socket, milliseconds(500));
    if (!achado.dispositivo)
        return std::nullopt;
    return achado.dispositivo->versao;
}

void guardarVersaoAtivadaEm(const GestorLinux::Lugares& l, const std::string& versao) {
    if (l.pastaDeDados.empty())
        return;
    // Failures here are silent: the folder's error goes into erro instead of being thrown, and the
    // stream is not checked. versaoAtivada reads the first line back.
    std::error_code erro;
    std::filesystem::create_directories(l.pastaDeDados, erro);
    std::ofstream out(l.pastaDeDados / kArquivoAtivada, std::ios::trunc);
    out << versao << '\n';
}

}  // namespace

GestorLinux::GestorLinux(Lugares lugares) : lugares_(std::move(lugares)) {}

GestorLinux::Lugares GestorLinux::lugaresPadrao(const std::filesystem::path& pastaDeDados) {
    Lugares l;
    std::error_code erro;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", erro);
    // If the link cannot be read, pastaDoApp stays empty and noLugarCerto answers false.
    if (!erro)
        l.pastaDoApp = exe.parent_path();
    l.socket = camera::caminhoDoSocket();
    l.pastaDeDados = pastaDeDados;
    return l;
}

std::filesystem::path GestorLinux::executavel() const {
    return lugares_.pastaDoApp / "quorveline-camera";
}

bool GestorLinux::noLugarCerto() {
    struct stat st {};
    // An empty folder is refused first, since executavel() would then be a relative path looked up
    // in the current directory. stat follows links, so a link to an executable regular file
    // passes.
    return !lugares_.pastaDoApp.empty() && ::stat(executavel().c_str(), &st) == 0 &&
           S_ISREG(st.st_mode) && ::access(executavel().c_str(), X_OK) == 0;
}

std::optional<std::string> GestorLinux::versaoEmbutida() {
    const std::string v = camera::versaoNaPasta(lugares_.pastaDoApp);
    if (v.empty())
        return std::nullopt;
    return v;
}

std::optional<std::string> GestorLinux::versaoNoSocket() const {
    return versaoNoSocketEm(lugares_);
}

bool GestorLinux::existe() {
    if (!lugares_.socket)
        return false;
    const auto achado = procurarProvedor(*lugares_.socket, milliseconds(500));
    return achado.dispositivo && achado.dispositivo->nome == "Quorveline (celular)";
}

void GestorLinux::pedirParaSair() {
    if (!lugares_.socket)
        return;
    // Only a provider checked as this user's own is asked.
    auto achado = procurarProvedor(*lugares_.socket, milliseconds(500));
    if (achado.dispositivo)
        camera::enviarMensagem(achado.sock.get(), R"({"op":"sair"})");
}

bool GestorLinux::iniciarProvedor() const {
    // Everything the child needs is made before fork: between fork and exec
    // only async-signal-safe calls. The grandchild is the provider, adopted by
    // init, so this process never has to reap it.
    const std::string caminho = executavel().string();
    std::vector<char> arg0(caminho.begin(), caminho.end());
    arg0.push_back('\0');
    char* argv[] = {arg0.data(), nullptr};
    const pid_t filho = ::fork();
    if (filho < 0)
        return false;
    if (filho == 0) {
        ::setsid();
        const int nulo = ::open("/dev/null", O_RDWR);
        if (nulo >= 0) {
            ::dup2(nulo, 0);
            ::dup2(nulo, 1);
        }
        // If 0, 1 or 2 was closed beforehand, open may return one of those numbers, which must
        // stay open; only a higher one is spare.
        if (nulo > 2)
            ::close(nulo);
        const pid_t neto = ::fork();
        if (neto == 0) {
            // The provider outlives this process: it must not keep any of its
            // descriptors (sockets, locks) open.
            ::close_range(3, ~0U, 0);
            // Nor the descriptor limit this process raised for its listeners.
            restoreStartingDescriptorLimit();
            ::execve(argv[0], argv, environ);
            ::_exit(127);
        }
        ::_exit(neto < 0 ? 1 : 0);
    }
    int status = 0;
    while (::waitpid(filho, &status, 0) < 0 && errno == EINTR) {
    }
    // Zero means only that the second fork worked. A failed execve ends the grandchild with 127,
    // which is not seen here, so ativar still has to wait for the socket.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::optional<std::string> GestorLinux::versaoAtivada() const {
    if (lugares_.pastaDeDados.empty())
        return std::nullopt;
    std::ifstream in(lugares_.pastaDeDados / kArquivoAtivada);
    std::string v;
    // Accepts a first line of 1 to 64 bytes; an unreadable file, an empty line or a longer one
    // counts as no activation.
    if (!in || !std::getline(in, v) || v.empty() || v.size() > 64)
        return std::nullopt;
    return v;
}

void GestorLinux::ativar(Delegado delegado) {
    const auto embutida = versaoEmbutida();
    if (!noLugarCerto() || !embutida) {
        if (delegado.falhou)
            delegado.falhou({kDominio, extensaoNaoEncontrada,
                             "quorveline-camera não está em " + lugares_.pastaDoApp.string()});
        return;
    }
    if (!iniciarProvedor()) {
        if (delegado.falhou)
            delegado.falhou({"errno", errno, "não foi possível iniciar quorveline-camera"});
        return;
    }
    // Done when the socket answers with the carried version.
    auto timer = new QTimer();
    // The deadline is tested only after a look that did not find v, so a provider that answers on
    // the last tick still counts.
    const auto fim = steady_clock::now() + lugares_.prazoDeAtivacao;
    auto d = std::make_shared<Delegado>(std::move(delegado));
    QObject::connect(
        timer, &QTimer::timeout, timer, [lugares = lugares_, timer, fim, d, v = *embutida] {
            // Holds copies only: the timer may outlive this object.
            const auto agora = versaoNoSocketEm(lugares);
            if (agora == v) {
                // deleteLater waits for the event loop, so the captures, d among them, are still
                // valid when the callback below is called.
                timer->deleteLater();
                guardarVersaoAtivadaEm(lugares, v);
                if (d->terminou)
                    d->terminou(Resultado::concluida, "quorveline-camera " + v + " no ar");
            } else if (steady_clock::now() > fim) {
                timer->deleteLater();
                if (d->falhou)
                    d->falhou({"quorveline", 0,
                               agora ? "outro quorveline-camera (" + escapePeerText(*agora, 64) +
                                           ") continua no ar"
                                     : "quorveline-camera não respondeu"});
            }
        });
    timer->start(100);
}

void GestorLinux::propriedades(std::function<void(std::vector<Propriedades>)> aoEncontrar) {
    std::vector<Propriedades> lista;
    const auto ativada = versaoAtivada();
    if (ativada) {
        // The entry comes from the stored file, not from the socket, so a provider that is stopped
        // right now is listed too.
        lista.push_back({*ativada, true, false});
        // An activated provider of the carried version comes back with the app.
        if (ativada == versaoEmbutida() && noLugarCerto() && !versaoNoSocket()) {
            Log("dev.quorveline.mac", "camera-virtual")
                .notice("a câmera virtual estava parada; iniciando quorveline-camera");
            iniciarProvedor();
        }
    }
    // Deferred to the event loop, so aoEncontrar runs after propriedades has returned and does not
    // wait for a provider just started to answer.
    QTimer::singleShot(0, [aoEncontrar = std::move(aoEncontrar), lista] { aoEncontrar(lista); });
}

}  // namespace quorveline::app
