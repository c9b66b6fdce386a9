#pragma once

// The arrangement window's side column: a card with one row per device (its
// mark, name, state, the colour of its edge and a menu that moves it), the
// sentence on swapping, and the buttons "Desfazer mudanças" and "Pronto".

#include <functional>
#include <map>
#include <string>
#include <vector>

#include <QWidget>

class QComboBox;
class QLabel;
class QVBoxLayout;

namespace quorveline::app {

class AmostraDaCor;
class BotaoRedondo;
class Dot;
class LinhaDoOrganizar;
class LogoDoSistema;
class OrganizadorDeAparelhos;

class ListaDoOrganizar final : public QWidget {
  public:
    ListaDoOrganizar(OrganizadorDeAparelhos& organizador, std::function<void()> pronto,
                     QWidget* parent = nullptr);

    std::vector<LinhaDoOrganizar*> linhas() const;
    LinhaDoOrganizar* linha(const std::string& id) const;
    QLabel* vazio() const { return vazio_; }
    BotaoRedondo* desfazer() const { return desfazer_; }
    BotaoRedondo* pronto() const { return pronto_; }
    void atualizar();

  private:
    OrganizadorDeAparelhos& organizador_;
    QWidget* cartao_;
    QVBoxLayout* linhasLayout_;
    QLabel* vazio_;
    BotaoRedondo* desfazer_;
    BotaoRedondo* pronto_;
    std::vector<std::string> ordem_;
    std::map<std::string, LinhaDoOrganizar*> linhas_;
};

// One device: its mark, name and state, its edge's colour and the edge menu.
class LinhaDoOrganizar final : public QWidget {
  public:
    LinhaDoOrganizar(OrganizadorDeAparelhos& organizador, const std::string& id,
                     QWidget* parent = nullptr);
    void atualizar();
    QComboBox* menu() const { return menu_; }
    QLabel* aviso() const { return aviso_; }
    QLabel* nome() const { return nome_; }
    QLabel* estado() const { return estado_; }
    bool temAmostra() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    OrganizadorDeAparelhos& organizador_;
    std::string id_;
    LogoDoSistema* logo_;
    QLabel* nome_;
    Dot* ponto_;
    QLabel* estado_;
    AmostraDaCor* amostra_;
    QComboBox* menu_;
    QLabel* aviso_;
};

}  // namespace quorveline::app
