/*
 * Answers questions about window frames and the desktop with requests on the X connection Qt
 * itself uses. One DesktopOnX, made on first use, holds the atoms and caches the window manager,
 * its supported list and the work area; its native event filter drops a cached value when the
 * server reports a change, and the next question reads it again. Asking for a frame in advance
 * takes two steps: ask() sends a request about an unmapped probe window and returns, and the
 * filter later matches the answer to that probe and runs the callback. The free functions at the
 * end fetch the object first where they need it and give their empty answer without it.
 */
#include "QuorvelineApp/shell/frame_extents_x11.h"

#include <xcb/xcb.h>
#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QPointer>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace quorveline::app {
namespace {

// xcb returns replies in malloc'ed memory that the caller must free, which the deleter does on
// every return path. A failed request gives a null reply, so the pointer has to be tested before
// use.
template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// A property of 32-bit items; empty when it is not set.
std::vector<std::uint32_t> items(xcb_connection_t* c, xcb_window_t window, xcb_atom_t name) {
    // The limit of 1024 counts 32-bit units, so at most 1024 items are read. Accepting any type
    // lets the same function read atoms, windows and numbers.
    const Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(
            c, xcb_get_property(c, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr),
        &std::free);
    // A property that is not set still gets a reply, with format 0; items of 8 or 16 bits would be
    // misread below.
    if (!r || r->format != 32)
        return {};
    const auto* data = static_cast<const std::uint32_t*>(xcb_get_property_value(r.get()));
    // The length is in bytes here: 16 bytes make 4 items.
    return {data, data + xcb_get_property_value_length(r.get()) / 4};
}

// _NET_FRAME_EXTENTS holds left, right, top, bottom.
std::optional<QMargins> extentsOf(xcb_connection_t* c, xcb_window_t window, xcb_atom_t extents) {
    const std::vector<std::uint32_t> v = items(c, window, extents);
    if (v.size() < 4)
        return std::nullopt;
    // QMargins takes left, top, right, bottom, so the middle two change places: {1, 2, 30, 4}
    // becomes left 1, top 30, right 2, bottom 4.
    return QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
}

// The X server as the application's own connection sees it, with what is kept of
// it; the window manager's answers arrive through Qt's native event filter.
class DesktopOnX final : public QObject, public QAbstractNativeEventFilter {
  public:
    // These values index both atoms_ and the constructor's list of names, so the two orders must
    // match, and atomCount has to stay last.
    enum Atom {
        supportingCheck,
        supported,
        workArea,
        frameExtents,
        requestFrameExtents,
        windowType,
        windowTypeNormal,
        state,
        maximisedAcross,
        maximisedDown,
        fullScreen,
        atomCount
    };

    // Null off X11. One for the application, gone with it.
    static DesktopOnX* get() {
        // The QPointer turns null when the application object deletes its child, so a later call
        // builds a new object instead of using the dead one. A failed attempt is not remembered:
        // the next call checks for X11 again.
        static QPointer<DesktopOnX> desktop;
        if (!desktop) {
            auto* x11 =
                qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
            if (!x11 || !x11->connection())
                return nullptr;
            desktop = new DesktopOnX(x11->connection(), qGuiApp);
        }
        return desktop;
    }

    xcb_connection_t* connection() const { return c_; }
    xcb_window_t root() const { return root_; }
    xcb_atom_t atom(Atom a) const { return atoms_[a]; }

    std::uint32_t windowManager() {
        if (!windowManager_) {
            windowManager_ = readWindowManager();
            // A list read under an earlier window manager must not answer for this one.
            supported_.reset();
        }
        return *windowManager_;
    }

    // Whether the running window manager lists the atom as supported.
    bool supports(Atom a) {
        // The supported list is a root window property and can outlive the window manager that set
        // it, so it counts only while one runs. The call also comes first because it may drop a
        // stale list.
        if (windowManager() == 0)
            return false;
        if (!supported_)
            supported_ = items(c_, root_, atoms_[supported]);
        return std::ranges::find(*supported_, atoms_[a]) != supported_->end();
    }

