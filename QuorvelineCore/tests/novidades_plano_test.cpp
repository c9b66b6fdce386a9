/*
 * Tests the path from the stored last-seen version to the entries that are shown. planejar() turns
 * the stored text, and if needed a question about earlier use, into a plan; buscar() turns a plan
 * into entries from the source; marcarComoVista() stores the running version's text, which ends
 * the cycle. escolher(), the selection rule, is also tested alone on documents built in memory.
 * The last tests cover the language check, the sign of an earlier run and the help page addresses.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "QuorvelineCore/common/memory_defaults.h"
#include "QuorvelineCore/novidades/ajuda.h"
#include "QuorvelineCore/novidades/novidades.h"
#include "QuorvelineCore/novidades/uso_anterior.h"
#include "support/temp_dir.h"

namespace quorveline {
namespace {

// For literals known to parse: the optional is dereferenced unchecked.
VersaoDeMarketing v(const char* text) {
    return *VersaoDeMarketing::parse(text);
}

// The version stays plain text and is not parsed here, so entries such as "1.3-beta" can be built
// too. Both languages get the same title and one item.
VersaoDasNovidades entrada(const std::string& versao, const std::string& titulo = "T") {
    return {versao, std::nullopt, {titulo, {{std::nullopt, "a"}}}, {titulo, {{std::nullopt, "a"}}}};
}

// Keeps the spelling of each entry, so a comparison checks order and text: "1.4.0" and "1.4"
// differ here although they are equal as versions.
std::vector<std::string> versoes(const std::vector<VersaoDasNovidades>& lista) {
    std::vector<std::string> out;
    for (const auto& e : lista)
        out.push_back(e.versao);
    return out;
}

using Lista = std::vector<std::string>;

TEST(Novidades, EscolherPicksNewestFirstAfterTheLastSeen) {
    auto doc = [](std::vector<VersaoDasNovidades> e) { return ArquivoDeNovidades{"linux", e}; };
    // A desde of nullopt means that no version was ever recorded as seen.
    struct Case {
        const char* what;
        ArquivoDeNovidades arquivo;
        std::optional<VersaoDeMarketing> desde;
        const char* atual;
        Lista esperado;
    };
    // An entry shows when it is above desde and not above the running version, newest first and at
    // most three. With 1.2 stored and 1.4 running, 1.1 and 1.2 drop out and 1.4, 1.3.1 and 1.3
    // remain. If the running version has no entry, nothing shows, even though 1.3 is above 1.0.
    // Without a desde only the running version's entry shows.
    const Case cases[] = {
        {"stored 1.2, running 1.4",
         doc({entrada("1.1"), entrada("1.3"), entrada("1.4"), entrada("1.2"), entrada("1.3.1")}),
         v("1.2"), "1.4", Lista{"1.4", "1.3.1", "1.3"}},
        {"five newer versions",
         doc({entrada("1.1"), entrada("1.2"), entrada("1.3"), entrada("1.4"), entrada("1.5"),
              entrada("2.0")}),
         v("1.0"), "2.0", Lista{"2.0", "1.5", "1.4"}},
        {"newer than running", doc({entrada("1.5"), entrada("1.4"), entrada("1.3")}), v("1.2"),
         "1.4", Lista{"1.4", "1.3"}},
        {"no entry for running", doc({entrada("1.3"), entrada("1.2")}), v("1.0"), "1.4", Lista{}},
        {"beta never shows", doc({entrada("1.4"), entrada("1.3-beta")}), v("1.2"), "1.4",
         Lista{"1.4"}},
        {"never recorded: running only", doc({entrada("1.3"), entrada("1.4.0")}), std::nullopt,
         "1.4", Lista{"1.4.0"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(versoes(Novidades::escolher(c.arquivo, c.desde, v(c.atual))), c.esperado)
            << c.what;

    // Of 1.3 listed twice, the first in document order shows.
    const auto twice = Novidades::escolher(
        doc({entrada("1.4"), entrada("1.3", "primeira"), entrada("1.3.0", "segunda")}), v("1.2"),
        v("1.4"));
    // 1.3 and 1.3.0 are the same version, so the second is dropped and the first keeps its own
    // spelling.
    ASSERT_EQ(versoes(twice), (Lista{"1.4", "1.3"}));
    EXPECT_EQ(twice[1].pt.titulo, "primeira");
}

TEST(Novidades, PlanejarFollowsTheDecisionTable) {
    // guardada is the stored text before planning and depois the text after it; perguntou tells
    // whether planejar() asked about earlier use.
    struct Case {
        std::optional<std::string> guardada;
        bool usoAnterior;
        PlanoDasNovidades plano;
        std::optional<std::string> depois;
        bool perguntou;
    };
    // A stored version equal to the running one (1.4.0 against 1.4) or above it (2.0) plans
    // nothing. Text that does not parse, such as "ontem", counts as nothing recorded but is left
    // in place. The question is asked only when no usable version is stored. A new installation is
    // the one case that writes: it stores 1.4, so the next start has nothing to show.
    const Case cases[] = {
        {"1.2", false, PlanoDasNovidades::mostrar(v("1.2")), "1.2", false},
        {"1.4.0", true, PlanoDasNovidades::nada(), "1.4.0", false},
        {"2.0", true, PlanoDasNovidades::nada(), "2.0", false},
        {std::nullopt, true, PlanoDasNovidades::mostrar(std::nullopt), std::nullopt, true},
        {"ontem", true, PlanoDasNovidades::mostrar(std::nullopt), "ontem", true},
        {std::nullopt, false, PlanoDasNovidades::instalacaoNova(), "1.4", true},
    };
    for (const Case& c : cases) {
        auto defaults = std::make_shared<MemoryDefaults>();
        // Without a stored value the key is left absent rather than set to some text.
        if (c.guardada)
            defaults->setString(Novidades::kChaveUltimaVista, *c.guardada);
        // Planning needs only the stored text and the question, so the source gets neither a copy
        // nor a site.
        const auto novidades = Novidades::criar(
            "1.4", defaults,
            FonteDasNovidades("linux", std::chrono::seconds(3), {}, FonteDasNovidades::semSite()));
        ASSERT_TRUE(novidades);
        bool perguntou = false;
        const auto plano = novidades->planejar([&] {
            perguntou = true;
            return c.usoAnterior;
        });
        EXPECT_EQ(plano, c.plano) << c.guardada.value_or("(nada)");
        EXPECT_EQ(defaults->stringValue(Novidades::kChaveUltimaVista), c.depois);
        EXPECT_EQ(perguntou, c.perguntou);
    }
}

TEST(Novidades, BuscarUsesTheSourceOnlyToShowAndMarkingStoresTheRunningText) {
    // Counts reads of the carried copy, to show which plans reach the source at all.
    int leituras = 0;
    const std::string doc = R"({"plataforma":"linux","versoes":[
        {"versao":"1.4","pt":{"titulo":"T","itens":[{"texto":"a"}]},
                        "en":{"titulo":"T","itens":[{"texto":"a"}]}}]})";
    auto defaults = std::make_shared<MemoryDefaults>();
    const auto novidades = Novidades::criar("1.4.0", defaults,
                                            FonteDasNovidades(
                                                "linux", std::chrono::seconds(3),
                                                [&]() -> std::optional<std::string> {
                                                    ++leituras;
                                                    return doc;
                                                },
                                                FonteDasNovidades::semSite()));
    ASSERT_TRUE(novidades);
    EXPECT_EQ(novidades->buscar(PlanoDasNovidades::nada()), std::nullopt);
    EXPECT_EQ(novidades->buscar(PlanoDasNovidades::instalacaoNova()), std::nullopt);
    EXPECT_EQ(leituras, 0);

    // The entry 1.4 is above 1.3 and equals the running 1.4.0, so it is chosen. semSite() provides
    // no document, so it comes from the carried copy.
    const auto escolha = novidades->buscar(PlanoDasNovidades::mostrar(v("1.3")));
    ASSERT_TRUE(escolha);
    EXPECT_EQ(versoes(escolha->versoes), Lista{"1.4"});
    EXPECT_EQ(escolha->origem, OrigemDasNovidades::embutida);
    // Already seen: nothing newer than the last seen version.
    EXPECT_EQ(novidades->buscar(PlanoDasNovidades::mostrar(v("1.4"))), std::nullopt);

    novidades->marcarComoVista();
    // The stored text is the one given to criar(), "1.4.0", not the entry's "1.4".
    EXPECT_EQ(novidades->ultimaVista(), "1.4.0");
    // A running version that does not parse, here because of its suffix, yields no object at all.
    EXPECT_FALSE(Novidades::criar(
        "1.4.0-rc1", defaults,
        FonteDasNovidades("linux", std::chrono::seconds(3), {}, FonteDasNovidades::semSite())));
}

TEST(Novidades, PortugueseLocalizations) {
    // Neither letter case, region nor the separator matters, only the language part.
    for (const char* yes : {"pt-BR", "PT", "pt_PT"})
        EXPECT_TRUE(Novidades::emPortugues(std::string(yes))) << yes;
    for (const char* no : {"en", "es", "p"})
        EXPECT_FALSE(Novidades::emPortugues(std::string(no))) << no;
    // An unknown language counts as not Portuguese.
    EXPECT_FALSE(Novidades::emPortugues(std::nullopt));
}

TEST(UsoAnterior, AStoredCertificateMarksAnEarlierRun) {
    testing::TempDir dir;
    EXPECT_FALSE(uso_anterior::identidadeGuardada(dir.path()));
    // The single byte is no certificate: the check passes on the file's presence, not on its
    // content.
    std::ofstream(dir / "identity.cer") << "x";
    EXPECT_TRUE(uso_anterior::identidadeGuardada(dir.path()));
}

TEST(Ajuda, PagesFollowTheSiteRootAndTheLanguage) {
    const Ajuda ajuda("https://quorveline.test");
    EXPECT_EQ(ajuda.instalar(), "https://quorveline.test/instalar");
    EXPECT_EQ(ajuda.instalarEN(), "https://quorveline.test/en/install.html");
    EXPECT_EQ(ajuda.novidades(), "https://quorveline.test/novidades");
    EXPECT_EQ(ajuda.novidadesEN(), "https://quorveline.test/en/whats-new");
    // Only the first preferred language decides: with en-GB before pt-BR the English page is
    // chosen. An empty list gives English too.
    EXPECT_EQ(ajuda.instalarNoIdiomaDoSistema({"pt-PT", "en"}), ajuda.instalar());
    EXPECT_EQ(ajuda.instalarNoIdiomaDoSistema({"en-GB", "pt-BR"}), ajuda.instalarEN());
    EXPECT_EQ(ajuda.instalarNoIdiomaDoSistema({}), ajuda.instalarEN());

    const Ajuda semSite("");
    EXPECT_EQ(semSite.instalar(), "");
    EXPECT_EQ(semSite.privacidadeEN(), "");
    EXPECT_EQ(FonteDasNovidades::endereco("linux", ""), "");
    EXPECT_EQ(FonteDasNovidades::endereco("linux", "https://quorveline.test"),
              "https://quorveline.test/novidades/linux.json");
}

}  // namespace
}  // namespace quorveline
