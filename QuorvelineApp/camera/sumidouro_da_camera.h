#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "QuorvelineApp/camera/quadro_de_video.h"
#include "QuorvelineCore/camera/camera_socket.h"
#include "QuorvelineCore/common/log.h"

namespace quorveline::app {

class Encaixe;

// The application's writer into the virtual camera's sink stream. Attached to a
// camera mirror's video track, it turns each frame upright, fits it into
// 1280 × 720 BGRA over black and hands it to the camera provider as a sealed
// memfd from its own small pool; the provider gives each buffer back once every
// program watching has read it. At most two frames are out at once: further
// frames are dropped (and counted) instead of waiting, so the video thread is
// never held up by a slow consumer.
class SumidouroDaCamera final : public RenderizadorDeVideo {
  public:
    static constexpr std::int64_t largura = 1280;
    static constexpr std::int64_t altura = 720;
    static constexpr std::int32_t fps = 30;

    struct Contadores {
        std::int64_t entregues = 0;
        std::int64_t descartados = 0;
    };

    using Dormir = std::function<void(std::chrono::milliseconds)>;

    // `socket`: the provider's socket (none: no runtime folder, never found).
    explicit SumidouroDaCamera(
        std::optional<std::filesystem::path> socket = camera::caminhoDoSocket(),
        Dormir dormir = {});
    ~SumidouroDaCamera() override;

    // Connects to the camera of that name: up to four looks one second apart.
    // Blocks the caller (keep it off the Qt loop). True when connected or
    // already connected.
    bool ligar(std::string_view nomeDaCamera);
    // Stops the sink stream and lets the pool go; safe when not connected.
    void desligar();
    bool ligado() const;
    Contadores contadores() const;

    void setSize(int, int) override {}
    void renderFrame(const QuadroDeVideo* quadro) override;

    // The camera needs no permission on this system.
    static bool autorizar() { return true; }

  private:
    struct Pool;

    void receberDevolucoes();
    void logNaoEncontrada(int tentativa, const std::string& motivo) const;

    std::optional<std::filesystem::path> socket_;
    Dormir dormir_;
    Log logger_;
    mutable std::mutex trava_;
    camera::DescritorUnico sock_;
    std::string sink_;
    std::shared_ptr<Pool> pool_;
    Contadores contadores_;
    std::mutex travaDoEncaixe_;
    std::unique_ptr<Encaixe> encaixe_;
};

}  // namespace quorveline::app
