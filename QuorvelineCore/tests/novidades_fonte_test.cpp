/*
 * Tests how a FonteDasNovidades chooses between the document a loader fetches and the copy it
 * carries, and how it ends the loader's thread. Many of the tests build a source through fonte(),
 * with a loader that answers, fails or blocks, and reduce the outcome to its origin with origem().
 * The HTTPS fixture runs the loader from daRede() against local servers, both inside a source and
 * alone through baixar(), so that a fallback can be told apart from the error behind it. Thread
 * counts read before a source exists and after it has gone show that no request thread outlives
 * it.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <thread>
#include <variant>

#include "QuorvelineCore/novidades/fonte_das_novidades.h"
#include "fakes/https_servers.h"
#include "support/temp_dir.h"

namespace quorveline {
namespace {

using namespace std::chrono_literals;

// The running version asked for in these tests. The optional from parse is dereferenced unchecked,
// so the text has to stay one that parses.
const VersaoDeMarketing kAtual = *VersaoDeMarketing::parse("1.4");

// Builds a document with one version whose title is the same in both languages, so a test can tell
// by the title which document was used. The arguments are pasted in without escaping, so a quote
// or backslash in them would break the JSON.
std::string documento(const std::string& plataforma, const std::string& titulo,
                      const std::string& versao = "1.4") {
    return R"({"plataforma":")" + plataforma + R"(","versoes":[{"versao":")" + versao +
           R"(","pt":{"titulo":")" + titulo + R"(","itens":[{"texto":"a"}]},"en":{"titulo":")" +
           titulo + R"(","itens":[{"texto":"a"}]}}]})";
}

// The callable holds its own copy of the bytes, so it can be called repeatedly and after the
// argument is gone; nullopt means that no copy is carried.
FonteDasNovidades::Embutida embutida(std::optional<std::string> bytes) {
    return [bytes] { return bytes; };
}

// By default the copy is usable, so a test that wants no answer at all has to pass a bad copy or
// nullopt. The loaders from responde() and LoaderPreso ignore the address they are given, so with
// them nothing connects to this root.
FonteDasNovidades fonte(FonteDasNovidades::Carregador carregar,
                        std::optional<std::string> copia = documento("linux", "embutida"),
                        std::chrono::milliseconds limite = 3s) {
    return FonteDasNovidades("linux", limite, embutida(std::move(copia)), std::move(carregar),
                             "https://quorveline.test");
}

// Answers at once with the same bytes, whatever the address, and never looks at the cancel flag.
FonteDasNovidades::Carregador responde(std::string bytes) {
    return [bytes](const std::string&, const std::atomic<bool>&) { return bytes; };
}

// nullopt here means that neither the site's document nor the carried copy could be used.
std::optional<OrigemDasNovidades> origem(const FonteDasNovidades& f) {
    const auto r = f.arquivo(kAtual);
    return r ? std::optional(r->origem) : std::nullopt;
}

TEST(FonteDasNovidades, TakesTheSiteOnlyForAUsableDocumentOfThisPlatformAndVersion) {
    using O = OrigemDasNovidades;
    // A copia of nullopt means no carried copy; an esperado of nullopt means the source has no
    // answer.
    struct Case {
        const char* what;
        std::string site;
        std::optional<std::string> copia;
        std::optional<O> esperado;
    };
    // Both documents go through the same checks. A site entry for 1.3 does not serve 1.4, so the
    // copy is used, and if the copy has only 1.3 as well there is no answer. The 1.4.0 row has no
    // copy to fall back on, so it passes only if 1.4.0 counts as 1.4.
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

    // The origin alone would not show whose content came back, so this also checks the title:
    // "site" from the loader, where the default copy says "embutida".
    const auto r = fonte(responde(documento("linux", "site"))).arquivo(kAtual);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->arquivo.versoes.at(0).pt.titulo, "site");
}

// The threads of this process right now.
std::size_t threadsDoProcesso() {
    // Linux lists one directory per thread under /proc/self/task. The count covers the whole
    // process, so a thread started or ended elsewhere between two readings would upset the
    // comparison.
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                      std::filesystem::directory_iterator{}));
}

// A loader that blocks until it is told to stop, then until the test lets it
// end; it notes each step.
struct LoaderPreso {
    // Set when the loader is first entered, so a test can wait for a request to be under way.
    std::promise<void> entrou;
    std::promise<void> solta;
    // Has to be declared after solta, because members are initialised in declaration order and
    // this one calls solta.get_future(). Being shared, it lets more than one call of the loader
    // wait on it.
    std::shared_future<void> soltaFuturo = solta.get_future().share();
    // Atomic, like the two flags below, because the loader runs on the source's thread while the
    // test reads them.
    std::atomic<int> chamadas{0};
    std::atomic<bool> viuCancelar{false};
    std::atomic<bool> terminou{false};

    // The callable keeps a pointer to this object, so the LoaderPreso has to outlive each source
    // built with it; the tests declare it before the block that holds the source.
    FonteDasNovidades::Carregador carregador() {
        return [this](const std::string&, const std::atomic<bool>& cancelado) -> std::string {
            // Only the first call signals, since setting a promise twice throws.
            if (chamadas++ == 0)
                entrou.set_value();
            while (!cancelado)
                std::this_thread::sleep_for(1ms);
            viuCancelar = true;
            soltaFuturo.wait();
            // Comes after the wait on solta, so it cannot be true before the test has released the
            // loader.
            terminou = true;
            return documento("linux", "site");
        };
    }
};

// The limits below are an hour where the point is that nothing waits for them:
// a wrong wait shows as a hung test, never as a race against the clock.
TEST(FonteDasNovidades, AFailingLoaderFallsBackAtOnceAndASlowOneAtTheLimitWithoutWaitingForIt) {
    // With a limit of an hour, an answer can only come quickly because the loader's failure itself
    // triggers the fallback.
    EXPECT_EQ(origem(fonte(FonteDasNovidades::semSite(), documento("linux", "e"), 1h)),
              OrigemDasNovidades::embutida);

    // The caller gets its answer at the limit while the loader is still busy, and
    // the source, when it goes, stops the loader and waits for its thread.
    const std::size_t antes = threadsDoProcesso();
    LoaderPreso loader;
    {
        const FonteDasNovidades f = fonte(loader.carregador(), documento("linux", "e"), 20ms);
        EXPECT_EQ(origem(f), OrigemDasNovidades::embutida);
        // Holds whatever the timing, because solta has not been set yet.
        EXPECT_FALSE(loader.terminou);
        // Must happen before the block ends: the source waits there for its thread, and the loader
        // would otherwise never return.
        loader.solta.set_value();
    }
    EXPECT_TRUE(loader.viuCancelar);
    EXPECT_TRUE(loader.terminou);
    EXPECT_EQ(threadsDoProcesso(), antes);
}

TEST(FonteDasNovidades, EndingTheSourceReleasesAWaitingCallerAndRefusesLaterRequests) {
    const std::size_t antes = threadsDoProcesso();
    LoaderPreso loader;
    // Released in advance, so only the cancel flag still holds the loader.
    loader.solta.set_value();
    {
        const FonteDasNovidades f = fonte(loader.carregador(), documento("linux", "e"), 1h);
        // Copies share one state: ending f has to release a caller that is waiting on copia.
        const FonteDasNovidades copia = f;
        // The future is destroyed at the end of the block and joins its thread there, so that
        // thread is not in the final count.
        auto resposta = std::async(std::launch::async, [&copia] { return origem(copia); });
        // Without this wait, encerrar() could come before the request, and the test would see a
        // refused request instead of a released one.
        loader.entrou.get_future().wait();
        f.encerrar();
        EXPECT_EQ(resposta.get(), OrigemDasNovidades::embutida);

        // An ended source answers from its copy without calling the loader again, so chamadas
        // stays at 1.
        EXPECT_EQ(origem(f), OrigemDasNovidades::embutida);
        EXPECT_EQ(loader.chamadas, 1);
    }
    EXPECT_TRUE(loader.viuCancelar);
    EXPECT_TRUE(loader.terminou);
    EXPECT_EQ(threadsDoProcesso(), antes);
}

// The network loader against real HTTPS servers on loopback.
class FonteDasNovidadesHttps : public ::testing::Test {
  protected:
    void SetUp() override {
        cert = testing::TestCertificate::make(dir.path());
        std::filesystem::create_directories(dir / "www/novidades");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // a server reads it.
        std::ofstream(dir / "www/novidades/linux.json") << documento("linux", "s_server");
    }

    // The carried copy is always usable here, so any failure on the network side shows up as
    // embutida.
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
    // The loader accepts the error text as a body, so the fallback checked below comes from the
    // source rejecting the content, not from a failed download.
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
    // Shows that server and certificate work, so the fallbacks below are due to the individual
    // paths.
    EXPECT_EQ(origemEm(root + "/ok"), OrigemDasNovidades::site);

    using C = ErroDeDownload::Codigo;
    struct Case {
        const char* path;
        std::optional<C> codigo;  // what the loader alone throws; nothing when it succeeds
    };
    // For /windows the loader returns a body and the source still falls back; in the other rows
    // the loader itself throws.
    const Case cases[] = {
        {"/status404", C::respostaRuim},
        {"/status500", C::respostaRuim},
        {"/windows", std::nullopt},
        {"/big", C::grandeDemais},
    };
    for (const Case& c : cases) {
        // The source appends /novidades/linux.json to its root, while baixar() takes the full
        // address, so both ask for the same file.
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

// The limit, not curl's own time-out, ends the wait: the loader's error says it
// was told to stop, and the source takes the request's thread with it.
TEST_F(FonteDasNovidadesHttps, ASilentServerFallsBackAtTheLimitNotAtCurlsTimeOut) {
    // Keeps the request's own time-out far above the 50 ms limit used below, so it cannot be what
    // ends the wait.
    static_assert(FonteDasNovidades::kTempoDaRequisicao >= 3s);
    testing::SilentListener silent;
    const std::size_t antes = threadsDoProcesso();
    // Shared, because the lambda is copied into the source and the test has to see what that copy
    // writes. It is read only after the block, when the request's thread has gone, so it needs no
    // lock.
    auto codigo = std::make_shared<std::optional<ErroDeDownload::Codigo>>();
    auto rede = [codigo, carregar = FonteDasNovidades::daRede(cert.cert)](
                    const std::string& url, const std::atomic<bool>& cancelado) {
        try {
            return carregar(url, cancelado);
        } catch (const ErroDeDownload& e) {
            *codigo = e.codigo();
            // Passed on, so the source sees the same failure as without this wrapper.
            throw;
        }
    };
    {
        const FonteDasNovidades f("linux", 50ms, embutida(documento("linux", "embutida")), rede,
                                  silent.root());
        EXPECT_EQ(origem(f), OrigemDasNovidades::embutida);
    }
    EXPECT_EQ(*codigo, ErroDeDownload::Codigo::cancelado);
    EXPECT_EQ(threadsDoProcesso(), antes);
}

// A request hanging on a server that never answers gives up when told to,
// long before its own time-out.
TEST_F(FonteDasNovidadesHttps, ARequestHangingOnASilentServerStopsWhenCancelled) {
    testing::SilentListener silent;
    std::atomic<bool> cancelado{false};
    // Declared after the listener and the flag it refers to, so it is destroyed, and its thread
    // joined, before they are.
    auto resposta = std::async(std::launch::async, [&] {
        try {
            FonteDasNovidades::daRede(cert.cert)(silent.root() + "/novidades/linux.json",
                                                 cancelado);
            return std::optional<ErroDeDownload::Codigo>();
        } catch (const ErroDeDownload& e) {
            return std::optional(e.codigo());
        }
    });
    // Cancelling before the client has connected would not test a hanging request.
    silent.waitForClient();
    cancelado = true;
    EXPECT_EQ(resposta.get(), ErroDeDownload::Codigo::cancelado);
}

TEST(FonteDasNovidadesRede, RefusesAnythingButHttps) {
    std::atomic<bool> nunca{false};
    EXPECT_THROW(FonteDasNovidades::daRede()("http://127.0.0.1:9/novidades/linux.json", nunca),
                 ErroDeDownload);
    // Curl can read file addresses by itself, so this throws only if the loader is held to HTTPS.
    EXPECT_THROW(FonteDasNovidades::daRede()("file:///etc/hostname", nunca), ErroDeDownload);
    EXPECT_THROW(FonteDasNovidades::daRede()("", nunca), ErroDeDownload);
}

}  // namespace
}  // namespace quorveline
