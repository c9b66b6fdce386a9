/*
 * Drives the Mac clipboard policy against an in-memory pasteboard. A copy raises the backend's
 * change count; verificar compares that count with the last one handled, then weighs the text
 * against what was sent or received before naming the devices to push to. receber goes the other
 * way: it applies the rules, skips text already there, writes the rest and remembers it so that
 * the next poll stays quiet. Tests share one policy across their steps, so later steps build on
 * the memory left by earlier ones.
 */
#include <gtest/gtest.h>

#include "QuorvelineCore/clipboard/clipboard_do_mac.h"
#include "QuorvelineCore/clipboard/pasteboard.h"
#include "fakes/memory_pasteboard.h"

namespace quorveline {
namespace {

using Chegada = ClipboardDoMac::Chegada;
using Envio = ClipboardDoMac::Envio;
using Resposta = ClipboardDoMac::Resposta;
using PorQue = ClipboardDoMac::PorQue;

const ClipboardUniversal kLigado{true, {}};
const ClipboardUniversal kDesligado{false, {}};

// Declaration order is initialisation order: clipboard refers to backend, and politica takes its
// starting count from clipboard, so neither may move above what it reads.
class ClipboardDoMacTest : public ::testing::Test {
  protected:
    testing::MemoryPasteboard backend;
    Pasteboard::Geral clipboard{backend};
    ClipboardDoMac politica{clipboard.changeCount()};
};

TEST_F(ClipboardDoMacTest, WhatIsThereAtLaunchIsNeverPushed) {
    backend.copiarTexto("antes");
    ClipboardDoMac nova(clipboard.changeCount());
    EXPECT_EQ(nova.verificar({"d1"}, kLigado, clipboard), std::nullopt);
}

TEST_F(ClipboardDoMacTest, PushesFollowTheRulesAndAreAcknowledged) {
    struct Caso {
        const char* nome;
        ClipboardUniversal regras;
        bool manual;
        Chegada chegada;
        ClipboardDoMac::Ack ack;
    };
    // The manual flag gets past the general switch but not past a switched-off device, and both
    // refusals are acknowledged as denied.
    const Caso casos[] = {
        {"automatic while off",
         kDesligado,
         false,
         Chegada::ignorado(PorQue::universalDesligado),
         {false, ClipboardAckReason::denied}},
        {"manual while off", kDesligado, true, Chegada::escrito(), {true, std::nullopt}},
        {"switched-off device",
         {true, {"d1"}},
         true,
         Chegada::ignorado(PorQue::aparelhoDesligado),
         {false, ClipboardAckReason::denied}},
        {"automatic while on", kLigado, false, Chegada::escrito(), {true, std::nullopt}},
    };
    for (const auto& c : casos) {
        backend.copiarTexto("outro");
        // A new policy in each round keeps one case's memory out of the next, and "outro" differs
        // from the incoming "novo", so text that is already there cannot decide a case.
        ClipboardDoMac p(clipboard.changeCount());
        const auto antes = backend.changeCount();
        const auto chegada = p.receber("novo", "d1", c.manual, false, c.regras, clipboard);
        EXPECT_EQ(chegada, c.chegada) << c.nome;
        EXPECT_EQ(ClipboardDoMac::ack(chegada), c.ack) << c.nome;
        EXPECT_EQ(backend.changeCount() != antes, chegada == Chegada::escrito()) << c.nome;
    }

    // The text is already here: nothing is written and the push is acknowledged.
    backend.copiarTexto("igual");
    const auto antes = backend.changeCount();
    const auto chegada = politica.receber("igual", "d1", true, false, kLigado, clipboard);
    EXPECT_EQ(chegada, Chegada::ignorado(PorQue::jaEstaAqui));
    EXPECT_EQ(ClipboardDoMac::ack(chegada), (ClipboardDoMac::Ack{true, std::nullopt}));
    EXPECT_EQ(backend.changeCount(), antes);

    // A refused write leaves the memory as it was.
    backend.recusarEscritas = true;
    // The policy is copied by value to compare whole states. Had the failed "x" been remembered as
    // received, a later local copy of "x" would pass for an echo and stay unsent.
    const auto memoria = politica;
    const auto falha = politica.receber("x", "d1", true, false, kLigado, clipboard);
    EXPECT_EQ(falha, Chegada::naoEscreveu());
    EXPECT_EQ(ClipboardDoMac::ack(falha), (ClipboardDoMac::Ack{false, ClipboardAckReason::failed}));
    EXPECT_EQ(politica, memoria);
}

TEST_F(ClipboardDoMacTest, ReceivedTextIsNeverPushedBack) {
    ASSERT_EQ(politica.receber("do telefone", "d1", false, false, kLigado, clipboard),
              Chegada::escrito());
    EXPECT_EQ(politica.verificar({"d1", "d2"}, kLigado, clipboard), std::nullopt);
    backend.copiarTexto("do telefone");  // the user copies it again later
    EXPECT_EQ(politica.verificar({"d1", "d2"}, kLigado, clipboard), std::nullopt);
    backend.copiarTexto("meu");
    EXPECT_EQ(politica.verificar({"d1", "d2"}, kLigado, clipboard), (Envio{"meu", {"d1", "d2"}}));

    // Sensitive text is written concealed, so it never counts as a local copy.
    ASSERT_EQ(politica.receber("senha", "d1", true, true, kLigado, clipboard), Chegada::escrito());
    EXPECT_TRUE(backend.soNesteComputador);
    backend.copiarTexto("x");
    ASSERT_TRUE(politica.verificar({"d2"}, kLigado, clipboard));
    ASSERT_TRUE(Pasteboard::escrever("senha", true, backend));
    EXPECT_EQ(politica.verificar({"d2"}, kLigado, clipboard), std::nullopt);
}

TEST_F(ClipboardDoMacTest, LargeTextEchoedBackCutIsNotWrittenOrBounced) {
    std::string grande;
    for (int i = 0; grande.size() < 500'000; ++i)
        grande += "linha " + std::to_string(i) + "\n";
    backend.copiarTexto(grande);
    const auto envio = politica.verificar({"d1"}, kLigado, clipboard);
    ASSERT_TRUE(envio);
    EXPECT_EQ(envio->texto, grande);  // cut by the sender, not here

    // The device sends back what it got: the cut, with CRLF line breaks.
    std::string voltou;
    // Each line feed gains a byte, so a cut at the limit reaches less far into the original than a
    // cut of the plain text. The result is not a byte prefix of grande, and only a comparison that
    // evens out line breaks can match it.
    for (char c : grande) {
        if (c == '\n')
            voltou.push_back('\r');
        voltou.push_back(c);
    }
    voltou.resize(maxClipboardBytes);
    const auto antes = backend.changeCount();
    EXPECT_EQ(politica.receber(voltou, "d1", false, false, kLigado, clipboard),
              Chegada::ignorado(PorQue::jaEstaAqui));
    EXPECT_EQ(backend.changeCount(), antes);
    EXPECT_EQ(politica.verificar({"d1"}, kLigado, clipboard), std::nullopt);
}

TEST_F(ClipboardDoMacTest, PollSendsNewCopiesToEnabledConnectedDevices) {
    // Copied while no device is connected: handled and remembered.
    backend.copiarTexto("sozinho");
    EXPECT_EQ(politica.verificar({}, kLigado, clipboard), std::nullopt);
    // This copy raises the count but brings the same text, so d1 gets nothing although it was not
    // connected for the first one.
    backend.copiarTexto("sozinho");
    EXPECT_EQ(politica.verificar({"d1"}, kLigado, clipboard), std::nullopt);

    backend.copiarTexto("T");
    EXPECT_EQ(politica.verificar({"d1", "d2", "d3"}, {true, {"d2"}}, clipboard),
              (Envio{"T", {"d1", "d3"}}));
    // These rules enable d2 again, but the change was handled by the poll above, so "T" is not
    // sent to it late.
    EXPECT_EQ(politica.verificar({"d1", "d2", "d3"}, kLigado, clipboard), std::nullopt);

    // Off: nothing is looked at, and switching back on skips what was copied.
    backend.copiarTexto("enquanto desligado");
    EXPECT_EQ(politica.verificar({"d1"}, kDesligado, clipboard), std::nullopt);
    // religou takes the current count as handled, which is how the copy made while off is passed
    // over.
    politica.religou(clipboard.changeCount());
    EXPECT_EQ(politica.verificar({"d1"}, kLigado, clipboard), std::nullopt);

    // A change without text is handled all the same.
    backend.copiar({{"image/png", "\x89PNG"}});
    EXPECT_EQ(politica.verificar({"d1"}, kLigado, clipboard), std::nullopt);
    EXPECT_TRUE(politica.eco.jaTratou(clipboard.changeCount()));
}

TEST_F(ClipboardDoMacTest, PushOfWhatWasJustCopiedSkipsThatDevice) {
    backend.copiarTexto("T");
    // This push arrives before the poll has seen the copy. It is not written, but it shows that d1
    // holds "T"; the policy keeps that for this one change, so the poll leaves out d1 and still
    // serves d2 and d3.
    EXPECT_EQ(politica.receber("T", "d1", false, false, kLigado, clipboard),
              Chegada::ignorado(PorQue::jaEstaAqui));
    EXPECT_EQ(politica.verificar({"d1", "d2", "d3"}, kLigado, clipboard),
              (Envio{"T", {"d2", "d3"}}));
}

TEST_F(ClipboardDoMacTest, RequestsAreAnsweredByTheRules) {
    backend.copiarTexto("aqui");
    EXPECT_EQ(politica.responder("d1", kLigado, clipboard), Resposta::deTexto("aqui"));
    EXPECT_EQ(politica.responder("d1", kDesligado, clipboard),
              Resposta::recusada(ClipboardUnavailableReason::denied));
    EXPECT_EQ(politica.responder("d1", {true, {"d1"}}, clipboard),
              Resposta::recusada(ClipboardUnavailableReason::denied));
    ASSERT_TRUE(Pasteboard::escrever("segredo", true, backend));
    EXPECT_EQ(politica.responder("d1", kLigado, clipboard),
              Resposta::recusada(ClipboardUnavailableReason::unsupportedContent));
    backend.copiarTexto("");
    EXPECT_EQ(politica.responder("d1", kLigado, clipboard),
              Resposta::recusada(ClipboardUnavailableReason::empty));
}

TEST_F(ClipboardDoMacTest, OneShotSendsAreRemembered) {
    // The general switch is off in both calls and does not stop a one-shot send; the list of
    // switched-off devices does, so d1 is refused and d2 served.
    EXPECT_FALSE(politica.enviarAvulso("x", "d1", {false, {"d1"}}, 0, clipboard));
    EXPECT_TRUE(
        politica.enviarAvulso("x", "d2", {false, {"d1"}}, clipboard.changeCount(), clipboard));

    // The poll has not seen this copy yet: it goes to the others only.
    backend.copiarTexto("T");
    // The count passed in ties the text to the clipboard change it came from. That change is still
    // unpolled, so d1 is noted as holding "T" and the change stays open for d2.
    EXPECT_TRUE(politica.enviarAvulso("T", "d1", kLigado, clipboard.changeCount(), clipboard));
    EXPECT_EQ(politica.verificar({"d1", "d2"}, kLigado, clipboard), (Envio{"T", {"d2"}}));

    // Already handled: the text becomes the last sent one.
    backend.copiarTexto("U");
    ASSERT_TRUE(politica.verificar({}, kLigado, clipboard) == std::nullopt);
    // The poll with no devices has closed this change, so no coming poll can leave d1 out. The
    // text is remembered as sent instead, and copying "U2" later counts as an echo for d1 and d2
    // alike.
    EXPECT_TRUE(politica.enviarAvulso("U2", "d1", kLigado, clipboard.changeCount(), clipboard));
    backend.copiarTexto("U2");
    EXPECT_EQ(politica.verificar({"d1", "d2"}, kLigado, clipboard), std::nullopt);
}

TEST_F(ClipboardDoMacTest, GestureSendsTheClipboardText) {
    backend.copiarTexto("G");
    EXPECT_EQ(politica.enviarPorGesto("d1", {true, {"d1"}}, clipboard), std::nullopt);
    // Unlike a one-shot send, a gesture settles the whole change: the next poll sends "G" to
    // neither device, not even to d1, which was refused.
    EXPECT_EQ(politica.enviarPorGesto("d2", kLigado, clipboard), "G");
    EXPECT_EQ(politica.verificar({"d1", "d2"}, kLigado, clipboard), std::nullopt);
    backend.copiar({{"image/png", "x"}});
    EXPECT_EQ(politica.enviarPorGesto("d2", kLigado, clipboard), std::nullopt);
}

TEST(ClipboardUniversal, Rules) {
    const ClipboardUniversal regras{true, {"off"}};
    // "off" is dropped by the rules and "x" by the second argument. Order and duplicates are kept,
    // so "a" comes back twice.
    EXPECT_EQ(regras.destinos({"a", "off", "b", "a", "x"}, {"x"}),
              (std::vector<std::string>{"a", "b", "a"}));
    EXPECT_TRUE(kDesligado.destinos({"a"}, {}).empty());
    EXPECT_TRUE(kDesligado.enviaAvulsoPara("a"));
    EXPECT_FALSE(regras.enviaAvulsoPara("off"));
    EXPECT_TRUE(regras.trocaCom("a"));
    EXPECT_FALSE(regras.trocaCom("off"));
    EXPECT_FALSE(kDesligado.trocaCom("a"));
    EXPECT_EQ(regras.recusaAoPedido("a"), std::nullopt);

    // The clipboard is read only when the rules get that far.
    int leituras = 0;
    // Reading is passed as a callable that counts its runs, so both refusals can be shown to end
    // before it. The third call does run it, and its "t" equals the incoming text.
    const auto ler = [&leituras]() -> std::optional<std::string> {
        ++leituras;
        return "t";
    };
    EXPECT_EQ(kDesligado.aoReceber("t", "a", false, ler),
              ClipboardUniversal::AoReceber::ignorar(PorQue::universalDesligado));
    EXPECT_EQ(regras.aoReceber("t", "off", true, ler),
              ClipboardUniversal::AoReceber::ignorar(PorQue::aparelhoDesligado));
    EXPECT_EQ(leituras, 0);
    EXPECT_EQ(regras.aoReceber("t", "a", false, ler),
              ClipboardUniversal::AoReceber::ignorar(PorQue::jaEstaAqui));
    EXPECT_EQ(regras.aoReceber("u", "a", false, [] { return std::optional<std::string>(); }),
              ClipboardUniversal::AoReceber::escrever());
}

}  // namespace
}  // namespace quorveline
