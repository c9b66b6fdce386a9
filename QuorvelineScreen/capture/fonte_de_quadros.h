#pragma once

// The contract between a picture source and the streaming session: images
// with their capture time, and what happens to the picture.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <asio/awaitable.hpp>

#include "QuorvelineCore/common/error.h"
#include "QuorvelineScreen/video/imagem_nv12.h"

namespace quorveline {

struct FalhaDaFonte {
    enum class Kind { semPermissao, outra };
    Kind kind = Kind::outra;
    std::string texto;
    // "semPermissao(\"…\")" or "outra(\"…\")", for log lines.
    std::string descricao() const;
    friend bool operator==(const FalhaDaFonte&, const FalhaDaFonte&) = default;
};

struct EventoDaFonte {
    enum class Kind { primeiroQuadro, falhou, semImagem, imagemVoltou, descartadoPelaDecimacao };
    Kind kind = Kind::semImagem;
    // primeiroQuadro: the frame's scale and content scale, −1 when unknown.
    double escala = -1;
    double conteudo = -1;
    std::optional<FalhaDaFonte> falha;

    static EventoDaFonte primeiroQuadro(double escala, double conteudo) {
        return {Kind::primeiroQuadro, escala, conteudo, std::nullopt};
    }
    static EventoDaFonte falhou(FalhaDaFonte f) { return {Kind::falhou, -1, -1, std::move(f)}; }
    static EventoDaFonte de(Kind k) { return {k, -1, -1, std::nullopt}; }
    friend bool operator==(const EventoDaFonte&, const EventoDaFonte&) = default;
};

class ErroDeCaptura : public Error {
  public:
    ErroDeCaptura(const std::string& texto, bool semPermissao)
        : Error(texto), semPermissao_(semPermissao) {}
    std::string texto() const { return message(); }
    bool semPermissao() const { return semPermissao_; }

  private:
    bool semPermissao_;
};

class FonteDeQuadros {
  public:
    // The image and its capture time on the engine clock; any thread.
    using Entrega = std::function<void(CaixaDeImagem, std::int64_t)>;
    using Eventos = std::function<void(const EventoDaFonte&)>;

    virtual ~FonteDeQuadros() = default;
    // Throws ErroDeCaptura; returns at once once stopped.
    virtual asio::awaitable<void> iniciar() = 0;
    // For good: nothing is delivered after it began.
    virtual asio::awaitable<void> parar() = 0;
    virtual void definirEntrega(Entrega entrega) = 0;
    virtual void definirEventos(Eventos eventos) = 0;
};

}  // namespace quorveline
