#include "QuorvelineApp/shell/frame_extents_x11.h"

#include <poll.h>
#include <xcb/xcb.h>
#include <QGuiApplication>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>
#include <vector>

// Last: its macros (Bool, None, Status) clash with Qt's headers.
#include <X11/Xlib.h>

namespace quorveline::app {
namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

xcb_atom_t atom(xcb_connection_t* c, std::string_view name) {
    const Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()),
            nullptr),
        &std::free);
    return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
}

// A property of 32-bit items; empty when it is not set.
std::vector<std::uint32_t> items(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name) {
    const Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr),
        &std::free);
    if (!r || r->format != 32)
        return {};
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
    return {data, data + xcb_get_property_value_length(r.get()) / 4};
}

// A window manager that follows the desktop conventions runs: the window it
// names as its check window names itself too (a name left behind by one that
// ended does not).
bool windowManagerRuns(xcb_connection_t* c, xcb_window_t root) {
    const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
    const std::vector<std::uint32_t> named = items(c, root, check);
    if (named.empty())
        return false;
    const std::vector<std::uint32_t> itself = items(c, named.front(), check);
    return !itself.empty() && itself.front() == named.front();
}

// _NET_FRAME_EXTENTS holds left, right, top, bottom.
std::optional<QMargins> extentsOf(xcb_connection_t* c, xcb_window_t window, xcb_atom_t extents) {
    const std::vector<std::uint32_t> v = items(c, window, extents);
    if (v.size() < 4)
        return std::nullopt;
    return QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
}

QNativeInterface::QX11Application* x11() {
    return qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
}

}  // namespace

std::optional<QMargins> frameExtentsPromised(bool resizable, std::chrono::milliseconds wait) {
    QNativeInterface::QX11Application* app = x11();
    if (!app || !app->display())
        return std::nullopt;
    // A connection of its own, so the window manager's answer can be waited for
    // here without taking events from Qt's.
    int screen = 0;
    const std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> c(
        xcb_connect(DisplayString(app->display()), &screen), &xcb_disconnect);
    if (xcb_connection_has_error(c.get()))
        return std::nullopt;
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c.get()));
    for (int i = 0; i < screen && it.rem > 0; ++i)
        xcb_screen_next(&it);
    const xcb_window_t root = it.data->root;
    if (!windowManagerRuns(c.get(), root))
        return QMargins();
    const xcb_atom_t request = atom(c.get(), "_NET_REQUEST_FRAME_EXTENTS");
    const xcb_atom_t extents = atom(c.get(), "_NET_FRAME_EXTENTS");
    const std::vector<std::uint32_t> supported =
        items(c.get(), root, atom(c.get(), "_NET_SUPPORTED"));
    if (std::ranges::find(supported, request) == supported.end())
        return std::nullopt;

    // A normal window like the application's, never mapped.
    const xcb_window_t probe = xcb_generate_id(c.get());
    const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c.get(), XCB_COPY_FROM_PARENT, probe, root, 0, 0, 200, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                      &events);
    const xcb_atom_t normal = atom(c.get(), "_NET_WM_WINDOW_TYPE_NORMAL");
    xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, probe, atom(c.get(), "_NET_WM_WINDOW_TYPE"),
                        XCB_ATOM_ATOM, 32, 1, &normal);
    if (!resizable) {
        // WM_NORMAL_HINTS with its least and largest sizes the same.
        std::uint32_t hints[18] = {};
        hints[0] = (1u << 4) | (1u << 5);
        hints[5] = hints[7] = 200;
        hints[6] = hints[8] = 200;
        xcb_change_property(c.get(), XCB_PROP_MODE_REPLACE, probe, XCB_ATOM_WM_NORMAL_HINTS,
                            XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
    }
    xcb_client_message_event_t ask{};
    ask.response_type = XCB_CLIENT_MESSAGE;
    ask.format = 32;
    ask.window = probe;
    ask.type = request;
    xcb_send_event(c.get(), 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                   reinterpret_cast<const char*>(&ask));
    xcb_flush(c.get());

    std::optional<QMargins> answer;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (!answer && !xcb_connection_has_error(c.get())) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c.get())) {
            const Reply<xcb_generic_event_t> held(event, &std::free);
            if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
                continue;
            const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
            if (change->window == probe && change->atom == extents)
                answer = extentsOf(c.get(), probe, extents);
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (answer || left.count() <= 0)
            break;
        pollfd readable{xcb_get_file_descriptor(c.get()), POLLIN, 0};
        ::poll(&readable, 1, int(left.count()));
    }
    xcb_destroy_window(c.get(), probe);
    xcb_flush(c.get());
    return answer;
}

std::optional<FrameOnX> frameOnX(const QWindow& window) {
    QNativeInterface::QX11Application* app = x11();
    xcb_connection_t* c = app ? app->connection() : nullptr;
    if (!c)
        return std::nullopt;
    const auto id = xcb_window_t(window.winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    const Reply<xcb_translate_coordinates_reply_t> at(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, root, 0, 0), nullptr),
        &std::free);
    const Reply<xcb_get_geometry_reply_t> size(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr), &std::free);
    if (!at || !size)
        return std::nullopt;
    const QRect client(at->dst_x, at->dst_y, size->width, size->height);
    if (!windowManagerRuns(c, root))
        return FrameOnX{client, QMargins()};
    const std::optional<QMargins> extents = extentsOf(c, id, atom(c, "_NET_FRAME_EXTENTS"));
    if (!extents)
        return std::nullopt;
    return FrameOnX{client.marginsAdded(*extents), *extents};
}

}  // namespace quorveline::app
