/*
 * Checks the colours painted on screen edges, from painting through storage to the drag payloads
 * that carry them. White means unpainted and is kept as no entry, so equality, the stored JSON and
 * the defaults all agree on what an empty set is. Reading accepts damaged input and keeps the
 * entries it understands, and payloads from another device paint the opposite edge here.
 */
#include "QuorvelineCore/edge/cores_das_bordas.h"

#include <gtest/gtest.h>

#include "QuorvelineCore/common/memory_defaults.h"

namespace quorveline {
namespace {

using enum DragSide;
using enum CorDaBorda;

TEST(CoresDasBordas, WhiteIsNoEntryAndTheStoredFormKeepsTheEdgeOrder) {
    EXPECT_EQ(CoresDasBordas({{left, white}}), CoresDasBordas());
    EXPECT_EQ(CoresDasBordas().guardado(), R"({"versao":1,"cores":{}})");

    CoresDasBordas cores;
    cores.pintar(top, blue);
    cores.pintar(left, red);
    cores.pintar(bottom, green);
    // Painting white removes the green entry. The text then lists left before top although top was
    // painted first, so equal sets store equal text.
    cores.pintar(bottom, white);
    EXPECT_EQ(cores.guardado(), R"({"versao":1,"cores":{"left":"red","top":"blue"}})");
    EXPECT_EQ(CoresDasBordas::deGuardado(cores.guardado()), cores);
}

TEST(CoresDasBordas, ReadsMalformedStoredFormsLeniently) {
    // The expected result wherever left is pink: an unknown edge name beside it or an unexpected
    // version does not cost the valid entry.
    const CoresDasBordas soEsquerda({{left, pink}});
    const struct {
        const char* texto;
        CoresDasBordas esperado;
    } casos[] = {
        {"", {}},
        {"não é json", {}},
        {"[1,2]", {}},
        {"\"left\"", {}},
        {R"({"versao":1})", {}},
        {R"({"cores":[]})", {}},
        {R"({"cores":{"right":"white","top":"roxo","bottom":3,"left":null}})", {}},
        {R"({"cores":{"middle":"red","left":"pink"}})", soEsquerda},
        {R"({"versao":7,"cores":{"left":"pink"}})", soEsquerda},
        {R"({"cores":{"left":"pink"},"versao":"x"})", soEsquerda},
    };
    // Bad entries are dropped one by one, and text that is not an object with a cores object reads
    // as an empty set instead of failing.
    for (const auto& caso : casos)
        EXPECT_EQ(CoresDasBordas::deGuardado(caso.texto), caso.esperado) << caso.texto;
    EXPECT_EQ(CoresDasBordas::deGuardado(std::nullopt), CoresDasBordas());
}

TEST(CoresDasBordas, DefaultsHoldTextAndReadDataTheSameWay) {
    MemoryDefaults defaults;
    EXPECT_EQ(CoresDasBordas::ler(defaults), CoresDasBordas());

    const CoresDasBordas cores({{right, lilac}});
    cores.gravar(defaults);
    EXPECT_EQ(defaults.stringValue("arrasto.cores"), cores.guardado());
    EXPECT_EQ(CoresDasBordas::ler(defaults), cores);

    const std::string texto = R"({"versao":1,"cores":{"top":"orange"}})";
    // The same JSON stored as raw bytes must read like text; it also replaces the lilac entry
    // under that key.
    defaults.setData("arrasto.cores", Defaults::Bytes(texto.begin(), texto.end()));
    EXPECT_EQ(CoresDasBordas::ler(defaults), CoresDasBordas({{top, orange}}));

    // A number is neither form, so the result is the empty set, not the colours read before.
    defaults.setInt("arrasto.cores", 4);
    EXPECT_EQ(CoresDasBordas::ler(defaults), CoresDasBordas());
}

TEST(CoresDasBordas, DevicesMirrorsAndPayloads) {
    const CoresDasBordas cores({{left, red}, {top, blue}});
    // A device on several edges still gets one colour: "a" holds red on the left and blue on the
    // top, and ends with blue. Devices on unpainted edges get white.
    const auto porAparelho =
        cores.coresDosAparelhos({{left, "a"}, {top, "a"}, {right, "b"}, {bottom, "c"}});
    EXPECT_EQ(porAparelho,
              (std::map<std::string, CorDaBorda>{{"a", blue}, {"b", white}, {"c", white}}));

    const DragScreen tela{300, 200};
    // The sender's left edge touches this device's right, so green lands on right. In the same
    // way, white from the sender's bottom clears the top here.
    EXPECT_EQ(cores.aplicandoEspelho(DragArrangePayload(left, 0, tela, 1, green)),
              CoresDasBordas({{left, red}, {top, blue}, {right, green}}));
    EXPECT_EQ(cores.aplicandoEspelho(DragArrangePayload(bottom, 0, tela, 1, white)),
              CoresDasBordas({{left, red}}));
    // No colour is different from white: a payload without one, or without an edge, changes
    // nothing.
    EXPECT_EQ(cores.aplicandoEspelho(DragArrangePayload(left, 0, tela, 1)), cores);
    EXPECT_EQ(cores.aplicandoEspelho(DragArrangePayload::semBorda(2)), cores);

    // An unpainted edge is sent as explicit white, which lets the receiver clear its own; a
    // payload without an edge stays without a colour.
    EXPECT_EQ(cores.colorindo(DragArrangePayload(right, 5, tela, 3)).color(), white);
    EXPECT_EQ(cores.colorindo(DragArrangePayload(top, 5, tela, 3)).color(), blue);
    EXPECT_EQ(cores.colorindo(DragArrangePayload::semBorda(3)).color(), std::nullopt);
}

}  // namespace
}  // namespace quorveline
