#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace quorveline::camera {

// Owns one file descriptor and closes it once.
class DescritorUnico {
  public:
    DescritorUnico() = default;
    explicit DescritorUnico(int fd) : fd_(fd) {}
    DescritorUnico(DescritorUnico&& outro) noexcept : fd_(std::exchange(outro.fd_, -1)) {}
    DescritorUnico& operator=(DescritorUnico&& outro) noexcept;
    DescritorUnico(const DescritorUnico&) = delete;
    DescritorUnico& operator=(const DescritorUnico&) = delete;
    ~DescritorUnico() { fechar(); }

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int soltar() { return std::exchange(fd_, -1); }
    void fechar();

  private:
    int fd_ = -1;
};

// The provider's socket: "camera.sock" in the user's private runtime folder
// ($XDG_RUNTIME_DIR/quorveline, 0700). Without a usable runtime folder, none:
// a fixed name in a shared folder could be taken by another user.
std::optional<std::filesystem::path> caminhoDoSocket();
std::optional<std::filesystem::path> caminhoDoSocket(const char* xdgRuntimeDir);
// The same, making and checking the folder (0700, owned by this user) on the way.
// Throws PrivateDirectoryError when the folder is not ours.
std::optional<std::filesystem::path> prepararCaminhoDoSocket();

// One message of the camera socket: a JSON text and at most one descriptor.
struct MensagemDaCamera {
    std::string texto;
    DescritorUnico fd;
};

// The longest JSON text either side sends.
inline constexpr std::size_t kMensagemMaxima = 4096;

// Sends one message (SOCK_SEQPACKET keeps the boundaries); the descriptor, when
// not negative, travels as SCM_RIGHTS. False when the peer is gone or the
// socket refuses; never raises SIGPIPE.
bool enviarMensagem(int sock, std::string_view texto, int fd = -1);

enum class Recebimento { mensagem, fim, vazio, invalida };
// Receives one message. `fim`: the peer closed; `vazio`: nothing waiting on a
// non-blocking socket; `invalida`: cut short, more than one descriptor, or a
// read error (every descriptor that came with it is closed). `esperar` blocks
// until a message comes.
Recebimento receberMensagem(int sock, MensagemDaCamera& mensagem, bool esperar = false);

// The uid of the process at the other end of a connected Unix socket.
std::optional<uid_t> uidDoPar(int sock);

// Connects to the provider's socket (blocking, close-on-exec). Invalid when
// nothing listens there.
DescritorUnico conectarAoProvedor(const std::filesystem::path& caminho);

}  // namespace quorveline::camera
