#pragma once

// Relays one connection that a tablet tunnels through the cable to this
// computer's loopback listener: a plain TCP connection from 127.0.0.1 (the
// tunnelled bytes are the tablet's own TLS), whose local port is registered
// with the cable's origin while it is connected. Everything runs on the
// link's strand; the relay ends exactly once.

#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>

#include "QuorvelineScreen/usb/usb_link_types.h"

namespace quorveline {

class RepasseLoopback : public std::enable_shared_from_this<RepasseLoopback> {
  public:
    struct Fim {
        bool normal = true;
        std::string erro;
        static Fim semErro() { return {true, {}}; }
        static Fim comErro(std::string texto) { return {false, std::move(texto)}; }
        friend bool operator==(const Fim&, const Fim&) = default;
    };
    using Bytes = std::vector<std::uint8_t>;
    // Called when the bytes handed on were written to the tablet or dropped.
    using Pronto = std::function<void()>;
    using AoReceber = std::function<void(Bytes, Pronto)>;
    using AoTerminar = std::function<void(Fim)>;
    using Registrar = std::function<void(std::uint16_t, const UsbOrigin&)>;
    using Desregistrar = std::function<void(std::uint16_t)>;

    static constexpr std::size_t limiteAntesDePronto = 1048576;
    static constexpr std::size_t maximoPorLeitura = 262144;

    ~RepasseLoopback();
    static std::shared_ptr<RepasseLoopback> criar(UsbOrigin origem, asio::any_io_executor fila,
                                                  ProvedorDePorta porta, Registrar registrar,
                                                  Desregistrar desregistrar, AoReceber aoReceber,
                                                  AoTerminar aoTerminar);

    // All on the strand.
    void iniciar();
    void enviar(Bytes bloco);
    // Ends silently: no log line, no end report.
    void encerrar();

    std::optional<std::uint16_t> portaLocal() const { return portaLocal_; }

  private:
    RepasseLoopback(UsbOrigin origem, asio::any_io_executor fila);
    void conectar(std::uint16_t porta, std::exception_ptr erro);
    void conectou(const std::error_code& erro);
    void enviarAgora(Bytes bloco);
    void escreverProximo();
    void ler();
    void terminar(Fim fim);
    void limpar();

    UsbOrigin origem_;
    asio::any_io_executor fila_;
    ProvedorDePorta porta_;
    Registrar registrar_;
    Desregistrar desregistrar_;
    AoReceber aoReceber_;
    AoTerminar aoTerminar_;
    std::optional<asio::ip::tcp::socket> conexao_;
    std::optional<std::uint16_t> portaLocal_;
    std::vector<Bytes> pendente_;
    std::size_t bytesPendentes_ = 0;
    std::deque<Bytes> saida_;
    bool escrevendo_ = false;
    std::vector<std::uint8_t> leitura_;
    bool pronto_ = false;
    bool terminado_ = false;
};

}  // namespace quorveline
