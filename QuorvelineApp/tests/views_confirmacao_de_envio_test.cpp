// The send prompt: Cancelar holds the focus, Escape and Return send nothing, a
// click on Enviar sends once.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTest>

#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/views/confirmacao_de_envio.h"
#include "fakes/fake_services.h"

namespace quorveline::app {
namespace {

// Opens the send prompt twice and counts how often its callback runs: the first prompt is answered
// from the keyboard and closed with Escape, the second by a mouse click on Enviar. The prompt is
// looked up afresh by its title among the visible top-level windows, so a null result doubles as
// proof that it has closed. Both halves share one counter, so the first must leave it at 0 for the
// final 1 to mean a single send.
QDialog* prompt() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* d = qobject_cast<QDialog*>(w);
            d && d->isVisible() && d->windowTitle() == ConfirmacaoDeEnvio::kTitulo)
            return d;
    return nullptr;
}

VelumbraButton* button(QDialog* dialog, const QString& title) {
    for (auto* b : dialog->findChildren<VelumbraButton*>())
        if (b->text() == title)
            return b;
    return nullptr;
}

TEST(ConfirmacaoDeEnvioTest, OnlyAClickOnEnviarSends) {
    int sent = 0;
    ConfirmacaoDeEnvio::perguntar({"Enviar 2 arquivos pelo Quorveline?", {"/a", "/b"}},
                                  [&] { ++sent; });
    QDialog* dialog = prompt();
    ASSERT_TRUE(dialog);
    // focusWidget() can be null until a child takes the focus, and the key clicks below need it as
    // their target.
    ASSERT_TRUE(testing::waitUntil([&] { return dialog->focusWidget(); }));
    EXPECT_EQ(dialog->focusWidget(), button(dialog, "Cancelar"));
    QTest::keyClick(dialog->focusWidget(), Qt::Key_Return);
    QTest::keyClick(dialog->focusWidget(), Qt::Key_Space);
    EXPECT_EQ(sent, 0);
    ASSERT_TRUE(prompt());
    QTest::keyClick(dialog, Qt::Key_Escape);
    testing::pumpEvents();
    EXPECT_FALSE(prompt());
    EXPECT_EQ(sent, 0);

    ConfirmacaoDeEnvio::perguntar({"Enviar a área de transferência?", {"conteúdo oculto"}},
                                  [&] { ++sent; });
    ASSERT_TRUE(prompt());
    QTest::mouseClick(button(prompt(), "Enviar"), Qt::LeftButton);
    testing::pumpEvents();
    EXPECT_EQ(sent, 1);
    EXPECT_FALSE(prompt());
}

}  // namespace
}  // namespace quorveline::app
