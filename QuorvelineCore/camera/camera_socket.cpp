/*
 * Carries camera messages over a local socket, each a text with at most one file descriptor
 * attached. It finds the socket's path under the runtime directory, connects to it, sends and
 * receives messages, and reads the peer's user id. Received descriptors are owned by
 * DescritorUnico, which closes the one it holds before taking another.
 */
#include "QuorvelineCore/camera/camera_socket.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "QuorvelineCore/common/private_directory.h"

namespace quorveline::camera {

DescritorUnico& DescritorUnico::operator=(DescritorUnico&& outro) noexcept {
    // Without this guard, a self-move would close the very descriptor it is meant to keep.
    if (this != &outro) {
        fechar();
        fd_ = std::exchange(outro.fd_, -1);
    }
    return *this;
}

void DescritorUnico::fechar() {
    // The member becomes -1 as the number is handed to close, so a second call does nothing and
    // cannot close a number the system has since reused.
    if (fd_ >= 0)
        ::close(std::exchange(fd_, -1));
}

std::optional<std::filesystem::path> caminhoDoSocket(const char* xdgRuntimeDir) {
    // An unset, empty or relative value gives no path, so the socket's place never depends on the
    // working directory.
    if (xdgRuntimeDir == nullptr || xdgRuntimeDir[0] != '/')
        return std::nullopt;
    return std::filesystem::path(xdgRuntimeDir) / "quorveline" / "camera.sock";
}

std::optional<std::filesystem::path> caminhoDoSocket() {
    return caminhoDoSocket(std::getenv("XDG_RUNTIME_DIR"));
}

std::optional<std::filesystem::path> prepararCaminhoDoSocket() {
    auto caminho = caminhoDoSocket();
    if (caminho)
        ensurePrivateDirectory(caminho->parent_path());
    return caminho;
}

bool enviarMensagem(int sock, std::string_view texto, int fd) {
    iovec iov{const_cast<char*>(texto.data()), texto.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    alignas(cmsghdr) char controle[CMSG_SPACE(sizeof(int))]{};
    // With a negative fd the control fields stay zero and only the text is sent.
    if (fd >= 0) {
        msg.msg_control = controle;
        msg.msg_controllen = sizeof(controle);
        cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(c), &fd, sizeof(int));
    }
    ssize_t n;
    do {
        // MSG_NOSIGNAL makes a vanished peer an ordinary error here rather than a SIGPIPE that
        // could end the process.
        n = ::sendmsg(sock, &msg, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(texto.size());
}

Recebimento receberMensagem(int sock, MensagemDaCamera& mensagem, bool esperar) {
    mensagem.texto.assign(kMensagemMaxima, '\0');
    // Closed before receiving, so a failed or empty receive cannot leave an earlier message's
    // descriptor in place.
    mensagem.fd.fechar();
    iovec iov{mensagem.texto.data(), mensagem.texto.size()};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // Room for a few descriptors, so that a peer sending several is seen and
    // every one of them closed rather than left open in this process.
    alignas(cmsghdr) char controle[CMSG_SPACE(8 * sizeof(int))]{};
    msg.msg_control = controle;
    msg.msg_controllen = sizeof(controle);
    ssize_t n;
    do {
        // Close-on-exec is set as the descriptors arrive, leaving no moment in which a child
        // started by another thread could inherit them.
        n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC | (esperar ? 0 : MSG_DONTWAIT));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        mensagem.texto.clear();
        return (errno == EAGAIN || errno == EWOULDBLOCK) ? Recebimento::vazio
                                                         : Recebimento::invalida;
    }
    int recebidos = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS)
            continue;
        // The header's length is taken off first: two descriptors leave 8 bytes, and 8 / 4 = 2.
        const std::size_t quantos = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
        for (std::size_t i = 0; i < quantos; ++i) {
            int fd;
            std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
            if (++recebidos == 1)
                mensagem.fd = DescritorUnico(fd);
            else
                ::close(fd);
        }
    }
    mensagem.texto.resize(static_cast<std::size_t>(n));
    if (n == 0 && recebidos == 0)
        return Recebimento::fim;
    // Judged only after the loop has taken ownership of what arrived, so refusing a truncated
    // message or one with several descriptors leaks none.
    if ((msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || recebidos > 1) {
        mensagem.fd.fechar();
        return Recebimento::invalida;
    }
    return Recebimento::mensagem;
}

std::optional<uid_t> uidDoPar(int sock) {
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(sock, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof(cred))
        return std::nullopt;
    return cred.uid;
}

DescritorUnico conectarAoProvedor(const std::filesystem::path& caminho) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string texto = caminho.string();
    // Equal length is refused too, since the terminating zero copied below needs a byte of its
    // own.
    if (texto.size() >= sizeof(addr.sun_path))
        return {};
    std::memcpy(addr.sun_path, texto.c_str(), texto.size() + 1);
    // SOCK_SEQPACKET keeps message boundaries: one send is one receive, so the text needs no
    // length prefix.
    DescritorUnico sock(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    if (!sock)
        return {};
    if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0)
        return {};
    return sock;
}

}  // namespace quorveline::camera
