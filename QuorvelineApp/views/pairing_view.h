#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QWidget>

#include "QuorvelineApp/shell/window_content.h"

class QLabel;
class QStackedLayout;
class QTimer;

namespace quorveline::app {

class AppModel;
class QRCodeView;
class VelumbraButton;

// Shows this computer's pairing invitation as a QR code with its countdown and
// short fingerprint. Any close while the code is valid voids it, so a code that
// left the screen can no longer pair anyone.
class PairingView final : public QWidget, public ClosedByUser {
  public:
    PairingView(AppModel& model, std::function<void()> dismiss);
    static QWidget* scene(const SceneContext& context);

    // Whole seconds the invitation stays valid; 0 without one.
    int remainingSeconds() const;
    bool showingActive() const;
    // Re-reads the clock, as the one-second timer does.
    void tick();

    bool closedByUser() override;

    QRCodeView* qrCode() const { return qr_; }
    QLabel* countdownLabel() const { return countdown_; }
    QLabel* fingerprintLabel() const { return fingerprint_; }
    VelumbraButton* copyButton() const { return copy_; }
    VelumbraButton* renewButton() const { return renew_; }
    VelumbraButton* closeButton() const { return close_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void refresh();
    void copyLink();
    void closeVoiding();
    void forgetCopiedLink();

    AppModel& model_;
    std::function<void()> dismiss_;
    QStackedLayout* pages_;
    QRCodeView* qr_;
    QLabel* countdown_;
    QLabel* fingerprint_;
    QLabel* compare_;
    VelumbraButton* copy_;
    VelumbraButton* renew_;
    VelumbraButton* close_;
    VelumbraButton* expiredRenew_;
    QTimer* timer_;
    bool copied_ = false;
    // The link this window put on the clipboard, while the clipboard holds it.
    std::optional<std::string> copiedLink_;
};

}  // namespace quorveline::app
