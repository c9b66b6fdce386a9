// The app model's clipboard: the rules that pick the targets of a one-shot send,
// the phrases of a send, the half-second sync poll, device requests, one-shot
// sends with their acknowledgement waits and notices, how the menu shows a send,
// and the hot key's switch.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTimer>

#include "QuorvelineApp/model/alvo_do_clipboard.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/model/envio_avulso_frases.h"
#include "QuorvelineApp/views/menu/menu_content.h"
#include "QuorvelineCore/clipboard/pasteboard.h"
#include "fakes/fake_services.h"
#include "fakes/memory_pasteboard.h"

namespace quorveline::app {
namespace {

using namespace quorveline::app::testing;
namespace se = server_event;
using Fora = AlvoDoClipboard::ForaDoMenu;
using Motivo = AlvoDoClipboard::Motivo;

// The display name differs from the id, so a result that mixed up the two would show.
PeerRow row(const std::string& id, bool connected, Platform platform = Platform::android) {
    PeerRow r;
    r.peer.deviceId = id;
    r.peer.displayName = "Nome " + id;
    r.peer.platform = platform;
    r.isConnected = connected;
    return r;
}

TEST(AlvoDoClipboardRules, MenuHotKeyAndLinkChooseTheirTargets) {
    const std::vector<PeerRow> abc{row("A", true), row("B", true), row("C", true)};
    // With B switched off the menu still lists it, disabled, and leaves it out of the ids that a
    // send to all would use.
    const auto lista = AlvoDoClipboard::noMenu(abc, {"B"});
    EXPECT_EQ(lista.caso, AlvoDoClipboard::NoMenu::Caso::lista);
    ASSERT_EQ(lista.opcoes.size(), 3u);
    EXPECT_FALSE(lista.opcoes[1].habilitado);
    EXPECT_EQ(lista.habilitados, (std::vector<std::string>{"A", "C"}));
    // The two reasons differ: a device is connected but switched off here, or no device is
    // connected at all.
    EXPECT_EQ(AlvoDoClipboard::noMenu({row("A", true)}, {"A"}).motivo, Motivo::desligadoNosAjustes);
    EXPECT_EQ(AlvoDoClipboard::noMenu({row("A", false)}, {}).motivo, Motivo::nadaConectado);
    // With a single connected device there is nothing to choose, so the menu gets a direct target
    // and the unconnected A is passed over.
    EXPECT_EQ(AlvoDoClipboard::noMenu({row("A", false), row("B", true)}, {}).direto,
              row("B", true));

    const std::vector<PeerRow> ab{row("A", true), row("B", true), row("P", false)};
    // One row for both entry points: the link flag picks which rule is called, and the hot key
    // rows leave the device empty because that rule takes none.
    struct Case {
        const char* name;
        std::optional<std::string> aparelho;  // link only
        bool link;
        std::vector<PeerRow> peers;
        std::set<std::string> off;
        std::optional<std::string> ultimo;
        Fora expected;
    };
    // The hot key drops switched-off devices first and looks at the last target afterwards. With B
    // off, A and B shrink to A alone, which is sent to although the last target was B. With C off
    // out of three, A and B remain, C no longer counts, and the user must choose. A link that
    // names a device overrules the switch, so B is sent to even when off.
    const std::vector<Case> cases{
        {"hot key, last all", {}, false, ab, {}, "all", Fora::enviar({"A", "B"})},
        {"hot key, last B", {}, false, ab, {}, "B", Fora::enviar({"B"})},
        {"hot key, last switched off", {}, false, ab, {"B"}, "B", Fora::enviar({"A"})},
        {"hot key, two, last off", {}, false, abc, {"C"}, "C", Fora::escolherNoMenu()},
        {"hot key, no last", {}, false, ab, {}, {}, Fora::escolherNoMenu()},
        {"hot key, one ignores last", {}, false, {row("A", true)}, {}, "Z", Fora::enviar({"A"})},
        {"hot key, nothing",
         {},
         false,
         {row("P", false)},
         {},
         {},
         Fora::nenhum(Motivo::nadaConectado)},
        {"hot key, all off",
         {},
         false,
         ab,
         {"A", "B"},
         "all",
         Fora::nenhum(Motivo::desligadoNosAjustes)},
        {"link, no device", {}, true, ab, {}, "A", Fora::enviar({"A"})},
        {"link, switched off device", "B", true, ab, {"B"}, {}, Fora::enviar({"B"})},
        {"link, paired not connected", "P", true, ab, {}, {}, Fora::naoConectado("P")},
        {"link, all with one", "all", true, {row("A", true)}, {}, {}, Fora::enviar({"A"})},
        {"link, all with none", "all", true, {}, {}, {}, Fora::nenhum(Motivo::nadaConectado)},
    };
    for (const auto& c : cases) {
        const auto got = c.link ? AlvoDoClipboard::daURL(c.aparelho, c.peers, c.off, c.ultimo)
                                : AlvoDoClipboard::doAtalho(c.peers, c.off, c.ultimo);
        EXPECT_EQ(got, c.expected) << c.name;
    }
}

TEST(FrasesDoEnvioTable, EveryPhaseAndRefusalIsWorded) {
    using F = EnvioAvulso::Fase;
    using T = EnvioAvulso::Tipo;
    using R = EnvioAvulso::Recusado;
    struct Case {
        T tipo;
        F fase;
        Platform platform;
        std::string expected;
    };
    // Each row varies the type, phase or platform that changes the wording. An unconfirmed send
    // adds a hint only when its flag is true, and then the platform picks the text. A refused
    // 40,000,000 bytes is about 38.1 MB of 1,048,576 bytes each and is shown as 39.
    const std::vector<Case> cases{
        {T::texto(), F::enviando(), Platform::android, "Enviando texto para Pixel…"},
        {T::deArquivos(1), F::enviando(), Platform::android, "Enviando arquivo para Pixel…"},
        {T::deArquivos(3), F::enviando(), Platform::android, "Enviando 3 arquivos para Pixel…"},
        {T::imagem(), F::entregue(), Platform::android, "Na área de transferência do Pixel"},
        {T::deArquivos(2), F::entregue(), Platform::android, "2 arquivos entregues ao Pixel"},
        {T::imagem(), F::semConfirmacao(false), Platform::android,
         "Imagem enviada ao Pixel, sem confirmação"},
        {T::texto(), F::semConfirmacao(true), Platform::android,
         "Enviado ao Pixel, sem confirmação. No Android 1.1.0 só chega com a universal ligada "
         "lá."},
        {T::texto(), F::semConfirmacao(true), Platform::macos,
         "Enviado ao Pixel, sem confirmação. Numa versão anterior do Quorveline, só chega com a "
         "universal ligada lá."},
        {T::texto(), F::falhou("o aparelho não está conectado"), Platform::ios,
         "Não chegou ao Pixel: o aparelho não está conectado"},
        {T::texto(), F::vazio(), Platform::unknown, "Nada copiado"},
        {T::texto(), F::naoSuportado(), Platform::unknown, "O que está copiado não atravessa"},
        {T::imagem(), F::recusado(R::grandeDemais(40'000'000)), Platform::android,
         "Grande demais (39 MB, máx. 32 MB)"},
        {T::texto(), F::recusado(R(R::Caso::desligadoLa)), Platform::android,
         "O Pixel recusou: desligado para este computador lá"},
        {T::imagem(), F::recusado(R(R::Caso::semImagemNoDestino)), Platform::android,
         "O Pixel precisa do Quorveline 1.2 para receber imagem. Envie como arquivo."},
        {T::texto(), F::recusado(R(R::Caso::semSenhaNoDestino)), Platform::macos,
         "O Pixel precisa do Quorveline 0.3 para receber senha."},
        {T::texto(), F::recusado(R(R::Caso::semSenhaNoDestino)), Platform::ios,
         "O Pixel não recebe senha pelo envio avulso."},
        {T::texto(), F::recusado(R(R::Caso::semSenhaNoDestino)), Platform::unknown,
         "O Pixel precisa de uma versão mais nova do Quorveline para receber senha."},
    };
    for (const auto& c : cases) {
        // The line has no correlation id, since the wording does not need one.
        EnvioAvulso::Linha linha{"d", "Pixel", c.platform, c.tipo, std::nullopt, c.fase};
        EXPECT_EQ(FrasesDoEnvio::frase(linha), c.expected);
    }
    // Sizes round up to whole megabytes, so one byte gives 1, exactly 32 times 1,048,576 gives 32,
    // and one byte more gives 33. A size just over the limit thus never reads as equal to it.
    EXPECT_EQ(FrasesDoEnvio::megabytes(1), "1");
    EXPECT_EQ(FrasesDoEnvio::megabytes(33'554'432), "32");
    EXPECT_EQ(FrasesDoEnvio::megabytes(33'554'433), "33");

    EnvioAvulso::Estado estado{Uuid::random(), {}, {}, {}};
    // A send with no lines and no notes has nothing to say, which gives an empty text rather than
    // a stray line break.
    EXPECT_EQ(FrasesDoEnvio::frase(estado), "");
    estado.linhas = {{"a", "A", Platform::android, T::texto(), std::nullopt, F::entregue()},
                     {"b", "B", Platform::android, T::texto(), std::nullopt, F::vazio()}};
    // The notes follow the device lines, and the image note comes out first although it is listed
    // second here.
    estado.avisos = {EnvioAvulso::Aviso::soOComecoDoTexto, EnvioAvulso::Aviso::soAPrimeiraImagem};
    EXPECT_EQ(FrasesDoEnvio::frase(estado),
              "Na área de transferência do A\nNada copiado\nSó a primeira imagem foi\nSó o "
              "começo do texto foi (máx. 256 KB)");
}

// A hot key whose registration the test decides and whose press it triggers.
class FakeAtalho final : public AtalhoPort {
  public:
    // Counts each attempt, refused ones too, so a test can tell "never tried" from "tried and
    // failed". An empty result means the key is registered; a number is the system's refusal code.
    std::optional<int> ligar() override {
        ++ligacoes;
        if (recusa)
            return recusa;
        ativo = true;
        return std::nullopt;
    }
    void desligar() override { ativo = false; }
    bool registrado() const override { return ativo; }
    std::optional<int> recusa;
    int ligacoes = 0;
    bool ativo = false;
};

// The model over fakes, with three paired devices A, B and C. A test fills the clipboard or the
// settings before start() when the model must find them there, and calls start() itself for that
// reason. Calls to the server land in the journal as text lines, which the tests compare.
class ClipboardModelTest : public ::testing::Test {
  protected:
    void start(bool withServer = true) {
        auto parts = rig.parts();
        parts.pasteboard = std::make_shared<Pasteboard::Geral>(*desktop);
        parts.geral = desktop;
        parts.atalho = atalho;
        // The three times depend on each other: the 60 ms ack wait ends well before the 120 ms
        // hold, which leaves room for a late ack to find its line still shown.
        parts.intervaloDoClipboard = std::chrono::milliseconds(10);
        parts.esperaDoAck = std::chrono::milliseconds(60);
        parts.exibicaoDoEnvio = std::chrono::milliseconds(120);
        // Paired before the model is built, so the opened sessions below belong to known devices.
        for (const char* id : {"A", "B", "C"})
            rig.addPeer(id, std::string("Fone ") + id);
        model = std::make_unique<AppModel>(std::move(parts));
        model->start();
        ASSERT_TRUE(waitUntil([&] { return rig.journal->contains("discovery.start"); }));
        pumpEvents();
        if (!withServer)
            return;
        // An open session is what makes a device count as connected, and so as a target.
        for (const char* id : {"A", "B", "C"})
            deliver(se::SessionOpened{id, id});
    }
    void deliver(ControlServerEvent event) {
        rig.server().emit(std::move(event));
        pumpEvents();
    }
    // Keeps the journal's order, so comparing the result also checks who was sent to first.
    std::vector<std::string> serverLines(const std::string& prefix) {
        std::vector<std::string> out;
        for (const auto& line : rig.journal->lines())
            if (line.rfind(prefix, 0) == 0)
                out.push_back(line);
        return out;
    }

