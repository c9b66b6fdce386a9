// The monitor's three windows and the menu's cable section on the real model
// over doubles: what they show, what their keys and buttons answer, and when
// they close themselves.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <QVBoxLayout>
#include <iostream>

#include "QuorvelineApp/design/tile.h"
#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/design/window_background.h"
#include "QuorvelineApp/monitor/cartao_de_oferta.h"
#include "QuorvelineApp/monitor/screen_consent_view.h"
#include "QuorvelineApp/monitor/screen_offer_view.h"
#include "QuorvelineApp/monitor/screen_setup_view.h"
#include "fakes/fake_services.h"
#include "fakes/monitor_fakes.h"

namespace quorveline::app {
namespace {

using testing::MonitorRig;
using testing::pumpEvents;
using testing::waitUntil;

// Test double around one consent conversation. The constructor takes the asking function from the
// attached model, pedir() sends a request through it, and the answers come back into respostas as
// strings such as "A=allow", in arrival order, so a single comparison checks both who was answered
// and how often. The callbacks capture this, so the rig must stay in place and outlive its views;
// the tests declare the view after the rig for that reason.
struct ConsentRig {
    MonitorRig rig;
    std::vector<std::string> respostas;
    int dismissed = 0;
    ScreenModel::PerguntarConsentimento perguntar;

