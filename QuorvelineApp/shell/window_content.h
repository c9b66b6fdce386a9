#pragma once

#include <functional>
#include <map>
#include <string>

class QWidget;

namespace quorveline::app {

class AppModel;
class AppModelPort;

// What a window's content is made from.
struct SceneContext {
    AppModelPort& model;
    // The full model the views read; null under a shell with a stand-in model.
    AppModel* appModel = nullptr;
    // Closes this window without asking its content anything.
    std::function<void()> dismiss;
};

// The contents of the application's windows, one factory per scene id:
//
//     content.add("about", [](const SceneContext& c) { return new AboutView(...); });
//
// A factory may return null (nothing to show): the window does not open.
class WindowContent {
  public:
    using Factory = std::function<QWidget*(const SceneContext&)>;

    WindowContent& add(const std::string& sceneId, Factory factory);
    bool has(const std::string& sceneId) const { return factories_.contains(sceneId); }
    // Null for an id without a factory.
    QWidget* make(const std::string& sceneId, const SceneContext& context) const;

    // Every window the application has content for.
    static WindowContent standard();

  private:
    std::map<std::string, Factory> factories_;
};

// A window's content that answers when the user closes the window from its
// title bar (or the window manager's close), not when the program does.
class ClosedByUser {
  public:
    // True: the window stays open (it shows what waited behind the answer).
    virtual bool closedByUser() = 0;

  protected:
    ~ClosedByUser() = default;
};

// A window's content that scrolls inside itself: the height at which it shows
// whole at a width. Its window opens that tall where the screen has room.
class ShownWholeAt {
  public:
    virtual int wholeHeightAt(int width) const = 0;

  protected:
    ~ShownWholeAt() = default;
};

}  // namespace quorveline::app
