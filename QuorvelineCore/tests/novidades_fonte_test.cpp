#include <gtest/gtest.h>

#include <fstream>
#include <variant>

#include "QuorvelineCore/novidades/fonte_das_novidades.h"
#include "fakes/https_servers.h"
#include "support/temp_dir.h"

namespace quorveline {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const VersaoDeMarketing kAtual = *VersaoDeMarketing::parse("1.4");

std::string documento(const std::string& plataforma, const std::string& titulo,
                      const std::string& versao = "1.4") {
    return R"({"plataforma":")" + plataforma + R"(","versoes":[{"versao":")" + versao +
           R"(","pt":{"titulo":")" + titulo + R"(","itens":[{"texto":"a"}]},"en":{"titulo":")" +
           titulo + R"(","itens":[{"texto":"a"}]}}]})";
}

FonteDasNovidades::Embutida embutida(std::optional<std::string> bytes) {
    return [bytes] { return bytes; };
}

FonteDasNovidades fonte(FonteDasNovidades::Carregador carregar,
                        std::optional<std::string> copia = documento("linux", "embutida"),
                        std::chrono::milliseconds limite = 3s) {
    return FonteDasNovidades("linux", limite, embutida(std::move(copia)), std::move(carregar),
                             "https://quorveline.test");
}

FonteDasNovidades::Carregador responde(std::string bytes) {
    return [bytes](const std::string&, const std::atomic<bool>&) { return bytes; };
}

std::optional<OrigemDasNovidades> origem(const FonteDasNovidades& f) {
    const auto r = f.arquivo(kAtual);
    return r ? std::optional(r->origem) : std::nullopt;
}

