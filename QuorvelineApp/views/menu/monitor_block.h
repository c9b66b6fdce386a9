#pragma once

#include <QTimer>
#include <QWidget>
#include <memory>

#include "QuorvelineApp/design/velumbra_tokens.h"
#include "QuorvelineApp/ports/screen_model_port.h"

class QVBoxLayout;
class QLabel;

namespace quorveline {
class Clock;
}

namespace quorveline::app {

class Dot;

// The menu's block for the extra display: a start row (or a tablet menu) while
// there is no session, the session's live status line and its choices while
// there is one, and the model's warnings under either.
class MonitorBlock : public QWidget {
  public:
    MonitorBlock(ScreenModelPort& screen, std::shared_ptr<const Clock> clock,
                 std::function<void()> openDisplaySettings, QWidget* parent = nullptr);

    // Rebuilds from the model (the status line also redraws every second).
    void rebuild();
    QString statusText() const;
    static VelumbraColor corDaSessao(FaseDoMonitor fase);

  private:
    void buildStart();
    void buildSession(const ScreenSessionInfo& info);
    void tick();

    ScreenModelPort& screen_;
    std::shared_ptr<const Clock> clock_;
    std::function<void()> openDisplaySettings_;
    QVBoxLayout* layout_;
    QLabel* status_ = nullptr;
    QTimer timeline_;
};

}  // namespace quorveline::app
