#pragma once

// What the host uses of the virtual monitor that owns the extra display.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "QuorvelineCore/common/error.h"
#include "QuorvelineCore/screen/screen_session_messages.h"
#include "QuorvelineScreen/capture/fonte_de_quadros.h"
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

// Why a screen could not be opened; printed as the Portuguese text.
class FalhaDeTela : public Error {
  public:
    enum class Kind { display, captura, codificador, estenderIndisponivel, semPermissao };

    static FalhaDeTela display(std::string texto) { return {Kind::display, std::move(texto)}; }
    static FalhaDeTela captura(std::string texto) { return {Kind::captura, std::move(texto)}; }
    static FalhaDeTela codificador(std::string texto) {
        return {Kind::codificador, std::move(texto)};
    }
    static FalhaDeTela estenderIndisponivel() { return {Kind::estenderIndisponivel, {}}; }
    static FalhaDeTela semPermissao() { return {Kind::semPermissao, {}}; }

    Kind kind() const { return kind_; }
    const std::string& texto() const { return texto_; }
    std::string description() const { return message(); }
    friend bool operator==(const FalhaDeTela& a, const FalhaDeTela& b) {
        return a.kind_ == b.kind_ && a.texto_ == b.texto_;
    }

  private:
    FalhaDeTela(Kind kind, std::string texto);
    Kind kind_;
    std::string texto_;
};

class Codificando;

// An opened screen: its picture source, its encoder and, in extend mode, the
// virtual display.
class TelaAberta {
  public:
    virtual ~TelaAberta() = default;
    virtual std::shared_ptr<FonteDeQuadros> fonte() const = 0;
    virtual std::shared_ptr<Codificando> codificador() const = 0;
    // None in mirror mode.
    virtual std::optional<std::uint32_t> displayID() const = 0;
    // The part of every encoded frame that carries the picture.
    virtual ScreenRect conteudo() const = 0;
    // Moves the display beside the main one, in the background.
    virtual void aplicarPosicao(ScreenPlacement posicao) = 0;
    // Stops and gives back everything; a second call does nothing.
    virtual asio::awaitable<void> fechar() = 0;
};

// Opens screens; throws exactly a FalhaDeTela.
class RecursosDeTela {
  public:
    virtual ~RecursosDeTela() = default;
    virtual asio::awaitable<std::shared_ptr<TelaAberta>> abrir(PedidoDeTela pedido) = 0;
};

// A screen handed to a session; `reatada` when it already existed (kept
// through a courtesy period or taken over from another session).
struct TelaAdquirida {
    std::shared_ptr<TelaAberta> tela;
    bool reatada = false;
};

// The single virtual monitor of the host.
class MonitorDoHost {
  public:
    virtual ~MonitorDoHost() = default;
    // Opens or reuses the screen for `pedido`, owned by session `dono`;
    // throws FalhaDeTela.
    virtual asio::awaitable<TelaAdquirida> adquirir(PedidoDeTela pedido, std::int64_t dono) = 0;
    // The frame source's closures, set only by the screen's owner; false
    // (and nothing changed) for anyone else.
    virtual bool definirEntrega(std::int64_t dono, FonteDeQuadros::Entrega entrega) = 0;
    virtual bool definirEventos(std::int64_t dono, FonteDeQuadros::Eventos eventos) = 0;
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

// The smallest and largest side of a stream or display, in pixels.
inline constexpr std::int64_t menorLadoEmPixels = 2;
inline constexpr std::int64_t maiorLadoEmPixels = 8192;

// The encoder's bit rate for a size and rate, in kbit/s; sides outside
// 2…8192 or a rate outside 1…1000 throw FalhaDeTela::display.
std::int64_t bitrateKbps(std::int64_t largura, std::int64_t altura, std::int64_t fps);

}  // namespace quorveline
