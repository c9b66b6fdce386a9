/*
 * Finds the camera provider behind a local socket and accepts it only after a chain of checks.
 * procurarProvedor goes from the file system to the connection and then to the describe answer,
 * stopping at the first step that fails with the reason in motivo. receberComPrazo puts a limit on
 * the wait for a message.
 */
#include "QuorvelineApp/camera/provedor_local.h"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "QuorvelineCore/camera/camera_ids.h"

namespace quorveline::app {

using namespace std::chrono;

bool receberComPrazo(int sock, camera::MensagemDaCamera& mensagem, milliseconds prazo) {
    // The end is fixed once, so an empty read does not extend the wait: with 500 ms and an empty
    // read after 200, the next poll gets 300. A negative rest is raised to 0 because poll would
    // take it as no limit.
    const auto fim = steady_clock::now() + prazo;
    for (;;) {
        const auto resta = duration_cast<milliseconds>(fim - steady_clock::now()).count();
        pollfd p{sock, POLLIN, 0};
        const int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(resta, 0)));
        if (n <= 0)
            return false;
        switch (camera::receberMensagem(sock, mensagem)) {
            case camera::Recebimento::mensagem:
                return true;
            case camera::Recebimento::vazio:
                continue;
            default:
                return false;
        }
    }
}

namespace {

bool nossoEPrivado(const std::filesystem::path& caminho, bool pasta, std::string& motivo) {
    struct stat st {};
    // lstat judges a link itself, so a link to a fitting folder or socket is refused.
    if (::lstat(caminho.c_str(), &st) != 0) {
        motivo = caminho.string() + " não existe";
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        motivo = caminho.string() + " é de outro usuário";
        return false;
    }
    // Any group or other bit disqualifies a folder: 0700 & 077 is 0, but 0750 & 077 is 050.
    if (pasta ? (!S_ISDIR(st.st_mode) || (st.st_mode & 077) != 0) : !S_ISSOCK(st.st_mode)) {
        motivo = caminho.string() + (pasta ? " não é uma pasta privada" : " não é um socket");
        return false;
    }
    return true;
}

}  // namespace

ProcuraDoProvedor procurarProvedor(const std::filesystem::path& socket, milliseconds prazo) {
    ProcuraDoProvedor r;
    if (!nossoEPrivado(socket.parent_path(), true, r.motivo) ||
        !nossoEPrivado(socket, false, r.motivo))
        return r;
    camera::DescritorUnico sock = camera::conectarAoProvedor(socket);
    if (!sock) {
        r.motivo = "ninguém atende em " + socket.string();
        return r;
    }
    const auto uid = camera::uidDoPar(sock.get());
    if (!uid || *uid != ::geteuid()) {
        r.motivo = "o provedor roda como outro usuário";
        return r;
    }
    camera::MensagemDaCamera resposta;
    if (!camera::enviarMensagem(sock.get(), R"({"op":"describe"})") ||
        !receberComPrazo(sock.get(), resposta, prazo)) {
        r.motivo = "o provedor não respondeu";
        return r;
    }
    // With exceptions off, bad text gives a discarded value; the first at() below then throws and
    // ends in the catch.
    const auto j = nlohmann::json::parse(resposta.texto, nullptr, false);
    DispositivoVisto d;
    try {
        d.nome = j.at("name").get<std::string>();
        d.deviceID = j.at("deviceID").get<std::string>();
        d.versao = j.value("version", std::string());
        for (const auto& s : j.at("streams"))
            d.streams.push_back(s.at("id").get<std::string>());
    } catch (const nlohmann::json::exception&) {
        r.motivo = "resposta ilegível do provedor";
        return r;
    }
    if (d.deviceID != camera::deviceID().uppercased()) {
        r.motivo = "o dispositivo no socket não é o do Quorveline";
        return r;
    }
    // sock and dispositivo are filled together and only here, so a caller may test dispositivo
    // alone.
    r.sock = std::move(sock);
    r.dispositivo = std::move(d);
    return r;
}

}  // namespace quorveline::app
