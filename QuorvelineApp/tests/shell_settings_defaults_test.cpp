/*
 * Checks that settings stored in an INI file keep their values and kinds when another
 * SettingsDefaults reads them. In the tests that write through the class, the writer lives in an
 * inner scope and is destroyed before the reader opens the same path. The last test writes the
 * file by hand, which fixes the exact text each getter has to interpret. A value that is absent or
 * does not fit comes back as nullopt, distinct from false or an empty list.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "QuorvelineApp/shell/settings_defaults.h"

namespace quorveline::app {
namespace {

TEST(SettingsDefaults, ValuesComeBackThroughANewReader) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("Quorveline.ini");
    {
        SettingsDefaults writer(file);
        writer.setBool("clipboard.atalho", true);
        writer.setInt("quorveline.lastPort", 52'341);
        writer.setString("quorveline.displayName", "Mesa da Ana, sala 2");
        // A zero byte, a slash, a byte that is not valid UTF-8 and a newline: data handled as
        // plain text would be cut short or altered.
        writer.setData("quorveline.downloadsBookmark", {0x00, 0x2f, 0xff, 0x0a});
        // A comma also separates list items in the file, so "a,b" must come back as one item and
        // the list as two, not three.
        writer.setStringList("clipboard.desligado", {"a,b", "c"});
        // An empty list must stay a stored value: the reader expects a list without items, not
        // nullopt.
        writer.setStringList("arrasto.desligado", {});
        // Stored before it is removed, so a removal that did not reach the file would read as
        // false instead of nullopt.
        writer.setBool("apagar", false);
        writer.remove("apagar");
    }
    SettingsDefaults reader(file);
    EXPECT_EQ(reader.boolValue("clipboard.atalho"), true);
    EXPECT_EQ(reader.intValue("quorveline.lastPort"), 52'341);
    EXPECT_EQ(reader.stringValue("quorveline.displayName"), "Mesa da Ana, sala 2");
    EXPECT_EQ(reader.dataValue("quorveline.downloadsBookmark"),
              (Defaults::Bytes{0x00, 0x2f, 0xff, 0x0a}));
    EXPECT_EQ(reader.stringListValue("clipboard.desligado"), (Defaults::StringList{"a,b", "c"}));
    EXPECT_EQ(reader.stringListValue("arrasto.desligado"), Defaults::StringList{});
    EXPECT_FALSE(reader.contains("apagar"));
    EXPECT_EQ(reader.boolValue("apagar"), std::nullopt);
}

TEST(SettingsDefaults, KeysAndNumberMapsSurviveTheFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString file = dir.filePath("Quorveline.ini");
    // Compared exactly after the round trip, so the file needs all 16 significant digits; six
    // would leave 1.765e+09.
    const double expiry = 1'765'000'000.123456;
    {
        SettingsDefaults writer(file);
        // B is written before A, while keys() is expected to list them in sorted order.
        writer.setString("screen.mode.B", "mirror");
        writer.setString("screen.mode.A", "extend");
        // QSettings separates groups with a slash, so a slash in a map's name must not split the
        // entry. The whole map counts as one key in keys().
        writer.setDoubleMap("screen.retomadas", {{"A", expiry}, {"dev/com barra", 2.5}});
    }
    SettingsDefaults reader(file);
    EXPECT_EQ(reader.keys(),
              (Defaults::StringList{"screen.mode.A", "screen.mode.B", "screen.retomadas"}));
    const auto map = reader.doubleMapValue("screen.retomadas");
    ASSERT_TRUE(map);
    EXPECT_EQ(map->at("A"), expiry);
    EXPECT_EQ(map->at("dev/com barra"), 2.5);
    EXPECT_EQ(reader.doubleMapValue("screen.mode.A"), std::nullopt);
}

// The file as Qt writes it, read by a process that did not write it: INI has no
// kinds, so each getter reads the text that fits it and refuses the rest.
TEST(SettingsDefaults, ReadsKindsBackFromTheTextOfTheFile) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("escrito.ini");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // QSettings keeps keys without a group under [General], so they are read by their bare names.
    // In the last value the hex escape stops at z, which is no hex digit, giving the bytes 0, 1
    // and 'z'.
    file.write(
        "[General]\n"
        "ligado=true\n"
        "desligado=false\n"
        "porta=8443\n"
        "nome=Mac\n"
        "um=abc\n"
        "vazia=@Invalid()\n"
        "bytes=@ByteArray(\\0\\x1z)\n");
    file.close();

    SettingsDefaults reader(path);
    EXPECT_EQ(reader.boolValue("ligado"), true);
    EXPECT_EQ(reader.boolValue("desligado"), false);
    EXPECT_EQ(reader.boolValue("nome"), std::nullopt);
    EXPECT_EQ(reader.intValue("porta"), 8443);
    EXPECT_EQ(reader.intValue("nome"), std::nullopt);
    // The file does not mark numbers, so a port also reads as a string; byte arrays carry a mark
    // and are refused as strings below.
    EXPECT_EQ(reader.stringValue("porta"), "8443");
    EXPECT_EQ(reader.stringListValue("um"), Defaults::StringList{"abc"});
    EXPECT_EQ(reader.stringListValue("vazia"), Defaults::StringList{});
    EXPECT_EQ(reader.dataValue("bytes"), (Defaults::Bytes{0x00, 0x01, 'z'}));
    EXPECT_EQ(reader.dataValue("nome"), std::nullopt);
    EXPECT_EQ(reader.stringValue("bytes"), std::nullopt);
    EXPECT_EQ(reader.stringValue("ausente"), std::nullopt);
}

}  // namespace
}  // namespace quorveline::app
