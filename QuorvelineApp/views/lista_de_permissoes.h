#pragma once

#include <vector>

#include <QWidget>

#include "QuorvelineApp/ports/screen_model_port.h"

class QVBoxLayout;

namespace quorveline::app {

// The extra display's permission steps: per step an icon for its state, the
// title with "Concedida" or an "Conferir de novo" button, the explanation and, in
// the full form, its notes. The compact form (the settings card) leaves the
// notes out and sits closer together.
class ListaDePermissoes final : public QWidget {
  public:
    explicit ListaDePermissoes(bool compacta, QWidget* parent = nullptr);
    void mostrar(const std::vector<PassoDePermissao>& passos);
    // The titles shown, in order.
    std::vector<std::string> titulos() const { return titulos_; }

  private:
    bool compacta_;
    QVBoxLayout* layout_;
    std::vector<std::string> titulos_;
};

}  // namespace quorveline::app
