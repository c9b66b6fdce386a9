// What the capture does with each sample: blank and back, the first frame
// once, the mirror-mode decimation.
#include <gtest/gtest.h>

#include "QuorvelineScreen/capture/tratador_de_amostras.h"

namespace quorveline {
namespace {

// Writes deliveries and events into one list, so a test can check their order against each other.
// The handler fetches both closures through getters, which lets a test replace them midway; the
// getters hold this, so the record must outlive the handler.
struct RegistroDoTratador {
    std::vector<std::string> linhas;
    FonteDeQuadros::Entrega entrega = [this](CaixaDeImagem, std::int64_t t) {
        linhas.push_back("entrega " + std::to_string(t / 1'000'000));
    };
    FonteDeQuadros::Eventos eventos = [this](const EventoDaFonte& e) {
        // Indexed by the event's numeric kind, so the names must follow the order of that enum.
        static const char* nomes[] = {"primeiro", "falhou", "semImagem", "voltou", "descartado"};
        linhas.push_back(nomes[static_cast<int>(e.kind)]);
    };
    TratadorDeAmostras tratador(std::int64_t fps, bool espelho) {
        return TratadorDeAmostras(
            fps, espelho, [this] { return entrega; }, [this] { return eventos; });
    }
};

const auto imagemDoTratador = std::make_shared<const ImagemNV12>(4, 4);
constexpr std::int64_t ms = 1'000'000;

TEST(TratadorDeAmostras, DecimacaoSoNoEspelho) {
    // Samples come 10 ms apart. Measured from the last delivery, 60 fps drops a gap of 10 ms and
    // passes 20. At 30 fps a gap of 20 ms is dropped but 30 passes, although the nominal period is
    // 33.3 ms.
    for (const auto& [fps, espelho, esperado] :
         std::vector<std::tuple<int, bool, std::vector<std::string>>>{
             {60,
              true,
              {"primeiro", "entrega 10", "descartado", "entrega 30", "descartado", "entrega 50"}},
             {30,
              true,
              {"primeiro", "entrega 10", "descartado", "descartado", "entrega 40", "descartado"}},
             {60,
              false,
              {"primeiro", "entrega 10", "entrega 20", "entrega 30", "entrega 40", "entrega 50"}},
         }) {
        RegistroDoTratador r;
        auto t = r.tratador(fps, espelho);
        for (int i = 1; i <= 5; ++i)
            t.amostra(i * 10 * ms, TratadorDeAmostras::Situacao::completo, {imagemDoTratador});
        EXPECT_EQ(r.linhas, esperado) << fps << (espelho ? " espelho" : " estendido");
    }
}

TEST(TratadorDeAmostras, SemImagemUmaVezEPrimeiroQuadroUmaVez) {
    RegistroDoTratador r;
    auto t = r.tratador(60, false);
    using S = TratadorDeAmostras::Situacao;
    // The first sample without a picture reports semImagem, and the next three add nothing: an
    // idle sample does not end the blank even with a picture, nor does a complete one without.
    // Sample 5 has both and brings voltou, primeiro and the delivery. After the second blank,
    // primeiro is not repeated.
    t.amostra(1 * ms, S::vazio, {});
    t.amostra(2 * ms, S::suspenso, {});
    t.amostra(3 * ms, S::ocioso, {imagemDoTratador});
    t.amostra(4 * ms, S::completo, {});
    t.amostra(5 * ms, S::completo, {imagemDoTratador});
    t.amostra(6 * ms, S::vazio, {});
    t.amostra(7 * ms, S::iniciado, {imagemDoTratador});
    EXPECT_EQ(r.linhas, (std::vector<std::string>{"semImagem", "voltou", "primeiro", "entrega 5",
                                                  "semImagem", "voltou", "entrega 7"}));
    // Without closures nothing is called, but the flags still move.
    r.entrega = nullptr;
    r.eventos = nullptr;
    t.amostra(8 * ms, S::vazio, {});
    EXPECT_TRUE(t.semImagem());
}

}  // namespace
}  // namespace quorveline
