#pragma once

#include <string>

#include <QWidget>

namespace quorveline::app {

// A white square with a QR code of its payload, four modules of quiet zone on
// every side and crisp module edges; blank when the payload cannot be encoded.
class QRCodeView final : public QWidget {
  public:
    explicit QRCodeView(int side, QWidget* parent = nullptr);
    void setPayload(std::string payload);
    const std::string& payload() const { return payload_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::string payload_;
};

}  // namespace quorveline::app
