#pragma once

#include <QObject>

class QSocketNotifier;

namespace quorveline::app {

// Turns SIGTERM and SIGINT into a request to quit on the Qt event loop. The
// handler only writes the signal's number into a pipe; the loop reads it and
// emits quitRequested, where the normal quit sequence can run.
class QuitSignals : public QObject {
    Q_OBJECT

  public:
    // Installs the handlers (once per process) and starts watching the pipe.
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    // False when the pipe or the handlers could not be set up.
    bool active() const { return notifier_ != nullptr; }

  signals:
    void quitRequested(int signalNumber);

  private:
    void drain();

    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace quorveline::app