    QRect work() {
        // The first four items are x, y, width and height: {0, 27, 1920, 1053} leaves out a
        // 27-pixel bar at the top of a 1080-pixel screen. With fewer items or a zero size, the
        // root window's geometry is used. Either result is kept, even the empty rectangle of a
        // failed request, until an event resets it.
        if (!workArea_) {
            const std::vector<std::uint32_t> area = items(c_, root_, atoms_[workArea]);
            if (area.size() >= 4 && area[2] > 0 && area[3] > 0) {
                workArea_ = QRect(int(area[0]), int(area[1]), int(area[2]), int(area[3]));
            } else {
                const Reply<xcb_get_geometry_reply_t> g(
                    xcb_get_geometry_reply(c_, xcb_get_geometry(c_, root_), nullptr), &std::free);
                workArea_ = g ? QRect(0, 0, g->width, g->height) : QRect();
            }
        }
        return *workArea_;
    }

    // On false nothing was created and `answered` is dropped. On true it waits in probes_ until
    // answer() runs it or windowManagerChanged() discards it.
    bool ask(bool resizable, std::function<void(const QMargins&)> answered) {
        if (!supports(requestFrameExtents))
            return false;
        // A normal window like the application's, never mapped.
        const xcb_window_t probe = xcb_generate_id(c_);
        // The window manager answers by setting _NET_FRAME_EXTENTS on the probe; without this mask
        // the server would not tell this connection about it.
        const std::uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, probe, root_, 0, 0, 200, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK,
                          &events);
        // The type, and the size hints below, must be on the window before the request is sent, as
        // the window manager can judge the frame only by what it finds there.
        const xcb_atom_t normal = atoms_[windowTypeNormal];
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, probe, atoms_[windowType], XCB_ATOM_ATOM, 32,
                            1, &normal);
        if (!resizable) {
            // WM_NORMAL_HINTS with its least and largest sizes the same.
            std::uint32_t hints[18] = {};
            // Bits 4 and 5 say that the least and largest sizes are given. Items 5 and 6 are the
            // least width and height, 7 and 8 the largest; all are 200, the size the probe was
            // created with.
            hints[0] = (1u << 4) | (1u << 5);
            hints[5] = hints[7] = 200;
            hints[6] = hints[8] = 200;
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, probe, XCB_ATOM_WM_NORMAL_HINTS,
                                XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
        }
        xcb_client_message_event_t request{};
        request.response_type = XCB_CLIENT_MESSAGE;
        request.format = 32;
        request.window = probe;
        request.type = atoms_[requestFrameExtents];
        // An event sent to the root with these two masks reaches the client that manages the
        // root's children, the window manager; request.window tells it which window is meant.
        xcb_send_event(c_, 0, root_,
                       XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT,
                       reinterpret_cast<const char*>(&request));
        // Unflushed requests could sit in xcb's buffer while the application idles. Recording the
        // probe afterwards loses no answer, since events are dispatched on this same thread once
        // control is back in the event loop.
        xcb_flush(c_);
        probes_.push_back({probe, std::move(answered)});
        return true;
    }

    // True keeps an event from Qt, and only a frame extents change on a probe gives it; everything
    // else passes on after the caches are updated.
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks an event another client sent with SendEvent; masking it off leaves the
        // event's kind.
        switch (event->response_type & 0x7f) {
            case XCB_PROPERTY_NOTIFY: {
                const auto* change = reinterpret_cast<const xcb_property_notify_event_t*>(event);
                if (change->window == root_) {
                    if (change->atom == atoms_[supportingCheck])
                        windowManagerChanged();
                    else if (change->atom == atoms_[workArea])
                        workArea_.reset();
                    else if (change->atom == atoms_[supported])
                        supported_.reset();
                    return false;
                }
                // The application's own windows get this change too; answer() returns false for
                // them, so Qt still sees it.
                if (change->atom == atoms_[frameExtents])
                    return answer(change->window);
                return false;
            }
            case XCB_DESTROY_NOTIFY: {
                const auto* gone = reinterpret_cast<const xcb_destroy_notify_event_t*>(event);
                // Catches a window manager that ended without clearing the root property, which no
                // property change would report. A stored 0 means that none runs and must not be
                // compared with a window.
                if (windowManager_ && *windowManager_ != 0 && gone->window == *windowManager_)
                    windowManagerChanged();
                return false;
            }
            case XCB_CONFIGURE_NOTIFY:
                // The screen changed size: a work area of the whole screen with it.
                if (reinterpret_cast<const xcb_configure_notify_event_t*>(event)->window == root_)
                    workArea_.reset();
                return false;
            default:
                return false;
        }
    }

  private:
    // An open question. The entry stands for a window on the server, so whatever removes the entry
    // must destroy the window too.
    struct Probe {
        xcb_window_t window;
        std::function<void(const QMargins&)> answered;
    };

    DesktopOnX(xcb_connection_t* c, QObject* parent) : QObject(parent), c_(c) {
        root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
        static constexpr std::array<std::string_view, atomCount> names = {
            "_NET_SUPPORTING_WM_CHECK",
            "_NET_SUPPORTED",
            "_NET_WORKAREA",
            "_NET_FRAME_EXTENTS",
            "_NET_REQUEST_FRAME_EXTENTS",
            "_NET_WM_WINDOW_TYPE",
            "_NET_WM_WINDOW_TYPE_NORMAL",
            "_NET_WM_STATE",
            "_NET_WM_STATE_MAXIMIZED_HORZ",
            "_NET_WM_STATE_MAXIMIZED_VERT",
            "_NET_WM_STATE_FULLSCREEN"};
        // Asked together: one wait on the X server for all of them.
        std::array<xcb_intern_atom_cookie_t, atomCount> cookies{};
        for (std::size_t i = 0; i < names.size(); ++i)
            cookies[i] = xcb_intern_atom(c_, 0, static_cast<std::uint16_t>(names[i].size()),
                                         names[i].data());
        for (std::size_t i = 0; i < names.size(); ++i) {
            const Reply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c_, cookies[i], nullptr),
                                                   &std::free);
            // The server creates names it does not know yet, so a missing reply means the request
            // itself failed.
            atoms_[i] = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
        }
        // No matching removal is needed: the destructor of QAbstractNativeEventFilter takes the
        // filter out.
        QCoreApplication::instance()->installNativeEventFilter(this);
    }

    // A window manager that follows the desktop conventions runs: the window it
    // names as its check window names itself too (a name left behind by one that
    // ended does not). Its check window's end is watched for.
    std::uint32_t readWindowManager() {
        const std::vector<std::uint32_t> named = items(c_, root_, atoms_[supportingCheck]);
        if (named.empty())
            return 0;
        const std::vector<std::uint32_t> itself = items(c_, named.front(), atoms_[supportingCheck]);
        // A leftover name may point to a window that no longer exists; that request fails, items()
        // returns an empty list, and the answer is 0.
        if (itself.empty() || itself.front() != named.front())
            return 0;
        // Structure events on the check window include the DestroyNotify by which
        // nativeEventFilter() learns that this window manager is gone.
        const std::uint32_t events = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c_, named.front(), XCB_CW_EVENT_MASK, &events);
        xcb_flush(c_);
        return named.front();
    }

    // Another window manager (or none) from now on: what was asked of the last
    // one is left unanswered.
    void windowManagerChanged() {
        windowManager_.reset();
        supported_.reset();
        // The callbacks are discarded without being called, and the windows are destroyed first
        // because their ids are lost with the entries.
        for (const Probe& probe : probes_)
            xcb_destroy_window(c_, probe.window);
        probes_.clear();
        xcb_flush(c_);
    }

    bool answer(xcb_window_t window) {
        const auto it = std::ranges::find(probes_, window, &Probe::window);
        if (it == probes_.end())
            return false;
        // The change may also be a deletion or a value of fewer than four items; the probe then
        // stays and waits for the next change.
        const std::optional<QMargins> extents = extentsOf(c_, window, atoms_[frameExtents]);
        if (!extents)
            return true;
        // The callback is moved out and the entry erased before the call, because `answered` may
        // ask again, and a push to probes_ could invalidate the iterator.
        std::function<void(const QMargins&)> answered = std::move(it->answered);
        probes_.erase(it);
        xcb_destroy_window(c_, window);
        xcb_flush(c_);
        if (answered)
            answered(*extents);
        return true;
    }

    // Borrowed from Qt and not closed here.
    xcb_connection_t* c_;
    xcb_window_t root_ = 0;
    std::array<xcb_atom_t, atomCount> atoms_{};
    // In this and the next two members, an empty optional means "read at the next question". A
    // windowManager_ of 0 is a known answer, so the absence of a window manager is cached as well.
    std::optional<std::uint32_t> windowManager_;
    std::optional<std::vector<std::uint32_t>> supported_;
    std::optional<QRect> workArea_;
    std::vector<Probe> probes_;
};

}  // namespace

