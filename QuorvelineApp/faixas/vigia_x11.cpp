/*
 * Feeds the drag watcher from the X server over a connection of its own. XInput 2 raw events on
 * the root window give the left button and the moves of all applications, and XFixes tells when
 * the drag selection changes owner. A socket notifier wakes `ler`, which empties the event queue,
 * and `tratar` turns each event into a higher count or a call to the watcher. The watcher in turn
 * calls back for the offered types and the pointer, each a blocking round trip on the same
 * connection.
 */
#include "QuorvelineApp/faixas/vigia_x11.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <cstdlib>
#include <string>

#include <QSocketNotifier>

namespace quorveline::app {
namespace {

// Events from xcb are allocated with malloc and belong to the caller; this frees one at the end of
// its turn in the loop.
struct Evento {
    xcb_generic_event_t* e;
    ~Evento() { std::free(e); }
};

// Waits for the server's reply. The 0 asks for the atom to be created if it does not exist; a
// failed request gives XCB_ATOM_NONE.
xcb_atom_t atomo(xcb_connection_t* c, const char* nome) {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::string_view(nome).size()), nome),
        nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return a;
}

class FonteX11 final : public VigiaDoArrasto::Fonte {
  public:
    explicit FonteX11(const char* display) : display_(display ? display : "") {}
    ~FonteX11() override { desligar(); }

