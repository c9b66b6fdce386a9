/*
 * Checks the interface language from the stored choice to the words on screen. The first tests
 * cover plain logic: reading and writing the preference, and picking a localization from the
 * system's list. The IdiomaNoInicio tests then apply a choice as at start-up and look at windows,
 * pages and Qt's own texts. The last test builds a long list of composed sentences twice, without
 * and with the English translation, and compares them one by one. Installed translators belong to
 * the whole process, so each test that adds some has to take them out again or the next would read
 * the wrong language.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTranslator>

#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "QuorvelineApp/about/about_view.h"
#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/edge/chegadas_do_arrasto.h"
#include "QuorvelineApp/language/idioma_do_app.h"
#include "QuorvelineApp/mirror/alvo_do_espelho.h"
#include "QuorvelineApp/model/alvo_do_clipboard.h"
#include "QuorvelineApp/model/app_model_rows.h"
#include "QuorvelineApp/model/envio_avulso_frases.h"
#include "QuorvelineApp/monitor/estado_do_monitor.h"
#include "QuorvelineApp/ports/camera_ports.h"
#include "QuorvelineApp/shell/window_scenes.h"
#include "QuorvelineApp/views/byte_count.h"
#include "QuorvelineApp/views/display_text.h"
#include "QuorvelineCore/common/memory_defaults.h"
#include "fakes/recording_workspace.h"

namespace quorveline::app {
namespace {

using Escolha = IdiomaDoApp::Escolha;
using Lista = std::vector<std::string>;

// The first entry that is Portuguese or English decides, and its region does not matter: "fr,
// en-GB" skips French and gives English. A list with neither, a value of the wrong type and a
// missing key all fall back to the system's choice.
TEST(IdiomaDoApp, ReadsTheStoredListAsAChoice) {
    struct Case {
        const char* what;
        // A function and not a value, because the cases write different types: a list, a plain
        // string, or nothing at all.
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
        // A new store for each case; with a shared one, the "absent" case would find the key left
        // by the case before it.
        auto defaults = std::make_shared<MemoryDefaults>();
        c.store(*defaults);
        EXPECT_EQ(IdiomaDoApp::Preferencia(defaults).ler(), c.esperada) << c.what;
    }
}

TEST(IdiomaDoApp, StoresOneCodeOrRemovesTheKey) {
    auto defaults = std::make_shared<MemoryDefaults>();
    const IdiomaDoApp::Preferencia preferencia(defaults);
    preferencia.gravar(Escolha::ingles);
    // Stored as a list with a single code, the same shape that the reading test feeds in.
    EXPECT_EQ(defaults->stringListValue(IdiomaDoApp::kChave), Lista{"en"});
    preferencia.gravar(Escolha::portugues);
    EXPECT_EQ(defaults->stringListValue(IdiomaDoApp::kChave), Lista{"pt-BR"});
    EXPECT_EQ(preferencia.ler(), Escolha::portugues);
    preferencia.gravar(Escolha::sistema);
    // Following the system is stored as no key at all, so it reads back just like a store that was
    // never written.
    EXPECT_FALSE(defaults->contains(IdiomaDoApp::kChave));
    EXPECT_EQ(preferencia.ler(), Escolha::sistema);

    // Each choice must survive the trip to its raw value and back; a text that is no raw value
    // gives nullopt and not a default.
    for (const Escolha e : IdiomaDoApp::todas())
        EXPECT_EQ(IdiomaDoApp::fromRawValue(IdiomaDoApp::rawValue(e)), e);
    EXPECT_EQ(IdiomaDoApp::fromRawValue("Ingles"), std::nullopt);
}

TEST(IdiomaDoApp, TheSystemsLanguagesPickALocalization) {
    // The order of the list counts: French is skipped, and pt-PT comes before en, so Portuguese
    // wins.
    EXPECT_EQ(IdiomaDoApp::localizacaoDoSistema({"fr", "pt-PT", "en"}), "pt-BR");
    EXPECT_EQ(IdiomaDoApp::localizacaoDoSistema({"de", "en-US"}), "en");
    // English is the fallback when no listed language is supported, and also for an empty list.
    EXPECT_EQ(IdiomaDoApp::localizacaoDoSistema({"de"}), "en");
    EXPECT_EQ(IdiomaDoApp::localizacaoDoSistema({}), "en");
    // Shown in Portuguese now, "sistema" on an English system: English after a relaunch.
    EXPECT_EQ(IdiomaDoApp::localizacaoPara(Escolha::sistema, {"en-US"}), "en");
    // An explicit choice ignores the system's list, in both directions.
    EXPECT_EQ(IdiomaDoApp::localizacaoPara(Escolha::portugues, {"en-US"}), "pt-BR");
    EXPECT_EQ(IdiomaDoApp::localizacaoPara(Escolha::ingles, {"pt-BR"}), "en");
    // Arguments are the choice, the localization now shown and the system's languages. The answer
    // is true when the choice would lead to another localization: "sistema" with en-US gives en,
    // which differs from pt-BR. With pt-PT it gives pt-BR again, so nothing changes.
    EXPECT_TRUE(IdiomaDoApp::mudaAoReabrir(Escolha::sistema, "pt-BR", {"en-US"}));
    EXPECT_FALSE(IdiomaDoApp::mudaAoReabrir(Escolha::sistema, "pt-BR", {"pt-PT"}));
    EXPECT_FALSE(IdiomaDoApp::mudaAoReabrir(Escolha::ingles, "en", {"pt-BR"}));
    EXPECT_TRUE(IdiomaDoApp::mudaAoReabrir(Escolha::portugues, "en", {"en"}));
}

// For tests that call aplicarNoInicio, whose effect on the language and the translators outlasts
// the test body.
class IdiomaNoInicio : public ::testing::Test {
  protected:
    void TearDown() override {
        // Back to Portuguese for the tests that follow in this process.
        MemoryDefaults portugues;
        portugues.setStringList(IdiomaDoApp::kChave, {"pt-BR"});
        IdiomaDoApp::aplicarNoInicio(portugues);
        // Runs after the call above, so it also catches a translator which that call left under
        // the application. findChildren returns a separate list, so deleting while looping is
        // fine; translators without the application as ancestor are not found.
        for (QTranslator* t : QCoreApplication::instance()->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(t);
            delete t;
        }
    }
};

TEST_F(IdiomaNoInicio, EnglishStoredLoadsTheEnglishTranslationAndPages) {
    MemoryDefaults defaults;
    defaults.setStringList(IdiomaDoApp::kChave, {"en"});
    // The system's list says Portuguese on purpose, so that only the stored choice can explain an
    // English result.
    ASSERT_TRUE(IdiomaDoApp::aplicarNoInicio(defaults, {"pt-BR"}));
    EXPECT_EQ(IdiomaDoApp::naTela(), "en");
    // Decimal units with the English point: 1,234,567,890 divided by 10^9 is 1.2345..., shown with
    // two places.
    EXPECT_EQ(formatarBytes(1'234'567'890), QStringLiteral("1.23 GB"));

    testing::RecordingWorkspace workspace;
    const Ajuda ajuda("https://quorveline.test");
    // The lambda holds workspace and ajuda by reference. Both are declared before scenes and so
    // are destroyed after it.
    WindowScenes scenes([&](const std::string&) -> QWidget* {
        return new AboutView(SobreOBuild{"1.4", "v1.4-3-gabc", "", ""}, workspace, ajuda,
                             IdiomaDoApp::naTelaEmPortugues());
    });
    ASSERT_TRUE(scenes.open("about"));
    QWidget* window = scenes.window("about");
    EXPECT_EQ(window->windowTitle(), QStringLiteral("About Quorveline"));
    // The buttons are found by object name, which does not change with the language as their
    // labels do. click() runs the handlers at once, so the addresses arrive in the order of this
    // list.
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

// Qt's own dialogs and buttons follow the interface: Portuguese gets Qt's
// Portuguese texts, English keeps Qt's own.
TEST_F(IdiomaNoInicio, QtsOwnTextsFollowTheInterfaceLanguage) {
    // A lambda, so that the same four lookups can be repeated after each change of language.
    const auto qt = [] {
        return std::vector<QString>{QCoreApplication::translate("QFileDialog", "Look in:"),
                                    QCoreApplication::translate("QFileDialog", "File &name:"),
                                    QCoreApplication::translate("QPlatformTheme", "Cancel"),
                                    QCoreApplication::translate("QFileSystemModel", "Name")};
    };
    // The reference reading, taken before this test applies any language. translate returns the
    // source text when no translator answers, so it relies on earlier tests having left none
    // installed for Qt's texts.
    const std::vector<QString> ingles = qt();
    MemoryDefaults defaults;
    defaults.setStringList(IdiomaDoApp::kChave, {"en"});
    ASSERT_TRUE(IdiomaDoApp::aplicarNoInicio(defaults, {"pt-BR"}));
    ASSERT_TRUE(IdiomaDoApp::instalarTraducoesDoQt());
    // English must leave the four texts exactly as they were.
    EXPECT_EQ(qt(), ingles);

    defaults.setStringList(IdiomaDoApp::kChave, {"pt-BR"});
    // Second switch in the same process, now from English to Portuguese, with a system list that
    // says the opposite.
    ASSERT_TRUE(IdiomaDoApp::aplicarNoInicio(defaults, {"en-US"}));
    ASSERT_TRUE(IdiomaDoApp::instalarTraducoesDoQt()) << "qt6-translations-l10n missing";
    const std::vector<QString> portugues = qt();
    // Compared text by text, so a single one left in English fails and is named in the message.
    for (std::size_t i = 0; i < ingles.size(); ++i)
        EXPECT_NE(portugues[i], ingles[i]) << ingles[i].toStdString();
}

// Portuguese is the language of the source texts, so the lookup below gives back its own key and
// no translation file is needed.
TEST_F(IdiomaNoInicio, ThePortugueseChoiceLoadsNothingAndOpensPortuguesePages) {
    MemoryDefaults defaults;
    defaults.setStringList(IdiomaDoApp::kChave, {"pt-BR"});
    ASSERT_TRUE(IdiomaDoApp::aplicarNoInicio(defaults, {"en-US"}));
    EXPECT_TRUE(IdiomaDoApp::naTelaEmPortugues());
    EXPECT_EQ(QCoreApplication::translate("WindowScenes", "Sobre o Quorveline"),
              QStringLiteral("Sobre o Quorveline"));

    testing::RecordingWorkspace workspace;
    const Ajuda ajuda("https://quorveline.test");
    // The last argument asks for the Portuguese pages, which is why the click yields instalar()
    // here where the English test got instalarEN().
    AboutView about(SobreOBuild{"1.4", "?", "", ""}, workspace, ajuda, true);
    about.findChild<VelumbraButton*>(QStringLiteral("instalar"))->click();
    EXPECT_EQ(workspace.abertos, Lista{ajuda.instalar()});

    // Without a site the buttons have nothing to open.
    testing::RecordingWorkspace semSite;
    AboutView offline(SobreOBuild{"1.4", "?", "", ""}, semSite, Ajuda(""), true);
    offline.findChild<VelumbraButton*>(QStringLiteral("termos"))->click();
    EXPECT_EQ(semSite.abertos, Lista{""});
    EXPECT_FALSE(Workspace::enderecoValido(""));
    // The same page is refused as a bare path and over http; the address that ajuda builds on its
    // https site is accepted.
    EXPECT_FALSE(Workspace::enderecoValido("/termos.html"));
    EXPECT_FALSE(Workspace::enderecoValido("http://quorveline.test/termos.html"));
    EXPECT_TRUE(Workspace::enderecoValido(ajuda.termos()));
}

// The texts that the models and the Qt-free code compose for the windows, read
// with the English translation installed: every text they asked the translations
// for has a finished English entry, and none of them still comes out in
// Portuguese.

// Notes each text asked for and lets the translators installed before it answer.
class PedidosDeTraducao final : public QTranslator {
  public:
    QString translate(const char* context, const char* source, const char*, int) const override {
        // Qt asks for its own layout direction when a translator comes in.
        if (context && source && std::string_view(context) != "QGuiApplication")
            pedidos.emplace(context, source);
        // A null string tells Qt that this translator has no answer, so it goes on to the one
        // installed before.
        return {};
    }
    // Nothing is loaded here, so the inherited answer would be true, and installTranslator returns
    // false for an empty translator.
    bool isEmpty() const override { return false; }
    // Mutable because translate is const. As a set it keeps each pair of context and source once,
    // so its size counts different texts, not lookups.
    mutable std::set<std::pair<std::string, std::string>> pedidos;
};

// Builds the list in a fixed order and from fixed inputs, so that two runs differ only in language
// and entry i is the same sentence in both. A new text must keep to that: no clock, no random
// value, no condition that depends on the language.
std::vector<std::string> textosCompostos() {
    std::vector<std::string> out;
    auto add = [&](std::string texto) { out.push_back(std::move(texto)); };

    // The extra display: the menu's status for each phase, the failures, the
    // cable states, the consent window and the cable offer.
    const motor::ScreenSessionInfo wifi{"t1", "Tab", motor::ScreenTransportKind::wifi,
                                        motor::ScreenMode::extend};
    // Same session over USB, so that the streaming phase is worded once for each transport.
    motor::ScreenSessionInfo cabo = wifi;
    cabo.transport = motor::ScreenTransportKind::usb;
    // A made-up instant and not the real clock: the pause below ends 30 seconds after it, so the
    // summary sees the same remaining time in both runs.
    const auto agora = std::chrono::system_clock::time_point{} + std::chrono::hours(1);
    for (const ScreenPhase& fase :
         {ScreenPhase::idle(), ScreenPhase::awaitingConsent(wifi), ScreenPhase::preparing(wifi),
          ScreenPhase::streaming(wifi), ScreenPhase::streaming(cabo), ScreenPhase::macLocked(wifi),
          ScreenPhase::paused(wifi, agora + std::chrono::seconds(30), ScreenPauseReason::paused)})
        add(ScreenState{fase}.summary(agora));
    for (const ScreenFailure& falha :
         {ScreenFailure::busy("Tab"), ScreenFailure{ScreenFailure::Kind::internalError, "x"},
          ScreenFailure{ScreenFailure::Kind::extendUnavailable, ""},
          ScreenFailure{ScreenFailure::Kind::screenRecordingMissing, ""},
          ScreenFailure{ScreenFailure::Kind::tabletOutdated, ""}})
        add(ScreenState::texto(falha));
    for (std::uint8_t status : {1, 2, 3, 9})
        add(EstadoDoCabo::statusDoTablet(status).texto());
    for (auto motivo :
         {UsbUnresponsiveReason::noAccessorySupport, UsbUnresponsiveReason::appTimeout})
        add(EstadoDoCabo::naoRespondeu(motivo).texto());
    for (auto kind : {EstadoDoCabo::Kind::aguardandoPermitir, EstadoDoCabo::Kind::aguardandoApp,
                      EstadoDoCabo::Kind::trocando})
        add(EstadoDoCabo::of(kind).texto());
    for (auto modo : {motor::ScreenMode::extend, motor::ScreenMode::mirror}) {
        add(ScreenState::tituloDoConsentimento("Tab", modo));
        add(ScreenState::corpoDoConsentimento(modo));
    }
    add(perguntaDaOferta("Tab"));

    // A one-shot clipboard send, line by line and notice by notice.
    using E = EnvioAvulso;
    using R = E::Recusado;
    // Pairs of what is sent and how it went. File sends appear with 1 and with 3, so that both the
    // singular and the plural wording are built.
    const std::pair<E::Tipo, E::Fase> linhas[] = {
        {E::Tipo::texto(), E::Fase::enviando()},
        {E::Tipo::imagem(), E::Fase::enviando()},
        {E::Tipo::deArquivos(1), E::Fase::enviando()},
        {E::Tipo::deArquivos(3), E::Fase::enviando()},
        {E::Tipo::texto(), E::Fase::entregue()},
        {E::Tipo::deArquivos(1), E::Fase::entregue()},
        {E::Tipo::deArquivos(3), E::Fase::entregue()},
        {E::Tipo::texto(), E::Fase::semConfirmacao(false)},
        {E::Tipo::imagem(), E::Fase::semConfirmacao(false)},
        {E::Tipo::texto(), E::Fase::semConfirmacao(true)},
        {E::Tipo::texto(), E::Fase::falhou("tempo esgotado")},
        {E::Tipo::texto(), E::Fase::vazio()},
        {E::Tipo::texto(), E::Fase::naoSuportado()},
        {E::Tipo::texto(), E::Fase::recusado(R::grandeDemais(40'000'000))},
        {E::Tipo::texto(), E::Fase::recusado(R(R::Caso::desligadoLa))},
        {E::Tipo::texto(), E::Fase::recusado(R(R::Caso::grandeDemaisLa))},
        {E::Tipo::texto(), E::Fase::recusado(R(R::Caso::naoAceitoLa))},
        {E::Tipo::texto(), E::Fase::recusado(R(R::Caso::falhaLa))},
        {E::Tipo::texto(), E::Fase::recusado(R(R::Caso::pastas))},
        {E::Tipo::texto(), E::Fase::recusado(R(R::Caso::desligadoAqui))},
        {E::Tipo::imagem(), E::Fase::recusado(R(R::Caso::semImagemNoDestino))},
        {E::Tipo::texto(), E::Fase::recusado(R(R::Caso::semSenhaNoDestino))},
    };
    // Each of the 22 pairs is worded for each of the five platforms, which gives 110 sentences,
    // many of them possibly alike.
    for (Platform plataforma : {Platform::android, Platform::macos, Platform::ios,
                                Platform::windows, Platform::unknown}) {
        for (const auto& [tipo, fase] : linhas) {
            const E::Linha linha{"d", "Pixel", plataforma, tipo, std::nullopt, fase};
            add(FrasesDoEnvio::frase(linha, FrasesDoEnvio::Idioma::naTela));
        }
    }
    for (auto aviso :
         {E::Aviso::soAPrimeiraImagem, E::Aviso::enviadaComoJPEG, E::Aviso::soOComecoDoTexto})
        add(FrasesDoEnvio::frase(aviso, FrasesDoEnvio::Idioma::naTela));

    // What the Qt-free edge code hands to the overlays, shown as they show it.
    for (auto motivo :
         {DragRefuseReason::disabled, DragRefuseReason::busy, DragRefuseReason::failed}) {
        // Three reasons on two platforms make six sentences. The edge code returns the source text
        // and traduzir looks it up here; without that step the result would stay Portuguese in
        // both runs.
        for (Platform plataforma : {Platform::windows, Platform::android})
            add(traduzir(ChegadasDoArrasto::fraseDaRecusa(motivo, plataforma).c_str())
                    .toStdString());
    }

    // A transfer of several files, titled by its count.
    add(TransferRow::titleFor(std::vector<std::string>{"a.txt", "b.txt"}));

    // The menu's rows that a model words and the menu translates.
    using Camera = CameraVirtualPort::Estado;
    // As with the refusals, rotuloDe gives the source text and the lookup is done here; the same
    // goes for the clipboard help below.
    for (Camera estado : {Camera::ausente, Camera::instalando, Camera::esperandoAutorizacao,
                          Camera::pronta, Camera::precisaReabrir})
        add(traduzir(CameraVirtualPort::rotuloDe(estado).c_str()).toStdString());
    for (auto motivo :
         {AlvoDoClipboard::Motivo::nadaConectado, AlvoDoClipboard::Motivo::desligadoNosAjustes})
        add(traduzir(AlvoDoClipboard::ajuda(motivo).c_str()).toStdString());
    for (auto motivo :
         {AlvoDoEspelho::Motivo::nadaConectado, AlvoDoEspelho::Motivo::nenhumAndroid}) {
        // Added without traduzir, unlike the two groups above, so these functions have to
        // translate by themselves to pass the comparison.
        add(AlvoDoEspelho::titulo(motivo));
        add(AlvoDoEspelho::ajuda(motivo));
    }
    return out;
}

// Two checks complete each other: the recorded requests show which entry the translation lacks,
// and the comparison of the two lists finds sentences that never asked for a translation.
TEST(TextosCompostos, ComeOutInEnglishWithTheEnglishTranslation) {
    // Must run before the translators go in; this is the Portuguese side of the comparison.
    const std::vector<std::string> portugues = textosCompostos();

    QTranslator ingles;
    ASSERT_TRUE(ingles.load(QStringLiteral(":/i18n/quorveline_en.qm")));
    PedidosDeTraducao pedidos;
    ASSERT_TRUE(QCoreApplication::installTranslator(&ingles));
    // Qt asks the newest translator first. Installed the other way round, the English one would
    // answer what it knows, and this one would see only the misses.
    ASSERT_TRUE(QCoreApplication::installTranslator(&pedidos));  // asked first
    const std::vector<std::string> emIngles = textosCompostos();
    QCoreApplication::removeTranslator(&pedidos);
    QCoreApplication::removeTranslator(&ingles);

    // An assertion that stops the test, since the last loop uses one index for both lists.
    ASSERT_EQ(emIngles.size(), portugues.size());
    // Guards against an empty success: with no recorded requests, the loop below would have
    // nothing to check and would pass.
    ASSERT_GT(pedidos.pedidos.size(), 50u) << "the texts no longer go through the translations";
    for (const auto& [contexto, fonte] : pedidos.pedidos) {
        // Asks the loaded file directly, which works although it is no longer installed. An empty
        // result means no entry, and the message names the context and the source text.
        EXPECT_FALSE(ingles.translate(contexto.c_str(), fonte.c_str()).isEmpty())
            << "no English for [" << contexto << "] " << fonte;
    }
    for (std::size_t i = 0; i < portugues.size(); ++i) {
        // Also catches a sentence put together from fixed Portuguese words, which leaves no
        // request behind. A text that is spelled alike in both languages would fail here too, so
        // such texts do not belong in the list.
        EXPECT_NE(emIngles[i], portugues[i]) << "still in Portuguese: " << portugues[i];
        // An empty string would pass the comparison above, so it is ruled out separately.
        EXPECT_FALSE(emIngles[i].empty()) << "text " << i;
    }
}

}  // namespace
}  // namespace quorveline::app
