#pragma once

#include <QWidget>

class QComboBox;
class QHBoxLayout;
class QLabel;

namespace quorveline::app {

class AppModel;
class Dot;
class ElidedLabel;
class MirrorDriver;
class MirrorInputView;
class MirrorVideoView;
struct SceneContext;

// The mirror window: the phone's live picture (or a waiting panel with the
// mirror's status), and a footer to pick the phone, start and stop the mirror
// and take or give up remote control. Everything comes from the driver and the
// model's peers; every button calls one driver operation.
class MirrorWindow : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kMinimumWidth = 420;
    static constexpr int kMinimumHeight = 520;

    // Without a model the window follows the driver only (peers changes are
    // not noticed).
    MirrorWindow(AppModel* model, MirrorDriver& driver, QWidget* parent = nullptr);

    static QWidget* scene(const SceneContext& context);

    // What tests look at.
    MirrorVideoView* videoView() const { return video_; }
    MirrorInputView* inputView() const { return input_; }

    // Redraws from the driver's state and the peers.
    void refresh();

  private:
    void refreshFooter();
    QWidget* makeWaiting();
    QWidget* requestControls();

    AppModel* model_;
    MirrorDriver& driver_;
    QWidget* stage_ = nullptr;
    QWidget* waiting_ = nullptr;
    MirrorVideoView* video_ = nullptr;
    MirrorInputView* input_ = nullptr;
    Dot* dot_ = nullptr;
    bool dotLive_ = false;
    QHBoxLayout* footerLayout_ = nullptr;
    ElidedLabel* title_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* right_ = nullptr;
};

}  // namespace quorveline::app