std::optional<std::uint32_t> windowManagerOnX() {
    DesktopOnX* desktop = DesktopOnX::get();
    if (!desktop)
        return std::nullopt;
    return desktop->windowManager();
}

std::optional<QRect> workAreaOnX() {
    DesktopOnX* desktop = DesktopOnX::get();
    if (!desktop)
        return std::nullopt;
    return desktop->work();
}

bool askFrameExtents(bool resizable, std::function<void(const QMargins&)> answered) {
    DesktopOnX* desktop = DesktopOnX::get();
    return desktop && desktop->ask(resizable, std::move(answered));
}

std::optional<FrameOnX> frameOnX(const QWindow& window) {
    DesktopOnX* desktop = DesktopOnX::get();
    if (!desktop)
        return std::nullopt;
    xcb_connection_t* c = desktop->connection();
    const auto id = xcb_window_t(window.winId());
    const xcb_window_t root = desktop->root();
    // A window's own geometry is relative to its parent, which is the frame once the window has
    // been put in one, so its corner (0, 0) is translated to root coordinates instead.
    const Reply<xcb_translate_coordinates_reply_t> at(
        xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, id, root, 0, 0), nullptr),
        &std::free);
    const Reply<xcb_get_geometry_reply_t> size(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr), &std::free);
    if (!at || !size)
        return std::nullopt;
    const QRect client(at->dst_x, at->dst_y, size->width, size->height);
    if (desktop->windowManager() == 0)
        return FrameOnX{client, QMargins()};
    if (desktop->supports(DesktopOnX::frameExtents)) {
        const std::optional<QMargins> extents =
            extentsOf(c, id, desktop->atom(DesktopOnX::frameExtents));
        // Extents not set yet are not the same as zero extents: returning nothing keeps a window
        // still waiting for its frame from passing as a frameless one.
        if (!extents)
            return std::nullopt;
        // A client at (101, 130) of 800x600 with left 1, top 30, right 1, bottom 1 gives a frame
        // at (100, 100) of 802x631.
        return FrameOnX{client.marginsAdded(*extents), *extents};
    }
    // A window manager without the property: its frame is the window holding ours
    // among the root's children.
    xcb_window_t outer = id;
    // Climbs from parent to parent, as the client may be nested several windows deep, and stops at
    // the one directly under the root.
    for (;;) {
        const Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(c, xcb_query_tree(c, outer), nullptr), &std::free);
        if (!tree || tree->parent == XCB_WINDOW_NONE)
            return std::nullopt;
        if (tree->parent == tree->root)
            break;
        outer = tree->parent;
    }
    // Still a direct child of the root, so no frame window holds it yet.
    if (outer == id)
        return std::nullopt;
    const Reply<xcb_get_geometry_reply_t> frame(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, outer), nullptr), &std::free);
    if (!frame)
        return std::nullopt;
    // X gives the size without the border but the position with it, so the border is added twice
    // to the size only: 800 inside a border of 2 makes 804. The position needs no translation, the
    // parent being the root.
    const QRect whole(frame->x, frame->y, frame->width + 2 * frame->border_width,
                      frame->height + 2 * frame->border_width);
    // QRect::right() is left + width - 1, and the 1 cancels out in the difference: a frame at 100
    // of width 810 and a client at 105 of width 800 end at 909 and 904, a right margin of 5.
    return FrameOnX{whole,
                    QMargins(client.left() - whole.left(), client.top() - whole.top(),
                             whole.right() - client.right(), whole.bottom() - client.bottom())};
}