    bool ligar(VigiaDoArrasto& vigia) override {
        // Turning on twice starts over with a new connection; `contagem_` is kept and goes on
        // rising.
        desligar();
        // A null name makes xcb use DISPLAY. The result is never null, even on failure, so the
        // error is asked for separately and `desligar` must still release the connection.
        c_ = xcb_connect(display_.empty() ? nullptr : display_.c_str(), nullptr);
        if (xcb_connection_has_error(c_) || !prepararExtensoes()) {
            desligar();
            return false;
        }
        vigia_ = &vigia;
        // The root of the first screen in the server's list.
        raiz_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        dndSelection_ = atomo(c_, "XdndSelection");
        dndTypeList_ = atomo(c_, "XdndTypeList");
        uriList_ = atomo(c_, "text/uri-list");
        promessa_ = atomo(c_, "application/x-quorveline-promise");
        // Covers the loss of an owner too: the count also rises when its window is destroyed or
        // its client closes.
        xcb_xfixes_select_selection_input(
            c_, raiz_, dndSelection_,
            XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
        selecionar(false);
        // The selection requests have no reply to wait for and would otherwise stay in the output
        // buffer.
        xcb_flush(c_);
        notificador_ =
            std::make_unique<QSocketNotifier>(xcb_get_file_descriptor(c_), QSocketNotifier::Read);
        // The notifier is also the connection's context, so resetting it ends the calls to `ler`.
        QObject::connect(notificador_.get(), &QSocketNotifier::activated, notificador_.get(),
                         [this] { ler(); });
        return true;
    }

    void desligar() override {
        // The notifier must go first, since disconnecting closes the descriptor it watches.
        notificador_.reset();
        if (c_)
            xcb_disconnect(c_);
        c_ = nullptr;
        vigia_ = nullptr;
        botaoAbaixo_ = false;
    }

    std::uint64_t contagem() override { return contagem_; }

    bool temArquivo() override {
        if (!c_)
            return false;
        xcb_get_selection_owner_reply_t* dono =
            xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, dndSelection_), nullptr);
        const xcb_window_t janela = dono ? dono->owner : xcb_window_t{XCB_WINDOW_NONE};
        std::free(dono);
        // No owner means that nothing is being dragged through this selection.
        if (janela == XCB_WINDOW_NONE)
            return false;
        // The length is in units of 32 bits, so up to 4096 types are read.
        xcb_get_property_reply_t* lista = xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, janela, dndTypeList_, XCB_ATOM_ATOM, 0, 4096), nullptr);
        // No list: a source with at most three types (GTK sets none for one).
        bool arquivos = true;
        if (lista && lista->type == XCB_ATOM_ATOM && lista->format == 32) {
            arquivos = false;
            const auto* tipos = static_cast<const xcb_atom_t*>(xcb_get_property_value(lista));
            // The value's length is in bytes and an atom takes 4: 12 bytes are 3 types.
            const int n = xcb_get_property_value_length(lista) / 4;
            for (int i = 0; i < n; ++i)
                arquivos = arquivos || tipos[i] == uriList_ || tipos[i] == promessa_;
        }
        std::free(lista);
        return arquivos;
    }

    std::optional<std::pair<double, double>> ondeEsta() override {
        if (!c_)
            return std::nullopt;
        xcb_query_pointer_reply_t* r =
            xcb_query_pointer_reply(c_, xcb_query_pointer(c_, raiz_), nullptr);
        if (!r)
            return std::nullopt;
        const std::pair<double, double> onde{r->root_x, r->root_y};
        std::free(r);
        return onde;
    }

  private:
    bool prepararExtensoes() {
        // These replies are cached by the connection and must not be freed, unlike the version
        // replies below.
        const xcb_query_extension_reply_t* xi = xcb_get_extension_data(c_, &xcb_input_id);
        const xcb_query_extension_reply_t* xf = xcb_get_extension_data(c_, &xcb_xfixes_id);
        if (!xi || !xi->present || !xf || !xf->present)
            return false;
        // XInput 2 events share one generic type and are told apart by this opcode, while XFixes
        // events are numbered from its first event.
        xiOpcode_ = xi->major_opcode;
        xfixesEvento_ = xf->first_event;
        // The version must be negotiated before the extension's other requests. Version 2.2 is
        // asked for, but an answer of 2.1 is enough and 2.0 is refused.
        auto* vi =
            xcb_input_xi_query_version_reply(c_, xcb_input_xi_query_version(c_, 2, 2), nullptr);
        // Raw events reach the root whatever grabs the pointer from 2.1 on.
        const bool xiOk =
            vi && (vi->major_version > 2 || (vi->major_version == 2 && vi->minor_version >= 1));
        std::free(vi);
        auto* vf = xcb_xfixes_query_version_reply(c_, xcb_xfixes_query_version(c_, 5, 0), nullptr);
        const bool xfOk = vf && vf->major_version >= 1;
        std::free(vf);
        return xiOk && xfOk;
    }

    // Raw buttons always; raw moves only while the left button is down.
    void selecionar(bool movimento) {
        std::uint32_t mascara =
            XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE;
        if (movimento)
            mascara |= XCB_INPUT_XI_EVENT_MASK_RAW_MOTION;
        // The request expects the header directly followed by its mask words; the 1 in the header
        // says that one 32-bit word follows.
        struct {
            xcb_input_event_mask_t cabeca;
            std::uint32_t mascara;
        } pedido{{XCB_INPUT_DEVICE_ALL_MASTER, 1}, mascara};
        // Replaces the earlier selection for these devices, so sending the mask without motion
        // stops the moves.
        xcb_input_xi_select_events(c_, raiz_, 1, &pedido.cabeca);
    }

    void ler() {
        // The connection is tested again on each turn because handling an event may lead to
        // `desligar`. Emptying the whole queue matters: waiting for a reply can move events into
        // it, and the notifier, which watches the socket, would not announce those.
        while (c_) {
            xcb_generic_event_t* bruto = xcb_poll_for_event(c_);
            if (!bruto)
                break;
            const Evento e{bruto};
            tratar(e.e);
        }
        if (c_ && xcb_connection_has_error(c_)) {
            // The server went; the watcher stays on without a source.
            notificador_->setEnabled(false);
        }
    }

    void tratar(xcb_generic_event_t* e) {
        // The top bit only marks events sent by another client, so it is removed before comparing.
        const std::uint8_t tipo = e->response_type & 0x7f;
        if (tipo == xfixesEvento_ + XCB_XFIXES_SELECTION_NOTIFY) {
            ++contagem_;
            return;
        }
        if (tipo != XCB_GE_GENERIC)
            return;
        const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(e);
        if (ge->extension != xiOpcode_ || !vigia_)
            return;
        switch (ge->event_type) {
            case XCB_INPUT_RAW_BUTTON_PRESS:
                // The detail of a raw button event is the button number, and 1 is the left one.
                if (reinterpret_cast<const xcb_input_raw_button_press_event_t*>(e)->detail != 1)
                    return;
                botaoAbaixo_ = true;
                // Asked for and flushed before the watcher is told, so the moves start without
                // waiting for its work.
                selecionar(true);
                xcb_flush(c_);
                vigia_->tratar(VigiaDoArrasto::Evento::apertou);
                return;
            case XCB_INPUT_RAW_BUTTON_RELEASE:
                if (reinterpret_cast<const xcb_input_raw_button_release_event_t*>(e)->detail != 1)
                    return;
                botaoAbaixo_ = false;
                selecionar(false);
                xcb_flush(c_);
                vigia_->tratar(VigiaDoArrasto::Evento::soltou);
                return;
            case XCB_INPUT_RAW_MOTION:
                // Moves already on their way when the release turned them off can still arrive,
                // and are dropped here.
                if (botaoAbaixo_)
                    vigia_->tratar(VigiaDoArrasto::Evento::arrastou);
                return;
            default:
                return;
        }
    }

    std::string display_;
    xcb_connection_t* c_ = nullptr;
    VigiaDoArrasto* vigia_ = nullptr;
    std::unique_ptr<QSocketNotifier> notificador_;
    xcb_window_t raiz_ = XCB_WINDOW_NONE;
    xcb_atom_t dndSelection_ = XCB_ATOM_NONE;
    xcb_atom_t dndTypeList_ = XCB_ATOM_NONE;
    xcb_atom_t uriList_ = XCB_ATOM_NONE;
    xcb_atom_t promessa_ = XCB_ATOM_NONE;
    std::uint8_t xiOpcode_ = 0;
    std::uint8_t xfixesEvento_ = 0;
    // Owner changes and buttons come through the same queue in order, so the value at a press
    // covers the changes delivered before it.
    std::uint64_t contagem_ = 0;
    bool botaoAbaixo_ = false;
};

}  // namespace

std::unique_ptr<VigiaDoArrasto::Fonte> fonteDoX11(const char* display) {
    return std::make_unique<FonteX11>(display);
}

}  // namespace quorveline::app