TEST(FonteDasNovidades, TakesTheSiteOnlyForAUsableDocumentOfThisPlatformAndVersion) {
    using O = OrigemDasNovidades;
    struct Case {
        const char* what;
        std::string site;
        std::optional<std::string> copia;
        std::optional<O> esperado;
    };
    const Case cases[] = {
        {"site", documento("linux", "site"), documento("linux", "embutida"), O::site},
        {"site written 1.4.0", documento("linux", "site", "1.4.0"), std::nullopt, O::site},
        {"another platform", documento("windows", "site"), documento("linux", "e"), O::embutida},
        {"not JSON", "<html>", documento("linux", "e"), O::embutida},
        {"no entry for 1.4", documento("linux", "site", "1.3"), documento("linux", "e"),
         O::embutida},
        {"copy lacks the entry too", documento("linux", "site", "1.3"),
         documento("linux", "e", "1.3"), std::nullopt},
        {"copy of another platform", "x", documento("windows", "e"), std::nullopt},
        {"no copy", "x", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(origem(fonte(responde(c.site), c.copia)), c.esperado) << c.what;

    const auto r = fonte(responde(documento("linux", "site"))).arquivo(kAtual);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->arquivo.versoes.at(0).pt.titulo, "site");
}

TEST(FonteDasNovidades, AFailingLoaderFallsBackAtOnceAndASlowOneAtTheLimit) {
    auto start = Clock::now();
    EXPECT_EQ(origem(fonte(FonteDasNovidades::semSite(), documento("linux", "e"), 10s)),
              OrigemDasNovidades::embutida);
    EXPECT_LT(Clock::now() - start, 1s);

    // A loader that would take ten seconds is told to stop at the limit; the
    // caller does not wait for it to notice.
    auto viuCancelar = std::make_shared<std::atomic<bool>>(false);
    auto lento = [viuCancelar](const std::string&, const std::atomic<bool>& cancelado) {
        const auto until = Clock::now() + 10s;
        while (Clock::now() < until && !cancelado)
            std::this_thread::sleep_for(5ms);
        *viuCancelar = cancelado.load();
        std::this_thread::sleep_for(300ms);  // slow to wind down, too
        return documento("linux", "site");
    };
    start = Clock::now();
    EXPECT_EQ(origem(fonte(lento, documento("linux", "e"), 200ms)), OrigemDasNovidades::embutida);
    EXPECT_LT(Clock::now() - start, 450ms);
    for (int i = 0; i < 200 && !*viuCancelar; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(*viuCancelar);
}

// The network loader against real HTTPS servers on loopback.
class FonteDasNovidadesHttps : public ::testing::Test {
  protected:
    void SetUp() override {
        cert = testing::TestCertificate::make(dir.path());
        std::filesystem::create_directories(dir / "www/novidades");
        std::ofstream(dir / "www/novidades/linux.json") << documento("linux", "s_server");
    }

    FonteDasNovidades fonteEm(const std::string& raiz, std::chrono::milliseconds limite = 3s) {
        return FonteDasNovidades("linux", limite, embutida(documento("linux", "embutida")),
                                 FonteDasNovidades::daRede(cert.cert), raiz);
    }
    std::optional<OrigemDasNovidades> origemEm(const std::string& raiz,
                                               std::chrono::milliseconds limite = 3s) {
        return origem(fonteEm(raiz, limite));
    }
    // What the loader alone makes of an address: the body, or the error's code.
    std::variant<std::string, ErroDeDownload::Codigo> baixar(const std::string& url) {
        std::atomic<bool> nunca{false};
        try {
            return FonteDasNovidades::daRede(cert.cert)(url, nunca);
        } catch (const ErroDeDownload& e) {
            return e.codigo();
        }
    }

    testing::TempDir dir;
    testing::TestCertificate cert;
};

TEST_F(FonteDasNovidadesHttps, OpensslServerAnswersTheSiteAndItsMissingFileFallsBack) {
    testing::OpensslWwwServer server(cert, dir / "www", dir.path());
    const auto r = fonteEm(server.root()).arquivo(kAtual);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->origem, OrigemDasNovidades::site);
    EXPECT_EQ(r->arquivo.versoes.at(0).pt.titulo, "s_server");

    // s_server says "200 ok" for a missing file and sends its error text.
    const auto missing = baixar(server.root() + "/ausente/novidades/linux.json");
    ASSERT_TRUE(std::holds_alternative<std::string>(missing));
    EXPECT_NE(std::get<std::string>(missing).find("Error opening"), std::string::npos);
    EXPECT_EQ(origemEm(server.root() + "/ausente"), OrigemDasNovidades::embutida);

    // Not signed by the given CA: refused.
    std::atomic<bool> nunca{false};
    EXPECT_THROW(FonteDasNovidades::daRede()(server.root() + "/novidades/linux.json", nunca),
                 ErroDeDownload);
}

TEST_F(FonteDasNovidadesHttps, PythonServerFailuresFallBackToTheCarriedCopy) {
    testing::PythonHttpsServer server(cert, dir.path());
    const std::string root = server.root();
    EXPECT_EQ(origemEm(root + "/ok"), OrigemDasNovidades::site);

    using C = ErroDeDownload::Codigo;
    struct Case {
        const char* path;
        std::optional<C> codigo;  // what the loader alone throws; nothing when it succeeds
    };
    const Case cases[] = {
        {"/status404", C::respostaRuim},
        {"/status500", C::respostaRuim},
        {"/windows", std::nullopt},
        {"/big", C::grandeDemais},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(origemEm(root + c.path), OrigemDasNovidades::embutida) << c.path;
        const auto loaded = baixar(root + c.path + "/novidades/linux.json");
        if (c.codigo) {
            ASSERT_TRUE(std::holds_alternative<C>(loaded)) << c.path;
            EXPECT_EQ(std::get<C>(loaded), *c.codigo) << c.path;
        } else {
            EXPECT_TRUE(std::holds_alternative<std::string>(loaded)) << c.path;
        }
    }
}

TEST_F(FonteDasNovidadesHttps, ASilentServerFallsBackAtTheLimitNotAtCurlsTimeOut) {
    testing::SilentListener silent;
    const auto start = Clock::now();
    EXPECT_EQ(origemEm(silent.root(), 300ms), OrigemDasNovidades::embutida);
    EXPECT_LT(Clock::now() - start, 1500ms);
}

TEST(FonteDasNovidadesRede, RefusesAnythingButHttps) {
    std::atomic<bool> nunca{false};
    EXPECT_THROW(FonteDasNovidades::daRede()("http://127.0.0.1:9/novidades/linux.json", nunca),
                 ErroDeDownload);
    EXPECT_THROW(FonteDasNovidades::daRede()("file:///etc/hostname", nunca), ErroDeDownload);
    EXPECT_THROW(FonteDasNovidades::daRede()("", nunca), ErroDeDownload);
}

}  // namespace
}  // namespace quorveline
