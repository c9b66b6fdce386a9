// The clipboard hot key on the private X server: real key presses through the X
// test extension (xdotool), Num Lock on and off, and a combination that another
// client holds first.
#include <gtest/gtest.h>

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <QGuiApplication>
#include <QProcess>

#include "QuorvelineApp/hotkey/atalho_x11.h"
#include "fakes/fake_services.h"

namespace quorveline::app {
namespace {

using testing::pumpEvents;
using testing::waitUntil;

void xdotool(const QStringList& args) {
    QProcess::execute(QStringLiteral("xdotool"), args);
}

class AtalhoX11Test : public ::testing::Test {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs the xcb platform";
    }
};

TEST_F(AtalhoX11Test, FiresOncePerPressWithAndWithoutNumLock) {
    auto atalho = AtalhoX11::criar();
    int presses = 0;
    atalho->aoDisparar = [&] { ++presses; };
    ASSERT_EQ(atalho->ligar(), std::nullopt);
    EXPECT_EQ(atalho->ligar(), std::nullopt) << "a second call is fine";
    EXPECT_TRUE(atalho->registrado());

    xdotool({"key", "ctrl+alt+super+c"});
    ASSERT_TRUE(waitUntil([&] { return presses == 1; }));
    xdotool({"key", "Num_Lock"});
    xdotool({"key", "ctrl+alt+super+c"});
    ASSERT_TRUE(waitUntil([&] { return presses == 2; }));
    xdotool({"key", "Num_Lock"});
    // Other combinations are not ours.
    xdotool({"key", "ctrl+alt+c"});
    pumpEvents();
    EXPECT_EQ(presses, 2);

    atalho->desligar();
    EXPECT_FALSE(atalho->registrado());
    xdotool({"key", "ctrl+alt+super+c"});
    pumpEvents();
    EXPECT_EQ(presses, 2);
    // On again, without a second filter: still one call per press.
    ASSERT_EQ(atalho->ligar(), std::nullopt);
    xdotool({"key", "ctrl+alt+super+c"});
    ASSERT_TRUE(waitUntil([&] { return presses == 3; }));
    pumpEvents();
    EXPECT_EQ(presses, 3);
}

TEST_F(AtalhoX11Test, AnotherClientsGrabGivesBadAccess) {
    // Another X client takes the combination first, with every lock variant.
    xcb_connection_t* other = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(other));
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(other);
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, 0x0063);
    ASSERT_TRUE(codes && codes[0]);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
    xcb_grab_key(other, 1, root, XCB_MOD_MASK_ANY, codes[0], XCB_GRAB_MODE_ASYNC,
                 XCB_GRAB_MODE_ASYNC);
    // A round trip: the grab is in place before ours is tried.
    free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));
    free(codes);
    xcb_key_symbols_free(symbols);

    auto atalho = AtalhoX11::criar();
    EXPECT_EQ(atalho->ligar(), 10);
    EXPECT_FALSE(atalho->registrado());

    // The model words it for the settings window.
    testing::ModelRig rig;
    auto parts = rig.parts();
    parts.atalho = AtalhoX11::criar();
    AppModel model(std::move(parts));
    model.setAtalhoDoClipboard(true);
    ASSERT_TRUE(model.erroDoAtalho());
    EXPECT_NE(model.erroDoAtalho()->find("(código 10)"), std::string::npos);

    xcb_disconnect(other);
    EXPECT_EQ(atalho->ligar(), std::nullopt) << "free again once the other client left";
    atalho->desligar();
}

}  // namespace
}  // namespace quorveline::app
