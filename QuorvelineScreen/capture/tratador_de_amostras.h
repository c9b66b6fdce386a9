#pragma once

// What a capture does with each sample it gets: blank and returning
// pictures, the first frame, the mirror-mode decimation, the delivery. Runs
// on the capture's one thread; the closures are read through the getters
// (under the capture's lock) and called outside it.

#include <cstdint>
#include <functional>

#include "QuorvelineScreen/capture/fonte_de_quadros.h"

namespace quorveline {

class TratadorDeAmostras {
  public:
    enum class Situacao {
        completo = 0,
        ocioso = 1,
        vazio = 2,
        suspenso = 3,
        iniciado = 4,
        parado = 5
    };

    TratadorDeAmostras(std::int64_t fps, bool espelho,
                       std::function<FonteDeQuadros::Entrega()> lerEntrega,
                       std::function<FonteDeQuadros::Eventos()> lerEventos);

    void amostra(std::int64_t t, Situacao situacao, CaixaDeImagem imagem, double escala = -1,
                 double conteudo = -1);
    bool semImagem() const { return semImagem_; }

  private:
    void avisar(const EventoDaFonte& e);

    const std::int64_t espacoMinimo_;
    const bool espelho_;
    std::function<FonteDeQuadros::Entrega()> lerEntrega_;
    std::function<FonteDeQuadros::Eventos()> lerEventos_;
    bool primeiroCompleto_ = true;
    bool semImagem_ = false;
    std::int64_t tUltimoAceito_ = 0;
};

}  // namespace quorveline