bool heldWholeOnX(const QWindow& window) {
    DesktopOnX* desktop = DesktopOnX::get();
    if (!desktop)
        return false;
    const std::vector<std::uint32_t> states = items(
        desktop->connection(), xcb_window_t(window.winId()), desktop->atom(DesktopOnX::state));
    const auto has = [&](DesktopOnX::Atom a) {
        return std::ranges::find(states, desktop->atom(a)) != states.end();
    };
    // Maximised in one direction only does not count. A window without the property has an empty
    // list and gives false.
    return has(DesktopOnX::fullScreen) ||
           (has(DesktopOnX::maximisedAcross) && has(DesktopOnX::maximisedDown));
}

std::optional<PlacementOnX> placementOnX(const QWindow& window) {
    DesktopOnX* desktop = DesktopOnX::get();
    if (!desktop)
        return std::nullopt;
    // flags, x, y, width, height, ... win_gravity (the 18th item).
    const std::vector<std::uint32_t> hints =
        items(desktop->connection(), xcb_window_t(window.winId()), XCB_ATOM_WM_NORMAL_HINTS);
    // The gravity is read at index 17 below, so a shorter property cannot be used.
    if (hints.size() < 18)
        return std::nullopt;
    constexpr std::uint32_t userPlace = 1u << 0, programPlace = 1u << 2, gravity = 1u << 9;
    PlacementOnX placement;
    // Flags of 0x204 have bits 2 and 9 set: the program gave a place, and item 17 decides what it
    // refers to. With 0x4 alone the place is the frame's.
    placement.placed = hints[0] & (userPlace | programPlace);
    // Without a gravity given, north-west is the rule.
    placement.byFrame = !(hints[0] & gravity) || hints[17] == XCB_GRAVITY_NORTH_WEST;
    return placement;
}

std::optional<QSize> configuredSize(const QByteArray& eventType, const void* message,
                                    std::uintptr_t window) {
    if (eventType != "xcb_generic_event_t")
        return std::nullopt;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_CONFIGURE_NOTIFY)
        return std::nullopt;
    const auto* configure = reinterpret_cast<const xcb_configure_notify_event_t*>(event);
    // A window can also receive ConfigureNotify for its children; `window` names the one that was
    // resized, so a child's size is not taken for this window's.
    if (configure->window != window)
        return std::nullopt;
    return QSize(configure->width, configure->height);
}

// True is only a hint that the frame may be readable now; frameOnX() can still return nothing
// after it.
bool framingEvent(const QByteArray& eventType, const void* message) {
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    switch (event->response_type & 0x7f) {
        case XCB_REPARENT_NOTIFY:
        case XCB_MAP_NOTIFY:
            return true;
        case XCB_PROPERTY_NOTIFY: {
            DesktopOnX* desktop = DesktopOnX::get();
            return desktop && reinterpret_cast<const xcb_property_notify_event_t*>(event)->atom ==
                                  desktop->atom(DesktopOnX::frameExtents);
        }
        default:
            return false;
    }
}

}  // namespace quorveline::app
