#pragma once

#include <vector>

#include <QWidget>

#include "QuorvelineApp/ports/screen_model_port.h"

class QVBoxLayout;

namespace quorveline::app {

// The extra display's steps: per step an icon for its state, the title with
// "Disponível" or a "Conferir de novo" button, what is missing, the explanation
// and, in the full form, its notes. The compact form (the settings card) leaves the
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