    ConsentRig() { perguntar = rig.attached().perguntador(); }
    // Returns the function that withdraws this request. The answer callback copies quem because
    // the answer can arrive long after this call has returned.
    std::function<void()> pedir(std::string quem, ::quorveline::ScreenMode modo) {
        ScreenConsentRequest r{quem, "Tab " + quem, modo, ::quorveline::ScreenTransportKind::wifi};
        auto retirar = perguntar(r, [this, quem](ScreenConsentAnswer a) {
            respostas.push_back(quem + (a == ScreenConsentAnswer::allow ? "=allow" : "=decline"));
        });
        pumpEvents();
        return retirar;
    }
    std::unique_ptr<ScreenConsentView> view() {
        auto v = std::make_unique<ScreenConsentView>(*rig.model, [this] { ++dismissed; });
        v->show();
        pumpEvents();
        return v;
    }
};

// A new request keeps the allow button disabled for a while, and Qt ignores clicks on a disabled
// button, so a test must wait here before it clicks. The fatal assertion leaves only this helper:
// a timeout marks the test as failed, but the caller carries on.
void esperarGuarda(ScreenConsentView& v) {
    ASSERT_TRUE(waitUntil([&] { return v.permitir()->isEnabled(); }));
}

TEST(MonitorWindows, ConsentAllowsOnceAndEveryOtherWayDeclines) {
    {
        ConsentRig c;
        // The clock starts before the request is sent and is read after the button state. If it
        // still shows less than kGuardaMs, the state was surely sampled inside the guard period,
        // so the check below cannot fail merely because the machine is slow.
        QElapsedTimer desdeOPedido;
        desdeOPedido.start();
        c.pedir("A", ::quorveline::ScreenMode::extend);
        auto v = c.view();
        const bool dentroDaGuarda = !v->permitir()->isEnabled();
        // A loaded machine may take longer than the guard to get here.
        if (desdeOPedido.elapsed() < ScreenConsentView::kGuardaMs) {
            EXPECT_TRUE(dentroDaGuarda) << "a new subject holds the buttons";
        }
        EXPECT_EQ(v->tile()->symbol(), "display.2");
        EXPECT_EQ(v->titulo()->text(), "Tab A quer ser monitor deste computador");
        EXPECT_EQ(v->aparelho()->text(), "A");
        esperarGuarda(*v);
        QTest::mouseClick(v->permitir(), Qt::LeftButton);
        // The second click and the closedByUser() call after it must add no answer: the list
        // compared below holds exactly one entry, "A=allow".
        QTest::mouseClick(v->permitir(), Qt::LeftButton);
        EXPECT_FALSE(v->closedByUser());  // the window then closes: nothing more
        pumpEvents();
        EXPECT_EQ(c.respostas, std::vector<std::string>{"A=allow"});
        EXPECT_GE(c.dismissed, 1);
    }
    // Each entry is one way of leaving the window without allowing. Return belongs here too: it
    // declines even once the allow button is enabled, so a stray key press never admits a tablet.
    const std::function<void(ScreenConsentView&)> declines[] = {
        [](ScreenConsentView& v) { QTest::mouseClick(v.recusar(), Qt::LeftButton); },
        [](ScreenConsentView& v) { QTest::keyClick(&v, Qt::Key_Return); },
        [](ScreenConsentView& v) { QTest::keyClick(&v, Qt::Key_Escape); },
        [](ScreenConsentView& v) { v.closedByUser(); },
    };
    for (const auto& decline : declines) {
        ConsentRig c;
        c.pedir("A", ::quorveline::ScreenMode::mirror);
        auto v = c.view();
        EXPECT_EQ(v->tile()->symbol(), "rectangle.on.rectangle");
        // The guard is over before the decline is tried, so the result comes from the action
        // itself and not from buttons that are still held.
        esperarGuarda(*v);
        decline(*v);
        pumpEvents();
        EXPECT_EQ(c.respostas, std::vector<std::string>{"A=decline"});
    }
    {
        // The engine gives up: the window empties and closes, nothing more is sent.
        ConsentRig c;
        auto retirar = c.pedir("A", ::quorveline::ScreenMode::extend);
        auto v = c.view();
        // Withdrawing still runs the request's own callback, once, with a decline; that is why
        // respostas holds "A=decline" here and is not empty. No button is involved, so there is no
        // guard to wait for.
        retirar();
        pumpEvents();
        EXPECT_TRUE(v->mostrandoVazio());
        EXPECT_GE(c.dismissed, 1);
        EXPECT_EQ(c.respostas, std::vector<std::string>{"A=decline"});
    }
}

TEST(MonitorWindows, AClickOnAReplacedSubjectAdmitsNobody) {
    ConsentRig c;
    c.pedir("A", ::quorveline::ScreenMode::extend);
    auto v = c.view();
    esperarGuarda(*v);
    // The second request replaces the first on screen, declines A and starts a new guard. The
    // click and the Return that follow fall inside that guard, so B gets neither an allow nor a
    // decline, and the list holds only "A=decline". Once the guard has passed, the same click
    // gives "B=allow".
    c.pedir("B", ::quorveline::ScreenMode::extend);  // arrives under the user's cursor
    EXPECT_EQ(v->titulo()->text(), "Tab B quer ser monitor deste computador");
    QTest::mouseClick(v->permitir(), Qt::LeftButton);
    QTest::keyClick(v.get(), Qt::Key_Return);
    pumpEvents();
    EXPECT_EQ(c.respostas, std::vector<std::string>{"A=decline"});
    esperarGuarda(*v);
    QTest::mouseClick(v->permitir(), Qt::LeftButton);
    pumpEvents();
    EXPECT_EQ(c.respostas, (std::vector<std::string>{"A=decline", "B=allow"}));
}

TEST(MonitorWindows, OfferWindowEscapeClosingAndStatusRows) {
    MonitorRig rig;
    rig.podeNotificar = false;  // no server with buttons: the window shows the offer
    ScreenModel& m = rig.attached();
    rig.usb->emit(UsbLinkEvent::arrived({"S1", 1, 2, "Tab Um", 0}, true));
    rig.usb->emit(UsbLinkEvent::arrived({"S2", 1, 2, "Tab Dois", 0}, true));
    pumpEvents();
    // With two offers pending the window takes the latest arrival, S2, while S1 stays in the list.
    EXPECT_EQ(m.ofertaNaJanela(), "S2");
    int dismissed = 0;
    {
        ScreenOfferView v(m, [&] { ++dismissed; });
        v.show();
        pumpEvents();
        ASSERT_TRUE(v.cartao());
        EXPECT_EQ(v.cartao()->oferta().serial, "S2");
        EXPECT_EQ(v.cartao()->pergunta()->text(),
                  "Tab Dois ligado no cabo. Usar este tablet como monitor?");
    }
    EXPECT_EQ(m.ofertas().size(), 2u) << "closing the window answers nothing";
    {
        ScreenOfferView v(m, [&] { ++dismissed; });
        v.show();
        pumpEvents();
        // Escape removes only the offer on show, so the list goes from two entries to S1 alone.
        // The window does not move on to S1: it empties and asks to be closed. The count of 1 also
        // shows that destroying the first view above never called its dismiss callback.
        QTest::keyClick(&v, Qt::Key_Escape);
        pumpEvents();
        EXPECT_EQ(m.ofertas().size(), 1u);
        EXPECT_EQ(m.ofertas()[0].serial, "S1");
        EXPECT_TRUE(v.mostrandoVazio());
        EXPECT_EQ(dismissed, 1);
        EXPECT_EQ(rig.janelas.back(), "fechar screen-offer");
    }

    // Every reason in this list must lead to the same retry button and warning symbol, so a row
    // never leaves the user without a next step.
    for (auto reason :
         {UsbUnresponsiveReason::macAllowTimeout, UsbUnresponsiveReason::appTimeout,
          UsbUnresponsiveReason::noAccessorySupport, UsbUnresponsiveReason::pairingTimeout,
          UsbUnresponsiveReason::tooManyResets, UsbUnresponsiveReason::linkFailures}) {
        LinhaDoCabo l(m, "S9", EstadoDoCabo::naoRespondeu(reason));
        ASSERT_TRUE(l.botao());
        EXPECT_EQ(l.botao()->text(), "Tentar de novo");
        EXPECT_EQ(l.simbolo(), "exclamationmark.triangle");
    }
    int pareamentos = 0;
    m.setAbrirPareamento([&] { ++pareamentos; });
    // Status 1 is the one tablet status here whose row has a button. It runs the callback set with
    // setAbrirPareamento(), while statuses 2 and 3 and the trocando state below show the plain
    // cable symbol and no button.
    LinhaDoCabo naoPareado(m, "S9", EstadoDoCabo::statusDoTablet(1));
    ASSERT_TRUE(naoPareado.botao());
    EXPECT_EQ(naoPareado.botao()->text(), "Parear…");
    QTest::mouseClick(naoPareado.botao(), Qt::LeftButton);
    EXPECT_EQ(pareamentos, 1);
    for (auto estado : {EstadoDoCabo::statusDoTablet(2), EstadoDoCabo::statusDoTablet(3),
                        EstadoDoCabo::of(EstadoDoCabo::Kind::trocando)}) {
        LinhaDoCabo l(m, "S9", estado);
        EXPECT_EQ(l.botao(), nullptr);
        EXPECT_EQ(l.simbolo(), "cable.connector");
    }
    LinhaDoCabo falhou(m, "S9", EstadoDoCabo::naoRespondeu(UsbUnresponsiveReason::appTimeout));
    // One click does two things: it passes the row's serial to the link as "retry(S9)" and puts
    // the model's state for that cable back to trocando. at() throws for an absent serial, so the
    // last check also needs the click to have stored an entry for S9, which this test never
    // announces as arrived.
    QTest::mouseClick(falhou.botao(), Qt::LeftButton);
    EXPECT_EQ(rig.usb->calls.back(), "retry(S9)");
    EXPECT_EQ(m.cabo().at("S9"), EstadoDoCabo::of(EstadoDoCabo::Kind::trocando));
}

TEST(MonitorWindows, SetupClosesAfterTheGrantsOnlyWhenItOpenedIncomplete) {
    MonitorRig rig;
    // Set before the model is made, so the window opens with the first row missing. That gives
    // "circle" for it, a filled check for the second row, and a third row for the cable because
    // ehNotebook answers true. Only the missing row has a button.
    rig.verificador->gravacao = false;
    ScreenModel& m = rig.make([](ScreenModel::Partes& p) { p.ehNotebook = [] { return true; }; });
    int dismissed = 0;
    ScreenSetupView v(m, [&] { ++dismissed; });
    v.show();
    pumpEvents();
    EXPECT_TRUE(v.abriuIncompleta());
    EXPECT_EQ(v.pronto()->emphasis(), VelumbraButton::Emphasis::secondary);
    EXPECT_EQ(v.lista()->simbolos(),
              (std::vector<QString>{"circle", "checkmark.circle.fill", "cable.connector"}));
    EXPECT_EQ(v.lista()->botoes().size(), 1u);
    // Nothing is clicked here: the model has to notice the change by itself while waitUntil runs.
    // The dismissal comes later, after kFecharMs, so the count is still 0 right after the grant
    // and 1 once that time plus a 200 ms margin has passed.
    rig.verificador->gravacao = true;  // granted while the window is open
    ASSERT_TRUE(waitUntil([&] { return m.gravacaoConcedida(); }));
    EXPECT_EQ(v.pronto()->emphasis(), VelumbraButton::Emphasis::affirmative);
    EXPECT_EQ(dismissed, 0);
    QTest::qWait(ScreenSetupView::kFecharMs + 200);
    EXPECT_EQ(dismissed, 1);

    // Opened with nothing needed (touch off, only accessibility missing): stays.
    MonitorRig rig2;
    rig2.verificador->acessibilidade = false;
    ScreenModel& m2 =
        rig2.make([](ScreenModel::Partes& p) { p.ehNotebook = [] { return false; }; });
    // With touch off, the missing accessibility grant does not make the set-up incomplete. The
    // window therefore opens ready, and must stay open until the user presses Return.
    m2.setToqueLigado(false);
    int dismissed2 = 0;
    ScreenSetupView v2(m2, [&] { ++dismissed2; });
    v2.show();
    pumpEvents();
    EXPECT_FALSE(v2.abriuIncompleta());
    EXPECT_EQ(v2.pronto()->emphasis(), VelumbraButton::Emphasis::affirmative);
    EXPECT_EQ(v2.lista()->botoes().size(), 1u) << "accessibility still offers its button";
    EXPECT_EQ(v2.lista()->simbolos().size(), 2u) << "a desktop has no cable step";
    QTest::qWait(1200);
    EXPECT_EQ(dismissed2, 0);
    QTest::keyClick(&v2, Qt::Key_Return);
    EXPECT_EQ(dismissed2, 1);

    ListaDaPreparacao compacta(m2, true, true);
    EXPECT_EQ(compacta.passos().size(), 2u);
    EXPECT_TRUE(compacta.passos()[0].notas.empty());
}

// Nothing on an X11 desktop grants the display's needs once, asks again or wants a
// relaunch: the set-up window and the settings card claim none of that, each row
// names what it really checks, and the row's button re-reads the server at once.
TEST(MonitorWindows, SetupTextsTellWhatEachRowChecksHere) {
    MonitorRig rig;
    rig.verificador->gravacao = false;
    rig.verificador->acessibilidade = false;
    ScreenModel& m = rig.make([](ScreenModel::Partes& p) { p.ehNotebook = [] { return true; }; });
    ScreenSetupView v(m, [] {});
    v.show();
    pumpEvents();

    // Gathers every label and button text in the window, plus the steps as the model words them,
    // so one search covers them all. The comparison ignores case and matches fragments: any new
    // sentence containing "permitir", for instance, fails the test.
    QStringList mostrados;
    for (const QLabel* label : v.findChildren<QLabel*>())
        mostrados << label->text();
    for (const QAbstractButton* button : v.findChildren<QAbstractButton*>())
        mostrados << button->text();
    for (const PassoDePermissao& p : m.passosDePermissao(true))
        mostrados << QString::fromStdString(p.titulo) << QString::fromStdString(p.explicacao);
    const QString todos = mostrados.join(QLatin1Char('\n'));
    for (const char* alegacao :
         {"reabrir", "perguntar de novo", "pode perguntar", "Uma vez por mês", "uma vez só",
          "Permitir", "Abrir Ajustes", "macOS", "Gravação de Tela", "Acessibilidade", "Concedida"})
        EXPECT_FALSE(todos.contains(QString::fromUtf8(alegacao), Qt::CaseInsensitive))
            << alegacao << " in:\n"
            << todos.toStdString();

    const auto passos = v.lista()->passos();
    ASSERT_EQ(passos.size(), 3u);
    // Each missing extension is named on its row.
    EXPECT_TRUE(todos.contains(QStringLiteral("O servidor X não oferece a extensão MIT-SHM.")));
    EXPECT_TRUE(todos.contains(QStringLiteral("O servidor X não oferece a extensão XTEST.")));
    const std::pair<std::size_t, const char*> confere[] = {
        {0, "MIT-SHM"}, {1, "XTEST"}, {2, "70-quorveline-usb.rules"}};
    // The name may stand in a row's explanation or in its notes, so both are joined before the
    // search. The size assertion above keeps indexes 0 to 2 valid.
    for (const auto& [i, nome] : confere) {
        QString linha = passos[i].explicacao;
        for (const QString& nota : passos[i].notas)
            linha += QLatin1Char(' ') + nota;
        EXPECT_TRUE(linha.contains(QLatin1String(nome))) << nome << ": " << linha.toStdString();
    }

    ASSERT_EQ(v.lista()->botoes().size(), 2u);
    EXPECT_EQ(v.lista()->botoes().front()->text(), QStringLiteral("Conferir de novo"));
    rig.verificador->gravacao = true;
    // The model keeps its last reading, so changing the double alone alters nothing. No events are
    // pumped between this check and the click, so the new value has to come from the click.
    EXPECT_FALSE(m.gravacaoConcedida());
    QTest::mouseClick(v.lista()->botoes().front(), Qt::LeftButton);
    EXPECT_TRUE(m.gravacaoConcedida()) << "the click itself re-reads the X server";
}

// One picture of each window on the test's own X server, taken the way a user
// would see it (ImageMagick from the root window), for a developer to look at.
TEST(MonitorWindows, ScreenshotsOnTheXServer) {
    if (qEnvironmentVariableIsEmpty("DISPLAY") ||
        QStandardPaths::findExecutable("import").isEmpty())
        GTEST_SKIP() << "needs an X display and ImageMagick's import";
    const QString pasta = QDir::temp().filePath(QStringLiteral("quorveline-monitor-screenshots"));
    QDir().mkpath(pasta);
    // The capture crops the root window, so the widget must be uncovered and painted first: hence
    // the raise and the 400 ms wait. A frame of 300 by 200 at (40, 40) gives the crop
    // "300x200+40+40". Hiding the window afterwards keeps it out of the next picture.
    auto fotografar = [&](QWidget& janela, const QString& nome) {
        janela.move(40, 40);
        janela.show();
        janela.raise();
        QTest::qWait(400);
        const QRect area = janela.frameGeometry();
        const QString arquivo = pasta + "/" + nome + ".png";
        QProcess import;
        import.start(QStringLiteral("import"), {"-window", "root", "-crop",
                                                QStringLiteral("%1x%2+%3+%4")
                                                    .arg(area.width())
                                                    .arg(area.height())
                                                    .arg(area.x())
                                                    .arg(area.y()),
                                                arquivo});
        ASSERT_TRUE(import.waitForFinished(15000));
        EXPECT_EQ(import.exitCode(), 0) << import.readAllStandardError().toStdString();
        std::cout << "screenshot: " << arquivo.toStdString() << std::endl;
        janela.hide();
    };

    ConsentRig c;
    c.pedir("R3CT-40XY", ::quorveline::ScreenMode::extend);
    auto consent = c.view();
    // Waits so that the picture shows the buttons enabled.
    esperarGuarda(*consent);
    fotografar(*consent, QStringLiteral("screen-consent"));

    MonitorRig rig;
    rig.podeNotificar = false;
    rig.verificador->acessibilidade = false;
    ScreenModel& m = rig.make([](ScreenModel::Partes& p) { p.ehNotebook = [] { return true; }; });
    // The model must be attached before the arrival is emitted, or no offer would exist for the
    // window and for the card further down.
    m.attach(rig.host, rig.usb, nullptr);
    rig.usb->emit(UsbLinkEvent::arrived({"S1", 1, 2, "Galaxy Tab S9 Ultra", 0}, true));
    pumpEvents();
    ScreenOfferView offer(m, [] {});
    fotografar(offer, QStringLiteral("screen-offer"));

    ScreenSetupView setup(m, [] {});
    fotografar(setup, QStringLiteral("screen-setup"));

    // The menu's cable section draws the same card and rows.
    QWidget secao;
    velumbraWindow(secao);
    // 340 less 17 on each side leaves 306 pixels.
    secao.setFixedWidth(340 - 2 * 17);
    auto* coluna = new QVBoxLayout(&secao);
    // front() needs a pending offer. S1 still is one, since its window above was only hidden, not
    // answered. The layout hands the card and rows to secao, which deletes them before the model
    // they refer to goes away.
    coluna->addWidget(new CartaoDeOferta(m, m.ofertas().front()));
    coluna->addWidget(
        new LinhaDoCabo(m, "A7", EstadoDoCabo::naoRespondeu(UsbUnresponsiveReason::appTimeout)));
    coluna->addWidget(new LinhaDoCabo(m, "B2", EstadoDoCabo::statusDoTablet(1)));
    coluna->addWidget(new LinhaDoCabo(m, "C3", EstadoDoCabo::statusDoTablet(3)));
    fotografar(secao, QStringLiteral("menu-cable-section"));
}

}  // namespace
}  // namespace quorveline::app
