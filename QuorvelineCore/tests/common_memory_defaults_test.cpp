/*
 * Checks that an in-memory settings store keeps the kind of each value next to it: a key set as
 * one kind reads as absent through the getter of another, and setting it again replaces value and
 * kind together.
 */
#include <gtest/gtest.h>

#include "QuorvelineCore/common/memory_defaults.h"

namespace quorveline {
namespace {

TEST(MemoryDefaults, AValueAnswersOnlyForItsOwnKind) {
    MemoryDefaults defaults;
    defaults.setBool("clipboard.automatico", false);
    // Zero here and false above are stored values, so reading them must give 0 and false, not
    // std::nullopt, which stands for a missing key or another kind.
    defaults.setInt("quorveline.lastPort", 0);
    defaults.setString("clipboard.ultimoDestino", "all");
    defaults.setData("dados", {1, 2});
    defaults.setStringList("clipboard.desligado", {"x"});

    EXPECT_EQ(defaults.boolValue("clipboard.automatico"), false);
    EXPECT_EQ(defaults.intValue("clipboard.automatico"), std::nullopt);
    EXPECT_EQ(defaults.intValue("quorveline.lastPort"), 0);
    EXPECT_EQ(defaults.boolValue("quorveline.lastPort"), std::nullopt);
    EXPECT_EQ(defaults.stringValue("clipboard.ultimoDestino"), "all");
    EXPECT_EQ(defaults.stringListValue("clipboard.ultimoDestino"), std::nullopt);
    EXPECT_EQ(defaults.dataValue("dados"), (Defaults::Bytes{1, 2}));
    EXPECT_EQ(defaults.stringListValue("clipboard.desligado"), Defaults::StringList{"x"});

    defaults.setString("clipboard.automatico", "true");  // a new kind replaces the old
    EXPECT_EQ(defaults.boolValue("clipboard.automatico"), std::nullopt);
    defaults.remove("clipboard.automatico");
    EXPECT_FALSE(defaults.contains("clipboard.automatico"));
    EXPECT_TRUE(defaults.contains("dados"));
}

}  // namespace
}  // namespace quorveline
