/*
 * Opens the self-test's screen by pairing a synthetic picture source with an encoder, and closes
 * it again by stopping the source before invalidating the encoder.
 */
#include "QuorvelineScreen/sondas/dubles_de_tela.h"

namespace quorveline {

asio::awaitable<void> TelaSintetica::fechar() {
    co_await sintetica_->parar();
    // Swapping the flag in one atomic step lets a single caller see false, even when two closes
    // overlap.
    const bool jaFechada = fechada_.alterar([](bool& f) {
        const bool antes = f;
        f = true;
        return antes;
    });
    if (!jaFechada)
        codificador_->invalidar();
}

asio::awaitable<std::shared_ptr<TelaAberta>> RecursosSinteticos::abrir(PedidoDeTela pedido) {
    const ChaveDeTela& chave = pedido.chave;
    std::shared_ptr<Codificando> codificador;
    try {
        codificador = std::make_shared<CodificadorVT>(chave.largura, chave.altura, chave.fps,
                                                      pedido.bitrateKbps);
    } catch (const ErroCodificador& e) {
        throw FalhaDeTela::codificador(e.description());
    }
    // The last argument makes the source keep its drawn pictures, which the tablet later compares
    // with the decoded ones.
    auto fonte = FonteSintetica::criar(chave.largura, chave.altura, chave.fps, true);
    if (paradaApos_)
        fonte->ficarParadaApos(*paradaApos_);
    std::optional<std::string> falhaDaFonte;
    try {
        co_await fonte->iniciar();
    } catch (const ErroDeCaptura& e) {
        falhaDaFonte = e.texto();
    }
    if (falhaDaFonte)
        throw FalhaDeTela::captura(*falhaDaFonte);
    auto tela = std::make_shared<TelaSintetica>(fonte, codificador,
                                                ScreenRect{0, 0, chave.largura, chave.altura});
    // Published after the source has started, so ultima() does not return a screen whose opening
    // failed.
    ultima_.gravar(tela);
    co_return tela;
}

}  // namespace quorveline
