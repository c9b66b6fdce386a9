/*
 * Checks how a JSON document of bilingual version notes becomes an ArquivoDeNovidades. Small
 * builders splice strings into document text, which decode then parses; the results are compared
 * as whole values or as the ordered list of version strings. Faults at document level throw, while
 * a fault inside one version removes just that version. Looking up a version compares parsed
 * numbers, not text.
 */
#include <gtest/gtest.h>

#include "QuorvelineCore/novidades/arquivo_de_novidades.h"

namespace quorveline {
namespace {

// A complete version object with the given "versao"; `extra` is spliced in.
std::string versao(const std::string& v, const std::string& extra = "") {
    // `extra` lands between "versao" and "pt", so it must be empty or end in its own comma, as
    // "data":null, does. Nothing is escaped.
    return R"({"versao":")" + v + R"(",)" + extra + R"("pt":{"titulo":"Título )" + v +
           R"(","itens":[{"texto":"um"}]},)" + R"("en":{"titulo":"Title )" + v +
           R"(","itens":[{"texto":"one"}]}})";
}

std::string documentoDeVersoes(const std::string& versoes,
                               const std::string& plataforma = "linux") {
    // `versoes` is raw JSON: the caller puts the commas between elements, and an empty string
    // gives a valid empty list.
    return R"({"plataforma":")" + plataforma + R"(","versoes":[)" + versoes + "]}";
}

std::vector<std::string> versoesDe(const std::string& json) {
    std::vector<std::string> out;
    for (const auto& v : ArquivoDeNovidades::decode(json).versoes)
        out.push_back(v.versao);
    return out;
}

TEST(ArquivoDeNovidades, DecodesAWholeDocument) {
    const auto arquivo = ArquivoDeNovidades::decode(R"({
        "plataforma": "linux", "extra": true,
        "versoes": [{"versao": "1.4", "data": "12/2025", "link": "x",
          "pt": {"titulo": "Novo", "itens": [{"destaque": "Rápido", "texto": "mais"},
                                             {"destaque": null, "texto": "menos"}]},
          "en": {"titulo": "New", "itens": [{"texto": "more"}]}}]})");
    // The unknown keys "extra" and "link" leave no trace, and a "destaque" that is null or absent
    // gives nullopt either way.
    const ArquivoDeNovidades esperado{"linux",
                                      {{"1.4",
                                        "12/2025",
                                        {"Novo", {{"Rápido", "mais"}, {std::nullopt, "menos"}}},
                                        {"New", {{std::nullopt, "more"}}}}}};
    EXPECT_EQ(arquivo, esperado);
    // Comparing addresses shows that texto returns a reference to the stored member, where an
    // equal copy would fail.
    EXPECT_EQ(&arquivo.versoes[0].texto(true), &arquivo.versoes[0].pt);
    EXPECT_EQ(&arquivo.versoes[0].texto(false), &arquivo.versoes[0].en);
}

TEST(ArquivoDeNovidades, UnusableDocumentsFailAsAWhole) {
    // The empty lists here are not the fault: with a valid "plataforma", an empty "versoes"
    // decodes, as the last test relies on.
    for (const char* json : {
             "",
             "[]",
             "{\"plataforma\": \"linux\"}",
             "{\"plataforma\": \"linux\", \"versoes\": null}",
             "{\"plataforma\": 7, \"versoes\": []}",
             "{\"plataforma\": null, \"versoes\": []}",
             "{\"versoes\": []}",
             "{\"plataforma\": \"linux\", \"versoes\": {}}",
             "{\"plataforma\": \"linux\", \"versoes\": [",
         }) {
        EXPECT_THROW(ArquivoDeNovidades::decode(json), DocumentoDeNovidadesInvalido) << json;
    }
}

TEST(ArquivoDeNovidades, DamagedOrIncompleteVersionsAreDroppedAlone) {
    // `pt` carries a trailing comma so that `en` can follow it directly; the case without "en"
    // cuts that comma off to stay valid JSON.
    const std::string pt = R"("pt":{"titulo":"T","itens":[{"texto":"a"}]},)";
    const std::string en = R"("en":{"titulo":"T","itens":[{"texto":"a"}]})";
    struct Case {
        const char* what;
        std::string element;
        bool stays;
    };
    // One bad item costs the whole version, even beside a good one. The backslash sequences sit in
    // raw strings, so the JSON parser turns them into characters, and the blank check has to cover
    // Unicode spaces too.
    const Case cases[] = {
        {"null element", "null", false},
        {"number element", "7", false},
        {"text element", "\"1.3\"", false},
        {"data is a number", versao("1.3", R"("data":2025,)"), false},
        {"data is text", versao("1.3", R"("data":"12/2025",)"), true},
        {"data is null", versao("1.3", R"("data":null,)"), true},
        {"versao is a number", R"({"versao":1.3,)" + pt + en + "}", false},
        {"en missing", R"({"versao":"1.3",)" + pt.substr(0, pt.size() - 1) + "}", false},
        {"blank English title",
         R"({"versao":"1.3",)" + pt + R"("en":{"titulo":" \n\t","itens":[{"texto":"a"}]}})", false},
        {"no Portuguese items", R"({"versao":"1.3","pt":{"titulo":"T","itens":[]},)" + en + "}",
         false},
        {"empty destaque",
         R"({"versao":"1.3","pt":{"titulo":"T","itens":[{"destaque":"","texto":"a"}]},)" + en + "}",
         false},
        {"null destaque",
         R"({"versao":"1.3","pt":{"titulo":"T","itens":[{"destaque":null,"texto":"a"}]},)" + en +
             "}",
         true},
        {"texto is a number",
         R"({"versao":"1.3","pt":{"titulo":"T","itens":[{"texto":"a"},{"texto":7}]},)" + en + "}",
         false},
        {"blank texto (no-break space)",
         R"({"versao":"1.3","pt":{"titulo":"T","itens":[{"texto":"\u00a0\u2028"}]},)" + en + "}",
         false},
    };
    for (const Case& c : cases) {
        // The element sits between two good versions, so a drop must leave both neighbours in
        // order: 1.4, 1.2.
        const auto versoes =
            versoesDe(documentoDeVersoes(versao("1.4") + "," + c.element + "," + versao("1.2")));
        const std::vector<std::string> esperado =
            c.stays ? std::vector<std::string>{"1.4", "1.3", "1.2"}
                    : std::vector<std::string>{"1.4", "1.2"};
        EXPECT_EQ(versoes, esperado) << c.what;
    }
}

TEST(ArquivoDeNovidades, TemMatchesParsedVersionsOnly) {
    const auto arquivo = ArquivoDeNovidades::decode(
        documentoDeVersoes(versao("1.4") + "," + versao("1.4.0") + "," + versao("1.5-beta")));
    EXPECT_EQ(arquivo.versoes.size(), 3u);  // duplicates and odd versions survive decoding
    EXPECT_TRUE(arquivo.tem(*VersaoDeMarketing::parse("1.4")));
    EXPECT_TRUE(arquivo.tem(*VersaoDeMarketing::parse("1.4.0.0")));
    EXPECT_FALSE(arquivo.tem(*VersaoDeMarketing::parse("1.5")));
    EXPECT_FALSE(
        ArquivoDeNovidades::decode(documentoDeVersoes("")).tem(*VersaoDeMarketing::parse("1")));
}

}  // namespace
}  // namespace quorveline
