#pragma once

// Opens a screen for a tablet: in extend mode a virtual display beside the
// others, its capture and an encoder; in mirror mode the main display's
// capture, fitted into the stream, and an encoder. A failed opening gives
// back everything it took.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "QuorvelineCore/common/defaults.h"
#include "QuorvelineScreen/host/tela_contratos.h"

namespace quorveline {

class DisplayVirtual;
class CapturaSCK;
class CodificadorVT;
class AssercaoDeEnergia;

class RecursosReais final : public RecursosDeTela {
  public:
    // `memoria` keeps the side applied per serial when `lembrarArranjo` is
    // on; may be null (nothing remembered).
    RecursosReais(bool arranjoPermanente, bool lembrarArranjo, std::shared_ptr<Defaults> memoria);
    asio::awaitable<std::shared_ptr<TelaAberta>> abrir(PedidoDeTela pedido) override;

  private:
    asio::awaitable<std::shared_ptr<TelaAberta>> abrirEspelho(const PedidoDeTela& pedido);
    asio::awaitable<std::shared_ptr<TelaAberta>> abrirEstendido(const PedidoDeTela& pedido);

    bool arranjoPermanente_;
    bool lembrarArranjo_;
    std::shared_ptr<Defaults> memoria_;
};

class TelaReal final : public TelaAberta, public std::enable_shared_from_this<TelaReal> {
  public:
    TelaReal(asio::any_io_executor executor, std::shared_ptr<DisplayVirtual> display,
             std::shared_ptr<CapturaSCK> captura, std::shared_ptr<CodificadorVT> codificador,
             ScreenRect conteudo, std::string deviceId, std::unique_ptr<AssercaoDeEnergia> assercao,
             std::shared_ptr<Defaults> memoria);
    ~TelaReal() override;

    std::shared_ptr<FonteDeQuadros> fonte() const override;
    std::shared_ptr<Codificando> codificador() const override;
    std::optional<std::uint32_t> displayID() const override;
    ScreenRect conteudo() const override { return conteudo_; }
    void aplicarPosicao(ScreenPlacement posicao) override;
    asio::awaitable<void> fechar() override;

    // Moves the display and remembers the side when that worked.
    asio::awaitable<void> aplicarPosicaoAgora(ScreenPlacement posicao);

  private:
    const asio::any_io_executor executor_;
    const std::shared_ptr<DisplayVirtual> display_;
    const std::shared_ptr<CapturaSCK> captura_;
    const std::shared_ptr<CodificadorVT> codificador_;
    const ScreenRect conteudo_;
    const std::string deviceId_;
    std::mutex trava_;
    std::unique_ptr<AssercaoDeEnergia> assercao_;
    const std::shared_ptr<Defaults> memoria_;
};

// The picture of a source ow × oh centred in the frame, filling one
// direction.
ScreenRect retanguloEncaixado(double ow, double oh, std::int64_t largura, std::int64_t altura);

// Tries each serial in order until one creation works; logs each refusal
// (naming a display still online with that serial) and a success on the
// alternative. The failure of the last attempt otherwise.
template <typename T>
using ResultadoDeCriacao = std::variant<std::pair<T, std::uint32_t>, std::string>;

template <typename T>
asio::awaitable<ResultadoDeCriacao<T>> criarComSerialAlternativo(
    std::vector<std::uint32_t> seriais,
    std::function<std::optional<std::uint32_t>(std::uint32_t)> presoNoSerial,
    std::function<void(const std::string&)> registrar,
    std::function<asio::awaitable<std::variant<T, std::string>>(std::uint32_t)> criar);

std::string serialHex(std::uint32_t serial);

template <typename T>
asio::awaitable<ResultadoDeCriacao<T>> criarComSerialAlternativo(
    std::vector<std::uint32_t> seriais,
    std::function<std::optional<std::uint32_t>(std::uint32_t)> presoNoSerial,
    std::function<void(const std::string&)> registrar,
    std::function<asio::awaitable<std::variant<T, std::string>>(std::uint32_t)> criar) {
    if (seriais.empty())
        co_return std::string("nenhum serial para tentar");
    std::string texto;
    for (std::size_t i = 0; i < seriais.size(); ++i) {
        auto r = co_await criar(seriais[i]);
        if (auto* valor = std::get_if<T>(&r)) {
            if (i > 0)
                registrar("display criado com o serial alternativo " + serialHex(seriais[i]));
            co_return std::pair<T, std::uint32_t>{std::move(*valor), seriais[i]};
        }
        texto = std::get<std::string>(r);
        std::string linha = "display serial=" + serialHex(seriais[i]) + " não criado: " + texto;
        if (const auto preso = presoNoSerial(seriais[i]))
            linha += " (display preso: id=" + std::to_string(*preso) + " ainda online)";
        linha += i + 1 < seriais.size()
                     ? "; tentando o serial alternativo " + serialHex(seriais[i + 1])
                     : std::string("; sem alternativa");
        registrar(linha);
    }
    co_return texto;
}

}  // namespace quorveline
