/*
 * Holds one key combination on the X root window and calls aoDisparar when it is pressed. ligar()
 * turns keysyms into this keyboard's key codes and modifier bits, stores them in the object, and
 * grabs the combination once for each lock state. The native event filter then hands X events to
 * tratar(), which compares them with the stored values. desligar() builds its ungrabs from the
 * same values, so they must not change while registrado_ is true.
 */
#include "QuorvelineApp/hotkey/atalho_x11.h"

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <array>
#include <vector>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>

namespace quorveline::app {

namespace {

constexpr xcb_keysym_t kC = 0x0063;        // XK_c
constexpr xcb_keysym_t kSuperL = 0xffeb;   // XK_Super_L
constexpr xcb_keysym_t kNumLock = 0xff7f;  // XK_Num_Lock

// The port criar() returns when there is no X connection: ligar() reports failure every time and
// nothing is ever held, so desligar() has nothing to undo.
class AtalhoAusenteX11 final : public AtalhoPort {
  public:
    std::optional<int> ligar() override { return AtalhoX11::kSemX11; }
    void desligar() override {}
    bool registrado() const override { return false; }
};

// Qt owns this connection, so it must not be closed here. The result is null before a
// QGuiApplication exists and on platforms other than xcb.
xcb_connection_t* conexao() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// Takes the root of the first screen in the setup data, or XCB_NONE when the server lists no
// screen.
xcb_window_t raiz(xcb_connection_t* c) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    const xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
    return it.rem ? it.data->root : XCB_NONE;
}

// The modifier bit (Mod1..Mod5 or another) that holds a key with this keysym.
std::uint16_t bitDe(xcb_connection_t* c, xcb_key_symbols_t* symbols, xcb_keysym_t keysym) {
    // The list is allocated for the caller and ends with a zero code, which is what stops the
    // inner loop below. It also means that empty, zero-filled slots of the modifier map never
    // match.
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, keysym);
    if (!codes)
        return 0;
    std::uint16_t bit = 0;
    auto* reply = xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    if (reply) {
        // The map lies inside the reply, so it is valid only until the free below. It has eight
        // rows of `per` codes, in the order Shift, Lock, Control, Mod1 to Mod5. With per = 4, a
        // match at index 25 is mod 6, k 1, and gives 1 << 6 = 0x40, which is Mod4.
        const xcb_keycode_t* map = xcb_get_modifier_mapping_keycodes(reply);
        const int per = reply->keycodes_per_modifier;
        for (int mod = 0; mod < 8 && !bit; ++mod)
            for (int k = 0; k < per && !bit; ++k)
                for (xcb_keycode_t* code = codes; *code && !bit; ++code)
                    if (map[mod * per + k] == *code)
                        bit = static_cast<std::uint16_t>(1u << mod);
        free(reply);
    }
    free(codes);
    return bit;
}

}  // namespace

// One keyboard's answer to the combination: numLock is 0 when no modifier carries that key, and
// then no Num Lock variants are grabbed.
struct AtalhoX11::Combinacao {
    xcb_keycode_t tecla;
    std::uint16_t modificadores;
    std::uint16_t numLock;
};

class AtalhoX11::Filtro final : public QAbstractNativeEventFilter {
  public:
    explicit Filtro(AtalhoX11& dono) : dono_(dono) {}
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        // The type is compared first because `message` points to an xcb event only for that type.
        // Returning true stops Qt from handling the event further.
        return type == "xcb_generic_event_t" && dono_.tratar(message);
    }

  private:
    AtalhoX11& dono_;
};

std::shared_ptr<AtalhoPort> AtalhoX11::criar() {
    if (QGuiApplication::platformName() == QLatin1String("xcb") && conexao())
        return std::make_shared<AtalhoX11>();
    return std::make_shared<AtalhoAusenteX11>();
}

AtalhoX11::AtalhoX11() = default;

// The grabs go first, while the stored key and modifiers are still there. The application may
// already be gone at this point, hence the check before the filter is removed.
AtalhoX11::~AtalhoX11() {
    desligar();
    if (filtro_ && QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(filtro_.get());
}

std::optional<AtalhoX11::Combinacao> AtalhoX11::combinacao() const {
    xcb_connection_t* c = conexao();
    if (!c)
        return std::nullopt;
    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
    if (!symbols)
        return std::nullopt;
    std::optional<Combinacao> out;
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, kC);
    const std::uint16_t super = bitDe(c, symbols, kSuperL);
    // Without a Super bit the mask would shrink to Ctrl+Alt and grab a different shortcut, so that
    // counts as no combination. Only the first key code that gives C is used.
    if (codes && codes[0] && super) {
        // Alt is taken to be Mod1. With Super on Mod4 the mask is 0x04 | 0x08 | 0x40 = 0x4C.
        out = Combinacao{codes[0],
                         static_cast<std::uint16_t>(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | super),
                         bitDe(c, symbols, kNumLock)};
    }
    free(codes);
    xcb_key_symbols_free(symbols);
    return out;
}

