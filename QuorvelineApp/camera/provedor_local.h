#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelineCore/camera/camera_socket.h"

namespace quorveline::app {

// The camera provider as this process sees it through its socket.
struct DispositivoVisto {
    std::string nome;
    std::string deviceID;
    std::vector<std::string> streams;  // ids, source first
    std::string versao;
};

struct ProcuraDoProvedor {
    camera::DescritorUnico sock;  // connected and checked, when found
    std::optional<DispositivoVisto> dispositivo;
    std::string motivo;  // why not, when not found
};

// Connects to the provider and asks it to describe its device. Found only when
// the socket's folder and the socket belong to this user, the process at the
// other end runs as this user (SO_PEERCRED), and it answers in time with the
// device id this program derives: a name alone could be copied by anyone.
ProcuraDoProvedor procurarProvedor(const std::filesystem::path& socket,
                                   std::chrono::milliseconds prazo);

// Waits up to `prazo` for a message and receives it; false on time-out,
// hang-up or a bad message.
bool receberComPrazo(int sock, camera::MensagemDaCamera& mensagem, std::chrono::milliseconds prazo);

}  // namespace quorveline::app
