#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTranslator>

#include "QuorvelineApp/about/about_view.h"
#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/language/idioma_do_app.h"
#include "QuorvelineApp/shell/window_scenes.h"
#include "QuorvelineCore/common/memory_defaults.h"
#include "fakes/recording_workspace.h"

namespace quorveline::app {
namespace {

using Escolha = IdiomaDoApp::Escolha;
using Lista = std::vector<std::string>;

TEST(IdiomaDoApp, ReadsTheStoredListAsAChoice) {
    struct Case {
        const char* what;
        std::function<void(Defaults&)> store;
        Escolha esperada;
    };
    const Case cases[] = {
        {"pt-PT", [](Defaults& d) { d.setStringList(IdiomaDoApp::kChave, {"pt-PT"}); },
         Escolha::portugues},
        {"fr, en-GB",
         [](Defaults& d) {
             d.setStringList(IdiomaDoApp::kChave, {"fr", "en-GB"});
         },
         Escolha::ingles},
        {"fr", [](Defaults& d) { d.setStringList(IdiomaDoApp::kChave, {"fr"}); }, Escolha::sistema},
        {"EN (case counts)", [](Defaults& d) { d.setStringList(IdiomaDoApp::kChave, {"EN"}); },
         Escolha::sistema},
        {"a plain string", [](Defaults& d) { d.setString(IdiomaDoApp::kChave, "en"); },
         Escolha::sistema},
        {"absent", [](Defaults&) {}, Escolha::sistema},
    };
    for (const Case& c : cases) {
        auto defaults = std::make_shared<MemoryDefaults>();
        c.store(*defaults);
        EXPECT_EQ(IdiomaDoApp::Preferencia(defaults).ler(), c.esperada) << c.what;
    }
}

TEST(IdiomaDoApp, StoresOneCodeOrRemovesTheKey) {
    auto defaults = std::make_shared<MemoryDefaults>();
    const IdiomaDoApp::Preferencia preferencia(defaults);
    preferencia.gravar(Escolha::ingles);
    EXPECT_EQ(defaults->stringListValue(IdiomaDoApp::kChave), Lista{"en"});
    preferencia.gravar(Escolha::portugues);
    EXPECT_EQ(defaults->stringListValue(IdiomaDoApp::kChave), Lista{"pt-BR"});
    EXPECT_EQ(preferencia.ler(), Escolha::portugues);
    preferencia.gravar(Escolha::sistema);
    EXPECT_FALSE(defaults->contains(IdiomaDoApp::kChave));
    EXPECT_EQ(preferencia.ler(), Escolha::sistema);

    for (const Escolha e : IdiomaDoApp::todas())
        EXPECT_EQ(IdiomaDoApp::fromRawValue(IdiomaDoApp::rawValue(e)), e);
    EXPECT_EQ(IdiomaDoApp::fromRawValue("Ingles"), std::nullopt);
}

TEST(IdiomaDoApp, TheSystemsLanguagesPickALocalization) {
    EXPECT_EQ(IdiomaDoApp::localizacaoDoSistema({"fr", "pt-PT", "en"}), "pt-BR");
    EXPECT_EQ(IdiomaDoApp::localizacaoDoSistema({"de", "en-US"}), "en");
    EXPECT_EQ(IdiomaDoApp::localizacaoDoSistema({"de"}), "en");
    EXPECT_EQ(IdiomaDoApp::localizacaoDoSistema({}), "en");
    // Shown in Portuguese now, "sistema" on an English system: English after a relaunch.
    EXPECT_EQ(IdiomaDoApp::localizacaoPara(Escolha::sistema, {"en-US"}), "en");
    EXPECT_EQ(IdiomaDoApp::localizacaoPara(Escolha::portugues, {"en-US"}), "pt-BR");
    EXPECT_EQ(IdiomaDoApp::localizacaoPara(Escolha::ingles, {"pt-BR"}), "en");
    EXPECT_TRUE(IdiomaDoApp::mudaAoReabrir(Escolha::sistema, "pt-BR", {"en-US"}));
    EXPECT_FALSE(IdiomaDoApp::mudaAoReabrir(Escolha::sistema, "pt-BR", {"pt-PT"}));
    EXPECT_FALSE(IdiomaDoApp::mudaAoReabrir(Escolha::ingles, "en", {"pt-BR"}));
    EXPECT_TRUE(IdiomaDoApp::mudaAoReabrir(Escolha::portugues, "en", {"en"}));
}

class IdiomaNoInicio : public ::testing::Test {
  protected:
    void TearDown() override {
        // Back to Portuguese for the tests that follow in this process.
        MemoryDefaults portugues;
        portugues.setStringList(IdiomaDoApp::kChave, {"pt-BR"});
        IdiomaDoApp::aplicarNoInicio(portugues);
        for (QTranslator* t : QCoreApplication::instance()->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(t);
            delete t;
        }
    }
};

TEST_F(IdiomaNoInicio, EnglishStoredLoadsTheEnglishTranslationAndPages) {
    MemoryDefaults defaults;
    defaults.setStringList(IdiomaDoApp::kChave, {"en"});
    ASSERT_TRUE(IdiomaDoApp::aplicarNoInicio(defaults, {"pt-BR"}));
    EXPECT_EQ(IdiomaDoApp::naTela(), "en");

    testing::RecordingWorkspace workspace;
    const Ajuda ajuda("https://quorveline.test");
    WindowScenes scenes([&](const std::string&) -> QWidget* {
        return new AboutView(SobreOBuild{"1.4", "v1.4-3-gabc", "", ""}, workspace, ajuda,
                             IdiomaDoApp::naTelaEmPortugues());
    });
    ASSERT_TRUE(scenes.open("about"));
    QWidget* window = scenes.window("about");
    EXPECT_EQ(window->windowTitle(), QStringLiteral("About Quorveline"));
    for (const char* name : {"instalar", "termos", "privacidade"}) {
        auto* button = window->findChild<VelumbraButton*>(QLatin1String(name));
        ASSERT_NE(button, nullptr) << name;
        button->click();
    }
    EXPECT_EQ(workspace.abertos,
              (Lista{ajuda.instalarEN(), ajuda.termosEN(), ajuda.privacidadeEN()}));
    EXPECT_EQ(window->findChild<VelumbraButton*>(QStringLiteral("fechar"))->text(),
              QStringLiteral("Close"));
}

TEST_F(IdiomaNoInicio, ThePortugueseChoiceLoadsNothingAndOpensPortuguesePages) {
    MemoryDefaults defaults;
    defaults.setStringList(IdiomaDoApp::kChave, {"pt-BR"});
    ASSERT_TRUE(IdiomaDoApp::aplicarNoInicio(defaults, {"en-US"}));
    EXPECT_TRUE(IdiomaDoApp::naTelaEmPortugues());
    EXPECT_EQ(QCoreApplication::translate("WindowScenes", "Sobre o Quorveline"),
              QStringLiteral("Sobre o Quorveline"));

    testing::RecordingWorkspace workspace;
    const Ajuda ajuda("https://quorveline.test");
    AboutView about(SobreOBuild{"1.4", "?", "", ""}, workspace, ajuda, true);
    about.findChild<VelumbraButton*>(QStringLiteral("instalar"))->click();
    EXPECT_EQ(workspace.abertos, Lista{ajuda.instalar()});

    // Without a site the buttons have nothing to open.
    testing::RecordingWorkspace semSite;
    AboutView offline(SobreOBuild{"1.4", "?", "", ""}, semSite, Ajuda(""), true);
    offline.findChild<VelumbraButton*>(QStringLiteral("termos"))->click();
    EXPECT_EQ(semSite.abertos, Lista{""});
    EXPECT_FALSE(Workspace::enderecoValido(""));
    EXPECT_FALSE(Workspace::enderecoValido("/termos.html"));
    EXPECT_FALSE(Workspace::enderecoValido("http://quorveline.test/termos.html"));
    EXPECT_TRUE(Workspace::enderecoValido(ajuda.termos()));
}

}  // namespace
}  // namespace quorveline::app
