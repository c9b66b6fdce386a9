// quorveline-camera: the virtual camera "Quorveline (celular)". Started by the
// application's installer; serves its private socket and, where a PipeWire
// daemon runs, a Video/Source node, until asked to quit.

#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <filesystem>

#include "QuorvelineCamera/laco.h"
#include "QuorvelineCamera/no_pipewire.h"
#include "QuorvelineCamera/provedor.h"
#include "QuorvelineCore/camera/camera_versao.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/common/private_directory.h"

using namespace quorveline;
using namespace quorveline::camera;

int main() {
    const Log registro("dev.quorveline.mac.camera", "extensao");
    registro.notice("subindo");
    std::optional<std::filesystem::path> socket;
    try {
        socket = prepararCaminhoDoSocket();
    } catch (const std::exception& e) {
        registro.error(std::string("não foi possível publicar a câmera: ") + e.what());
        return 1;
    }
    if (!socket) {
        registro.error("não foi possível publicar a câmera: sem XDG_RUNTIME_DIR");
        return 1;
    }
    std::error_code erro;
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", erro);
    std::string versao = erro ? std::string() : versaoNaPasta(exe.parent_path());
    if (versao.empty())
        versao = QUORVELINE_VERSION;

    // SIGTERM and SIGINT end the loop and take the socket away on the way out.
    sigset_t sinais;
    sigemptyset(&sinais);
    sigaddset(&sinais, SIGTERM);
    sigaddset(&sinais, SIGINT);
    sigprocmask(SIG_BLOCK, &sinais, nullptr);
    ::signal(SIGPIPE, SIG_IGN);
    DescritorUnico sinal(::signalfd(-1, &sinais, SFD_CLOEXEC | SFD_NONBLOCK));

    Laco laco;
    ProvedorDeCamera provedor(laco, *socket, versao);
    if (!provedor.escutar())
        return 1;
    // Connecting to PipeWire loads its modules and configuration, which on a
    // busy disk takes a while: the socket is published only after it, right
    // before the loop answers, so that a client that finds the socket is
    // answered at once.
    NoPipeWire no(laco, provedor);
    if (no.conectar())
        provedor.setSaida(&no);
    laco.vigiar(sinal.get(), [&laco] { laco.parar(); });
    registro.notice("provedor pronto, publicando o serviço");
    if (!provedor.publicar())
        return 1;
    registro.notice("no ar");
    laco.rodar();
    registro.notice("encerrando");
    return 0;
}
