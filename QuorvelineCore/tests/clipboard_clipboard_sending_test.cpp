/*
 * Follows clipboard texts from the policy through the sending helpers to a fake server that
 * records pushes, acknowledgements and responses. The policy decides, the helpers turn its
 * decisions into messages, and the tests then poll again to see that nothing returns to a device
 * that already holds the text. The one-shot test adds the plan made per device and the state that
 * tracks each delivery.
 */
#include <gtest/gtest.h>

#include "QuorvelineCore/clipboard/clipboard_sending.h"
#include "QuorvelineCore/clipboard/envio_avulso.h"
#include "QuorvelineCore/clipboard/pasteboard.h"
#include "fakes/memory_pasteboard.h"
#include "fakes/recording_clipboard_sending.h"

namespace quorveline {
namespace {

using Sending = testing::RecordingClipboardSending;

class ClipboardSendingTest : public ::testing::Test {
  protected:
    testing::MemoryPasteboard backend;
    Pasteboard::Geral clipboard{backend};
    ClipboardDoMac politica{clipboard.changeCount()};
    Sending servidor;
    ClipboardUniversal regras{true, {"off"}};
};

TEST_F(ClipboardSendingTest, CopiesGoOutAsPlainPushesAndNeverComeBack) {
    backend.copiarTexto("copiado");
    auto envio = politica.verificar({"d1", "off", "d2"}, regras, clipboard);
    ASSERT_TRUE(envio);
    // One push goes out per device in the envelope, each with its own id and neither manual nor
    // sensitive; "off" was already removed by verificar.
    enviarAutomatico(*envio, servidor);
    EXPECT_EQ(servidor.pushes,
              (std::vector<Sending::Push>{{"d1", "copiado", false, false, "clip-1"},
                                          {"d2", "copiado", false, false, "clip-2"}}));

    // A manual push is written and acknowledged; the next poll sends nothing.
    EXPECT_EQ(
        receberManual(politica, "d1", "id-9", "do telefone", false, regras, clipboard, servidor),
        ClipboardDoMac::Chegada::escrito());
    // The acknowledgement carries the id of the incoming push, so the sender can match it to what
    // it sent.
    EXPECT_EQ(servidor.acks, (std::vector<Sending::Ack>{{"d1", "id-9", true, std::nullopt}}));
    EXPECT_EQ(politica.verificar({"d1", "d2"}, regras, clipboard), std::nullopt);

    receberManual(politica, "off", "id-10", "x", false, regras, clipboard, servidor);
    EXPECT_EQ(servidor.acks.back(),
              (Sending::Ack{"off", "id-10", false, ClipboardAckReason::denied}));
}

TEST_F(ClipboardSendingTest, RequestsAreAnsweredWithTextOrReason) {
    backend.copiarTexto("aqui");
    responderPedido(politica, "d1", "r1", regras, clipboard, servidor);
    responderPedido(politica, "off", "r2", regras, clipboard, servidor);
    EXPECT_EQ(servidor.responses,
              (std::vector<Sending::Response>{
                  {"d1", "r1", "aqui", std::nullopt},
                  {"off", "r2", std::nullopt, ClipboardUnavailableReason::denied}}));
}

TEST_F(ClipboardSendingTest, OneShotTextFollowsThePlanAndTheState) {
    // The three destinations take three paths: "novo" can confirm a text, "antigo" has no
    // capabilities and gets it without confirmation, and "off" has no entry here because the rules
    // refuse it.
    servidor.capabilityTable = {{"novo", {Capability::clipboardManual}}, {"antigo", {}}};
    backend.copiarTexto("T");
    const auto conteudo = Pasteboard::lerParaEnvio(backend);
    // Both sends below pass this count, which marks them as copies of the "T" now on the clipboard
    // and lets the last poll leave both devices out.
    const auto changeCount = clipboard.changeCount();

    EnvioAvulso::Estado estado{Uuid::random(), Clock::WallTime{}, {}, {}};
    for (const std::string para : {"novo", "antigo", "off"}) {
        const auto plano =
            EnvioAvulso::planejar(conteudo.conteudo, para, servidor.capabilities(para), regras,
                                  [](const auto&) { return std::nullopt; });
        EnvioAvulso::Linha linha{para,
                                 para,
                                 Platform::android,
                                 EnvioAvulso::tipo(conteudo.conteudo),
                                 std::nullopt,
                                 EnvioAvulso::Fase::enviando()};
        if (plano.caso == EnvioAvulso::Plano::Caso::recusa) {
            linha.fase = EnvioAvulso::fase(*plano.recusa);
        } else {
            ASSERT_EQ(plano.caso, EnvioAvulso::Plano::Caso::texto);
            linha.correlacao = enviarTextoAvulso(politica, *conteudo.texto, plano.sensivel, para,
                                                 regras, changeCount, clipboard, servidor);
            ASSERT_TRUE(linha.correlacao);
            // No acknowledgement is expected from such a device, so its line leaves the sending
            // phase at once. Left as enviando, it would keep terminou false for good.
            if (!plano.confirma)
                linha.fase = EnvioAvulso::Fase::semConfirmacao(true);
        }
        estado.linhas.push_back(linha);
    }
    ASSERT_EQ(servidor.pushes.size(), 2u);
    EXPECT_TRUE(servidor.pushes[0].manual);
    EXPECT_EQ(estado.linhas[2].fase,
              EnvioAvulso::Fase::recusado(EnvioAvulso::Recusado::Caso::desligadoAqui));
    // Only the line for "novo" is still waiting: "antigo" ended unconfirmed and "off" refused. Its
    // acknowledgement therefore finishes the whole state.
    EXPECT_FALSE(estado.terminou());
    EXPECT_TRUE(estado.registrar({servidor.pushes[0].clipboardId, true, std::nullopt}, "novo"));
    EXPECT_TRUE(estado.terminou());

    // The poll that follows does not push the text back to either device.
    EXPECT_EQ(politica.verificar({"novo", "antigo", "d3"}, regras, clipboard),
              (ClipboardDoMac::Envio{"T", {"d3"}}));
}

}  // namespace
}  // namespace quorveline
