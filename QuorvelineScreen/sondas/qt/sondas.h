#pragma once

// The display, courtesy and touch probes and their shared operations. Each
// probe is a coroutine on a worker executor, prints one line per step and
// answers its status (0 passed, 3 not as expected or skipped, 5 failed).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

namespace quorveline {
class DisplayVirtual;
}

namespace quorveline::SondasDeTela {

asio::awaitable<std::int32_t> sondaDisplay(std::int64_t largura, std::int64_t altura, double hz,
                                           bool cortesia);
asio::awaitable<std::int32_t> sondaCortesia(std::int64_t largura, std::int64_t altura, double hz);
asio::awaitable<std::int32_t> sondaToque();

// True when a lit output carries our vendor, product and the probe's serial.
bool displayDaSondaPresente();
// Releases the display when given (printing how that went), then prints
// "sonda FALHOU: <mensagem>"; always 5.
asio::awaitable<std::int32_t> falhar(std::string mensagem, std::shared_ptr<DisplayVirtual> display);
// Keeps the screens awake (screen saver suspended, idle inhibitor); the
// closure releases once, however often it is called.
std::function<void()> manterTelaAcordada();
// "sonda nsscreen-antes telas=<n> escalas=<lista>" from Qt's screens.
void consultarTelasComoOApp();
// The device pixel ratio of Qt's screen for a RandR output, none when Qt does
// not list it.
std::optional<double> escalaDaTelaQt(std::uint32_t id);

// Puts the pointer back where it was when made, on every way out.
class CursorGuardado {
  public:
    CursorGuardado();
    ~CursorGuardado();
    CursorGuardado(const CursorGuardado&) = delete;
    CursorGuardado& operator=(const CursorGuardado&) = delete;

  private:
    struct Posicao;
    std::unique_ptr<Posicao> posicao_;
};

}  // namespace quorveline::SondasDeTela