std::optional<int> AtalhoX11::ligar() {
    // Already being registered counts as success; grabbing again could overwrite the values
    // desligar() needs.
    if (registrado_)
        return std::nullopt;
    xcb_connection_t* c = conexao();
    const auto combo = combinacao();
    if (!c || !combo)
        return kSemX11;
    // The filter is installed once and stays through later desligar() and ligar() calls; tratar()
    // ignores events while nothing is registered.
    if (!filtro_) {
        filtro_ = std::make_unique<Filtro>(*this);
        QCoreApplication::instance()->installNativeEventFilter(filtro_.get());
    }
    tecla_ = combo->tecla;
    modificadores_ = combo->modificadores;
    travas_ = combo->numLock;
    const xcb_window_t root = raiz(c);
    // A grab matches the exact modifier state, so each mix of locks needs its own. With 0x4C and
    // Num Lock on 0x10 the four masks are 0x4C, 0x4E, 0x5C and 0x5E.
    std::vector<std::uint16_t> variantes{0, XCB_MOD_MASK_LOCK};
    if (travas_) {
        variantes.push_back(travas_);
        variantes.push_back(static_cast<std::uint16_t>(travas_ | XCB_MOD_MASK_LOCK));
    }
    std::vector<xcb_void_cookie_t> cookies;
    for (const std::uint16_t extra : variantes)
        cookies.push_back(xcb_grab_key_checked(c, 1, root,
                                               static_cast<std::uint16_t>(modificadores_ | extra),
                                               tecla_, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    std::optional<int> falha;
    // All grabs are sent before the first answer is awaited. Every cookie is checked even after a
    // failure, and the first error code is the one returned.
    for (const auto& cookie : cookies) {
        if (xcb_generic_error_t* error = xcb_request_check(c, cookie)) {
            if (!falha)
                falha = error->error_code;
            free(error);
        }
    }
    if (falha) {
        // All or nothing: a half-grabbed combination would fire only sometimes.
        for (const std::uint16_t extra : variantes)
            xcb_ungrab_key(c, tecla_, root, static_cast<std::uint16_t>(modificadores_ | extra));
        xcb_flush(c);
        return falha;
    }
    registrado_ = true;
    return std::nullopt;
}

void AtalhoX11::desligar() {
    if (!registrado_)
        return;
    // Cleared before the connection is looked up, so the object counts as off even when there is
    // no connection left to ungrab on.
    registrado_ = false;
    xcb_connection_t* c = conexao();
    if (!c)
        return;
    const xcb_window_t root = raiz(c);
    // When travas_ is 0 the last two entries repeat the first two; ungrabbing a combination that
    // is no longer held has no effect.
    for (const std::uint16_t extra :
         std::array<std::uint16_t, 4>{0, XCB_MOD_MASK_LOCK, travas_,
                                      static_cast<std::uint16_t>(travas_ | XCB_MOD_MASK_LOCK)})
        xcb_ungrab_key(c, tecla_, root, static_cast<std::uint16_t>(modificadores_ | extra));
    xcb_flush(c);
}

bool AtalhoX11::tratar(void* message) {
    if (!registrado_)
        return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client, so it is masked off before the type is
    // compared.
    const std::uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
        return false;
    auto* key = reinterpret_cast<xcb_key_press_event_t*>(event);
    if (key->detail != tecla_)
        return false;
    if (type == XCB_KEY_RELEASE) {
        // The modifiers may already be up when C comes up.
        if (!pressionado_)
            return false;
        pressionado_ = false;
        ultimaSoltura_ = key->time;
        return true;
    }
    const std::uint16_t ignorados = static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | travas_);
    // Bits above the low eight are pointer buttons and do not count. A state of 0x5E without the
    // locks 0x12 is 0x4C and matches; with Shift also down it is 0x4D and does not.
    if ((key->state & ~ignorados & 0xff) != (modificadores_ & 0xff))
        return false;
    // A held key repeats as release/press pairs sharing one time stamp: one
    // press fires once.
    if (pressionado_ || (ultimaSoltura_ != 0 && key->time == ultimaSoltura_))
        return true;
    pressionado_ = true;
    if (aoDisparar)
        aoDisparar();
    return true;
}

}  // namespace quorveline::app
