#pragma once

// What the self-test puts where the host expects hardware and the user: a
// synthetic screen (test pattern into the real encoder), permissions that are
// all granted and a mouse destination that posts nothing.

#include <memory>
#include <optional>

#include "QuorvelineScreen/host/sessao_do_host.h"
#include "QuorvelineScreen/host/tela_contratos.h"
#include "QuorvelineScreen/sondas/fonte_sintetica.h"
#include "QuorvelineScreen/touch/evento_de_mouse.h"
#include "QuorvelineScreen/video/codificador_vt.h"

namespace quorveline {

class TelaSintetica final : public TelaAberta {
  public:
    TelaSintetica(std::shared_ptr<FonteSintetica> fonte, std::shared_ptr<Codificando> codificador,
                  ScreenRect conteudo)
        : sintetica_(std::move(fonte)), codificador_(std::move(codificador)), conteudo_(conteudo) {}

    std::shared_ptr<FonteDeQuadros> fonte() const override { return sintetica_; }
    std::shared_ptr<Codificando> codificador() const override { return codificador_; }
    std::optional<std::uint32_t> displayID() const override { return std::nullopt; }
    ScreenRect conteudo() const override { return conteudo_; }
    void aplicarPosicao(ScreenPlacement) override {}
    // Stops the source; the encoder is invalidated by the first close only.
    asio::awaitable<void> fechar() override;

    const std::shared_ptr<FonteSintetica>& sintetica() const { return sintetica_; }

  private:
    std::shared_ptr<FonteSintetica> sintetica_;
    std::shared_ptr<Codificando> codificador_;
    ScreenRect conteudo_;
    Atomico<bool> fechada_{false};
};

class RecursosSinteticos final : public RecursosDeTela {
  public:
    // `paradaApos`: every screen opened goes still on a page of text after
    // that many pictures (FonteSintetica::ficarParadaApos).
    explicit RecursosSinteticos(std::optional<std::int64_t> paradaApos = std::nullopt)
        : paradaApos_(paradaApos) {}

    // The request's size, rate and bit rate; mode and placement are ignored.
    asio::awaitable<std::shared_ptr<TelaAberta>> abrir(PedidoDeTela pedido) override;

    // The last screen opened, kept after it closes.
    std::shared_ptr<TelaSintetica> ultima() const { return ultima_.ler(); }

  private:
    const std::optional<std::int64_t> paradaApos_;
    Atomico<std::shared_ptr<TelaSintetica>> ultima_{nullptr};
};

struct PermissoesConcedidas final : VerificadorDePermissoes {
    bool tem(ScreenPermission) const override { return true; }
};

struct DestinoMudo final : DestinoDeEventosDeMouse {
    void postar(const EventoDeMouse&) override {}
};

}  // namespace quorveline
