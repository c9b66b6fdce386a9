// Qt's own messages go through the application's log and its budget: a
// warning Qt repeats for every bad image a phone sends cannot flood it.
#include <gtest/gtest.h>

#include <QLoggingCategory>

#include "QuorvelineApp/shell/mensagens_do_qt.h"
#include "QuorvelineCore/common/log_budget.h"
#include "support/log_capture.h"

namespace quorveline::app {
namespace {

Q_LOGGING_CATEGORY(lcTeste, "qt.teste.imagem")

TEST(MensagensDoQt, GoThroughTheLogAndItsBudget) {
    quorveline::testing::LogCapture log;
    const QtMessageHandler anterior = encaminharMensagensDoQt();
    for (int i = 0; i < 5000; ++i)
        qCWarning(lcTeste, "libpng warning: iCCP: known incorrect sRGB profile");
    qInstallMessageHandler(anterior);

    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front().category, "qt");
    EXPECT_EQ(lines.front().message,
              "qt.teste.imagem: libpng warning: iCCP: known incorrect sRGB profile");
    std::size_t bytes = 0;
    for (const auto& line : lines)
        bytes += line.message.size();
    EXPECT_LE(bytes, LogBudget::bytesPerMinuteCeiling({}));
}

}  // namespace
}  // namespace quorveline::app