    ModelRig rig;
    std::shared_ptr<quorveline::testing::MemoryPasteboard> desktop =
        std::make_shared<quorveline::testing::MemoryPasteboard>();
    std::shared_ptr<FakeAtalho> atalho = std::make_shared<FakeAtalho>();
    std::unique_ptr<AppModel> model;
};

TEST_F(ClipboardModelTest, TheSyncPollPushesNewTextsToEnabledDevicesOnlyOnce) {
    // Text that is there before the start is only the baseline of the poll; it must not be pushed.
    desktop->copiarTexto("já estava aqui");
    rig.defaults->setStringList(AppModel::kChaveClipboardDesligado, {"B"});
    start();
    ASSERT_TRUE(model->pollAtivo());
    // Switching on the observer a second time must not start a second timer, which would poll
    // twice as often. The count covers the timers of all the model's children.
    model->ligarObservadorDeClipboard();
    EXPECT_EQ(model->findChildren<QTimer*>().size(), 1u);

    desktop->copiarTexto("olá");
    // Three devices are connected and B is switched off, so one copy makes two lines.
    ASSERT_TRUE(waitUntil([&] { return serverLines("server0.clipboard").size() == 2; }));
    EXPECT_EQ(serverLines("server0.clipboard"),
              (std::vector<std::string>{"server0.clipboard(A,olá,auto)",
                                        "server0.clipboard(C,olá,auto)"}));

    // Copied while sync is off: never pushed, not even when it comes back on.
    model->setClipboardUniversal(false);
    EXPECT_EQ(rig.defaults->boolValue(AppModel::kChaveClipboardAutomatico), false);
    // No loop turn runs between switching sync back on and the next copy. The model therefore has
    // to note the clipboard's state inside the switch itself; noting it at the first poll would
    // swallow "depois".
    desktop->copiarTexto("durante");
    model->setClipboardUniversal(true);
    desktop->copiarTexto("depois");
    // Two lines from the first copy and two from "depois", for A and C. A push of "durante" would
    // add lines of its own and spoil the count or the last line.
    ASSERT_TRUE(waitUntil([&] { return serverLines("server0.clipboard").size() == 4; }));
    EXPECT_EQ(serverLines("server0.clipboard").back(), "server0.clipboard(C,depois,auto)");

    // Requests: refused for a switched-off device, else answered with the text.
    deliver(se::ClipboardRequested{"B", "r1"});
    // Answers a request with what the clipboard holds at that moment, not with something sent
    // earlier.
    deliver(se::ClipboardRequested{"A", "r2"});
    EXPECT_TRUE(rig.journal->contains("server0.answer(B,r1,-,denied)"));
    EXPECT_TRUE(rig.journal->contains("server0.answer(A,r2,depois,-)"));

    model->definirClipboard("B", true);
    // Switching the last device back on stores an empty list and does not drop the setting.
    EXPECT_EQ(rig.defaults->stringListValue(AppModel::kChaveClipboardDesligado),
              Defaults::StringList{});
}

TEST_F(ClipboardModelTest, AHotKeyTextSendWaitsForItsAckAndAnnouncesItsEnd) {
    start();
    // Without this capability the send would end at once as unconfirmed and there would be no wait
    // to test.
    rig.server().capabilitiesOf["A"] = {Capability::clipboardManual};
    desktop->copiarTexto("segredo nenhum");
    atalho->ativo = false;
    model->setAtalhoDoClipboard(true);
    // The model hangs its callback on the port; calling it stands for a key press.
    ASSERT_TRUE(atalho->aoDisparar);

    // Several devices and no choice yet: a notice, nothing sent.
    atalho->aoDisparar();
    pumpEvents();
    EXPECT_EQ(rig.notificacoes->notices.back(), "Escolha o aparelho no menu uma vez");
    EXPECT_TRUE(rig.diagnostics->contains("atalho ⌃⌥⌘C"));

    // Written straight to the settings, with no call to the model, so the next press must read the
    // last target anew.
    rig.defaults->setString(AppModel::kChaveUltimoDestino, "A");
    atalho->aoDisparar();
    pumpEvents();
    EXPECT_TRUE(rig.journal->contains("server0.clipboard(A,segredo nenhum,manual)"));
    ASSERT_TRUE(model->envioAvulso());
    EXPECT_FALSE(model->envioAvulso()->terminou());
    // Copied out now, because the ack has to carry this id to match the line.
    const auto correlacao = *model->envioAvulso()->linhas.at(0).correlacao;

    deliver(se::ClipboardAck{"A", ClipboardAckPayload{correlacao, true, std::nullopt}});
    ASSERT_TRUE(model->envioAvulso()->terminou());
    EXPECT_TRUE(rig.diagnostics->contains("envio avulso: Na área de transferência do Fone A"));
    // The end is logged during the delivery, while the notice is waited for, as it may take
    // further turns of the loop.
    ASSERT_TRUE(waitUntil([&] {
        return !rig.notificacoes->notices.empty() &&
               rig.notificacoes->notices.back() == "Na área de transferência do Fone A";
    }));
    // The send goes away after its hold.
    ASSERT_TRUE(waitUntil([&] { return !model->envioAvulso(); }));

    // An ack nobody waits for is only logged.
    deliver(se::ClipboardAck{"A", ClipboardAckPayload{"velho", true, std::nullopt}});
    EXPECT_TRUE(rig.diagnostics->contains("clipboard.ack de A sem envio correspondente: velho"));
}

TEST_F(ClipboardModelTest, TheMenuShowsTheLastSendWithItsLinesAndPlane) {
    start();
    rig.server().capabilitiesOf["A"] = {Capability::clipboardManual};
    desktop->copiarTexto("texto");
    // Built before the send, so the section below has to appear through the model's signal and not
    // through a fresh build of the menu.
    MenuContent menu(*model, MenuActions{});
    EXPECT_EQ(menu.section(QStringLiteral("Clipboard")), nullptr);

    // The menu follows the model's signal at once; no loop turn, so A's short
    // acknowledgement wait cannot run out first.
    model->enviarAreaDeTransferencia({"A", "B"}, AppModel::OrigemDoEnvio::menu);
    // Reads the section anew on each call, since its widgets can be replaced or removed between
    // two looks.
    auto shown = [&] {
        QStringList texts;
        QWidget* section = menu.section(QStringLiteral("Clipboard"));
        if (!section)
            return texts;
        // After the caption: each row's symbol (by name), then its lines.
        for (const QLabel* label : section->findChildren<QLabel*>())
            texts << (label->text().isEmpty() ? label->objectName() : label->text());
        // Skips the caption, so the symbol's name is at index 0, followed by the title and one
        // line per device.
        return texts.mid(1);
    };
    // The expected lines come from the same phrase function the table test covers, so this test
    // checks the layout and not the wording.
    const QString lineA =
        QString::fromStdString(FrasesDoEnvio::frase(model->envioAvulso()->linhas[0]));
    const QString lineB =
        QString::fromStdString(FrasesDoEnvio::frase(model->envioAvulso()->linhas[1]));
    // A still waits for its acknowledgement: the filled plane, one line per device.
    EXPECT_EQ(shown(), (QStringList{QStringLiteral("paperplane.fill"),
                                    QStringLiteral("Último envio"), lineA, lineB}))
        << shown().join(QStringLiteral(" | ")).toStdString()
        << " terminou=" << model->envioAvulso()->terminou();

    const auto correlacao = *model->envioAvulso()->linhas.at(0).correlacao;
    // Only A's ack is missing, since B announces no acks and is already done; this one delivery
    // ends the send.
    deliver(se::ClipboardAck{"A", ClipboardAckPayload{correlacao, true, std::nullopt}});
    ASSERT_TRUE(model->envioAvulso()->terminou());
    const QStringList done = shown();
    ASSERT_FALSE(done.isEmpty());
    // The plane turns from filled to outline once no line is waiting any more.
    EXPECT_EQ(done[0], QStringLiteral("paperplane"));
    // The row leaves with the send after its hold, and the section with it.
    ASSERT_TRUE(waitUntil([&] { return !model->envioAvulso(); }));
    pumpEvents();
    EXPECT_EQ(menu.section(QStringLiteral("Clipboard")), nullptr);
}

// B has no capability for acks and A has it but stays silent, so one send shows both kinds of
// unconfirmed line and then a late ack.
TEST_F(ClipboardModelTest, SilenceExpiresALineAndALateAckStillDeliversWithoutASecondNotice) {
    start();
    rig.server().capabilitiesOf["A"] = {Capability::clipboardManual};
    desktop->copiarTexto("texto");
    model->enviarAreaDeTransferencia({"A", "B"}, AppModel::OrigemDoEnvio::menu);
    // A send to more than one device is remembered as "all", even though C was left out here.
    EXPECT_EQ(rig.defaults->stringValue(AppModel::kChaveUltimoDestino), "all");
    ASSERT_EQ(model->envioAvulso()->linhas.size(), 2u);
    // B does not announce acknowledgements: at once without confirmation.
    EXPECT_EQ(model->envioAvulso()->linhas[1].fase, EnvioAvulso::Fase::semConfirmacao(true));
    // Taken while A is still waiting; the late ack below uses it after the line has expired.
    const auto correlacao = *model->envioAvulso()->linhas[0].correlacao;

    ASSERT_TRUE(waitUntil([&] { return model->envioAvulso()->terminou(); }));
    // The flag tells the two cases apart: false for a device that announces acks but kept silent,
    // true for one that never announces them.
    EXPECT_EQ(model->envioAvulso()->linhas[0].fase, EnvioAvulso::Fase::semConfirmacao(false));
    // Arrives after the 60 ms wait but within the 120 ms hold, so the line is still there and
    // moves from unconfirmed to delivered.
    deliver(se::ClipboardAck{"A", ClipboardAckPayload{correlacao, true, std::nullopt}});
    EXPECT_EQ(model->envioAvulso()->linhas[0].fase, EnvioAvulso::Fase::entregue());
    // The colon in the prefix limits the count to the line that closes a send. The late ack
    // changes the line's phase, yet the end must not be logged again.
    int ends = 0;
    for (const auto& line : rig.diagnostics->lines())
        ends += line.rfind("envio avulso: ", 0) == 0;
    EXPECT_EQ(ends, 1);
    pumpEvents();
    EXPECT_TRUE(rig.notificacoes->notices.empty()) << "menu sends post no notice";

    // An empty target list does nothing at all; nothing copied ends at once.
    model->enviarAreaDeTransferencia({}, AppModel::OrigemDoEnvio::menu);
    desktop->copiar({});
    model->enviarAreaDeTransferencia({"A", "B", "C"}, AppModel::OrigemDoEnvio::url);
    // With nothing copied there is one line in all, not one for each of the three targets, and no
    // device is contacted.
    ASSERT_EQ(model->envioAvulso()->linhas.size(), 1u);
    EXPECT_TRUE(rig.diagnostics->contains("envio avulso: Nada copiado"));
    // Unlike the menu send above, one that comes from a link has no open menu to show its result,
    // so it posts a notice.
    ASSERT_TRUE(waitUntil([&] { return !rig.notificacoes->notices.empty(); }));
    EXPECT_EQ(rig.notificacoes->notices.back(), "Nada copiado");
    EXPECT_EQ(rig.defaults->stringValue(AppModel::kChaveUltimoDestino), "all");
}

TEST_F(ClipboardModelTest, ALinkNamingAnAbsentDeviceLogsAndNotifies) {
    start();
    model->enviarAreaDeTransferenciaDeFora(std::string("X\nY"), AppModel::OrigemDoEnvio::url);
    // The device name comes from the link, so its line break is written as a backslash and an n;
    // otherwise a link could start a log line of its own. The notice leaves the name out.
    EXPECT_TRUE(rig.diagnostics->contains("quorveline://clipboard: X\\nY não está conectado"));
    ASSERT_TRUE(waitUntil([&] { return !rig.notificacoes->notices.empty(); }));
    EXPECT_EQ(rig.notificacoes->notices.back(), "O aparelho pedido não está conectado");
}

TEST_F(ClipboardModelTest, TheHotKeySwitchRegistersShowsItsErrorAndUnregisters) {
    start();
    EXPECT_FALSE(model->atalhoDoClipboard());
    // Applying the setting must not switch the key on by itself: with nothing stored, the port is
    // not even asked.
    model->aplicarAtalho();
    EXPECT_EQ(atalho->ligacoes, 0) << "absent setting registers nothing";

    // The refusal code reaches both the message for the user and the log line, where the tests
    // look for the same number.
    atalho->recusa = 10;
    model->setAtalhoDoClipboard(true);
    // The wish is stored although the registration failed, which is what lets the second try below
    // work without setting it again.
    EXPECT_EQ(rig.defaults->boolValue(AppModel::kChaveAtalho), true);
    EXPECT_EQ(model->erroDoAtalho(),
              "O sistema não registrou Ctrl+Alt+Super+C (código 10). Outro app pode estar usando "
              "a combinação.");
    EXPECT_TRUE(rig.diagnostics->contains("atalho ⌃⌥⌘C não registrado: 10"));

    atalho->recusa.reset();
    // Tries again from the stored setting; success also clears the earlier error, so the menu does
    // not keep showing it.
    model->aplicarAtalho();
    EXPECT_TRUE(atalho->ativo);
    EXPECT_FALSE(model->erroDoAtalho());
    // Switching off releases the key at once, without waiting for the loop.
    model->setAtalhoDoClipboard(false);
    EXPECT_FALSE(atalho->ativo);
}

}  // namespace
}  // namespace quorveline::app
