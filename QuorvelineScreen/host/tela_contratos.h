#pragma once

// What the host uses of the virtual monitor that owns the extra display.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "QuorvelineScreen/host/screen_types.h"

namespace quorveline {

struct ChaveDeTela {
    std::string deviceId;
    std::int64_t largura = 0;
    std::int64_t altura = 0;
    std::int64_t fps = 0;
    ScreenMode modo = ScreenMode::extend;
    friend bool operator==(const ChaveDeTela&, const ChaveDeTela&) = default;
};

struct PedidoDeTela {
    struct Milimetros {
        double largura = 0;
        double altura = 0;
        friend bool operator==(const Milimetros&, const Milimetros&) = default;
    };
    ChaveDeTela chave;
    std::string modelo;
    std::optional<Milimetros> milimetros;
    double hzDoDisplay = 0;
    std::int64_t bitrateKbps = 0;
    ScreenPlacement posicao = ScreenPlacement::right;
    friend bool operator==(const PedidoDeTela&, const PedidoDeTela&) = default;
};

struct EstadoDoMonitor {
    enum class Kind { criando, ativo, cortesia, ausente, removendo };
    Kind kind = Kind::ausente;
    std::optional<ChaveDeTela> chave;
    std::optional<Instante> ate;
    friend bool operator==(const EstadoDoMonitor&, const EstadoDoMonitor&) = default;
    std::string descricao() const;
};

class TelaAberta {
  public:
    virtual ~TelaAberta() = default;
    // None in mirror mode.
    virtual std::optional<std::uint32_t> displayID() const = 0;
    // Moves the display beside the main one, in the background.
    virtual void aplicarPosicao(ScreenPlacement posicao) = 0;
};

// The single virtual monitor of the host.
class MonitorDoHost {
  public:
    virtual ~MonitorDoHost() = default;
    virtual EstadoDoMonitor estado() const = 0;
    virtual std::shared_ptr<TelaAberta> telaAtual() const = 0;
    // The key of the current display or, with none, of the one being created.
    virtual std::optional<ChaveDeTela> chaveAtualOuEmCriacao() const = 0;
    // Acts only on a display owned by `dono`: removes it now without a period
    // (or in mirror mode), otherwise keeps it in courtesy for `prazo` seconds.
    virtual void soltar(std::int64_t dono, std::optional<double> prazo) = 0;
    // Starts removing the display and any courtesy; returns at once.
    virtual void removerAgora() = 0;
    // Removes the display, waiting at most `prazo` seconds.
    virtual void encerrar(double prazo) = 0;
};

// The encoder's bit rate for a size and rate, in kbit/s.
std::int64_t bitrateKbps(std::int64_t largura, std::int64_t altura, std::int64_t fps);

}  // namespace quorveline
