#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include "QuorvelineApp/shell/screen_fit.h"

namespace quorveline::app {

// One single-instance window of the application, known by its id.
struct WindowScene {
    enum class Sizing {
        content,                 // follows the content's size; the user cannot resize it
        defaultSize,             // opens at the given size the first time; resizable
        defaultSizeOverContent,  // as defaultSize, never smaller than the content's minimum
        contentWidth  // opens at the content's size; its width stays, its height may grow
                      // (never below the content's minimum)
    };

    const char* id;
    const char* title;  // the Portuguese text, also the translation key
    Sizing sizing;
    int width = 0;  // points, for the default sizes
    int height = 0;
    bool centred = true;  // the first time it opens
};

// Every window of the application, in order.
const std::vector<WindowScene>& windowScenes();
const WindowScene* findWindowScene(const std::string& id);

// Opens and closes the application's windows by id. A scene has at most one
// window: opening an open one brings it forward. Closing a window destroys its
// content; opening it again builds new content from the current state. No
// window opens by itself. Every window opens inside the first screen's free
// area, no larger than it: its content scrolls where it does not fit.
class WindowScenes : public QObject {
    Q_OBJECT

  public:
    // Builds the content of a window; null when the window has nothing to show yet.
    using ContentFactory = std::function<QWidget*(const std::string& id)>;

    // One screen of the desktop: its whole area and the part free of panels.
    struct ScreenArea {
        QRect geometry;
        FreeArea available;
    };
    // The desktop's screens, the one with the status area first.
    using ScreenList = std::function<std::vector<ScreenArea>()>;

    explicit WindowScenes(ContentFactory factory, QObject* parent = nullptr);
    ~WindowScenes() override;

    // Opens (or raises) the window; false for an unknown id or no content.
    bool open(const std::string& id);
    // Closes the window when it is open.
    void close(const std::string& id);
    // The open window of that id, or null.
    QWidget* window(const std::string& id) const;

    // Replaces Qt's screen list (tests).
    void setScreens(ScreenList screens) { screens_ = std::move(screens); }

    // Where a window goes whose frame (in the screen's pixels) has its top-left
    // at that point, around a client area of that size: centred on the first
    // screen's free area when it is not on the first screen, then moved into
    // that area as little as it takes; a frame larger than the area keeps its
    // top-left corner (and its title bar) in it. Its own top-left when there is
    // no screen.
    static QPoint placement(const QPoint& frameTopLeft, const QSize& client, const QMargins& frame,
                            const std::vector<ScreenArea>& screens);

    // Shows a top-level window with its frame's top-left (title bar included) at
    // that point, the same way at every opening, whether or not its size changed
    // since the point was chosen.
    static void showFramedAt(QWidget& window, const QPoint& frameTopLeft);

  private:
    // Sizes a window for its scene within the first screen's free area, its
    // frame included, and places it.
    void applySizing(QWidget& window, FittingScrollArea& fit, const WindowScene& scene);
    // The sizing alone.
    void fitToScreen(QWidget& window, FittingScrollArea& fit, const WindowScene& scene);
    // Sizes an open window again once the window manager has framed it with
    // another frame than the one it was sized for, and places it again: centred
    // when it opened centred, else kept inside the free area.
    void refit(const std::string& id);
    std::vector<ScreenArea> screens() const;

    ContentFactory factory_;
    std::map<std::string, QPointer<QWidget>> windows_;
    std::map<std::string, QRect> lastGeometry_;
    ScreenList screens_;
};

}  // namespace quorveline::app
