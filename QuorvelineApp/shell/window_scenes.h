#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QWidget>

namespace quorveline::app {

// One single-instance window of the application, known by its id.
struct WindowScene {
    enum class Sizing {
        content,                // follows the content's size; the user cannot resize it
        defaultSize,            // opens at the given size the first time; resizable
        defaultSizeOverContent  // as defaultSize, never smaller than the content's minimum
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
// window opens by itself.
class WindowScenes : public QObject {
    Q_OBJECT

  public:
    // Builds the content of a window; null when the window has nothing to show yet.
    using ContentFactory = std::function<QWidget*(const std::string& id)>;

    explicit WindowScenes(ContentFactory factory, QObject* parent = nullptr);
    ~WindowScenes() override;

    // Opens (or raises) the window; false for an unknown id or no content.
    bool open(const std::string& id);
    // Closes the window when it is open.
    void close(const std::string& id);
    // The open window of that id, or null.
    QWidget* window(const std::string& id) const;

  private:
    void place(QWidget& window, const WindowScene& scene);

    ContentFactory factory_;
    std::map<std::string, QPointer<QWidget>> windows_;
    std::map<std::string, QRect> lastGeometry_;
};

}  // namespace quorveline::app
