#pragma once

// The arrangement window's state beside the model: the device being carried
// on the stage, the zone under the pointer, the device whose last placement
// was refused, and the arrangement and colours as they were when the window
// was shown (what "Desfazer mudanças" returns to). Every placement, removal,
// colour and undo of the window goes through here to the app model; `mudou`
// fires after anything the window shows changed.

#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QString>

#include "QuorvelineApp/edge/arranjo_com_cores.h"
#include "QuorvelineApp/edge/palco_do_organizar.h"
#include "QuorvelineApp/model/app_model.h"

namespace quorveline::app {

struct Levando {
    std::string id;
    PontoDoPalco ponto;
    bool andou = false;
    bool fora = false;
    friend bool operator==(const Levando&, const Levando&) = default;
};

class OrganizadorDeAparelhos final : public QObject {
    Q_OBJECT

  public:
    using Zona = PalcoDoOrganizar::Zona;
    using Aparelho = AppModel::AparelhoDoArranjo;

    explicit OrganizadorDeAparelhos(AppModel& model, QObject* parent = nullptr);

    AppModel& model() const { return model_; }
    const std::vector<Aparelho>& aparelhos() const { return aparelhos_; }
    const ArranjoDasBordas& arranjo() const { return model_.arranjo(); }
    const CoresDasBordas& cores() const { return model_.cores(); }

    const std::optional<Levando>& levando() const { return levando_; }
    // The carried device once it has moved past the threshold: until then a
    // press shows nothing.
    std::optional<Levando> levandoDeVerdade() const;
    const std::optional<Zona>& zonaAtual() const { return zonaAtual_; }
    const std::optional<std::string>& recusado() const { return recusado_; }
    const std::optional<ArranjoComCores>& aoAbrir() const { return aoAbrir_; }
    // This computer is drawn as a notebook (read once from the power supply).
    bool notebook() const { return notebook_; }
    void setNotebook(bool notebook);

    const Aparelho* aparelho(const std::string& id) const;
    std::optional<QString> nome(const std::string& id) const;
    // False only for a device known not to take the top and bottom edges.
    bool aceita(const std::string& id, DragSide lado) const;
    // The name of the device at that edge, unless it is the one being carried.
    std::optional<QString> ocupante(DragSide lado) const;
    // The first edge, in the order left, right, top, bottom, holding the device.
    std::optional<DragSide> bordaDe(const std::string& id) const;
    std::vector<std::string> semBorda() const;
    QString frase() const;

    // The window was shown: takes the snapshot and forgets the drag and refusal.
    void abriu();
    // From the device list's menu and the stage's accessibility actions.
    void escolher(const std::string& id, std::optional<DragSide> lado);
    void tirar(const std::string& id);
    void pintar(DragSide lado, CorDaBorda cor);
    bool podeDesfazer() const;
    void desfazer();

    // The stage's drag: a press on a figure, every move, the release.
    void pressionou(const std::string& id, PontoDoPalco ponto, const PalcoDoOrganizar& palco);
    void moveu(PontoDoPalco ponto, double distanciaDoInicio, const PalcoDoOrganizar& palco);
    void soltou(PontoDoPalco ponto, const PalcoDoOrganizar& palco);

  Q_SIGNALS:
    void mudou();

  private:
    void relerAparelhos();

    AppModel& model_;
    std::vector<Aparelho> aparelhos_;
    std::optional<Levando> levando_;
    std::optional<Zona> zonaAtual_;
    std::optional<std::string> recusado_;
    std::optional<ArranjoComCores> aoAbrir_;
    bool notebook_;
};

}  // namespace quorveline::app
