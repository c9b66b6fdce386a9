#pragma once

// The app model's edge arrangement and colours with every operation that
// changes them: placing, taking off, painting, undoing, learning from a drag,
// and the exchange of placements with other computers. Each change is stored,
// refreshes the edges, tells devices their colour and sends "drag.arrange" to
// the computers it moved. Qt-free: the model supplies what it knows of
// devices and sessions through `Arredores`.

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvelineApp/edge/arranjo_com_cores.h"
#include "QuorvelineApp/edge/modelo_do_arrasto.h"

namespace quorveline {

class Defaults;

class OrganizacaoDasBordas {
  public:
    class Arredores {
      public:
        virtual ~Arredores() = default;
        virtual std::vector<ArranjoDasBordas::Alvo> alvos() const = 0;
        virtual AceiteDoArrasto::Remetente remetente(const std::string& id) const = 0;
        // Connected devices that cannot use the top and bottom edges.
        virtual std::set<std::string> semCimaNemEmbaixo() const = 0;
        virtual std::set<std::string> pareados() const = 0;
        // Our own device id; none before the identity is loaded.
        virtual std::optional<std::string> eu() const = 0;
        virtual bool temServidor() const = 0;
        virtual void mandarArranjo(const std::string& para, const DragArrangePayload& carga) = 0;
        virtual void definirCores(const std::map<std::string, CorDaBorda>& cores) = 0;
        virtual void atualizarBordas() = 0;
        virtual void registrar(const std::string& linha) = 0;
    };

    // Reads the stored arrangement (with no walls) and colours.
    OrganizacaoDasBordas(Defaults& defaults, Arredores& arredores);

    const ArranjoDasBordas& arranjo() const { return atual_.arranjo; }
    const CoresDasBordas& cores() const { return atual_.cores; }
    const ArranjoComCores& comCores() const { return atual_; }
    const ArranjoDasBordas::Paredes& paredes() const { return paredes_; }

    // Called after the observable arrangement or colours changed.
    std::function<void()> mudou;

    void definirArranjo(const ArranjoDasBordas& novo);
    void definirCores(const CoresDasBordas& novas);
    // The walls in mm changed: refits the computers' positions. True when
    // the arrangement changed (it has then been stored and refreshed).
    bool mudaramAsParedes(const ArranjoDasBordas::Paredes& novas);
    // The start-up fit: walls measured, arrangement fitted, change handling
    // run once against the value read.
    void comecar(const ArranjoDasBordas::Paredes& paredes);

    void entregarCoresDoArrasto();
    void aplicar(const ArranjoComCores& novo);
    // True when the placement was refused.
    bool colocarNoArranjo(const std::string& id, DragSide lado, double posicao);
    void tirarDoArranjo(const std::string& id);
    void pintarBorda(DragSide lado, CorDaBorda cor);
    void voltarOrganizar(const ArranjoComCores& retrato);
    bool podeVoltarOrganizar(const ArranjoComCores& retrato) const;
    void mandar(std::vector<ArranjoDasBordas::Espelho> espelhos);
    void aprender(const ArranjoDasBordas& novo);
    // Forgetting a device drops it from the arrangement.
    void esquecer(const std::string& id);

    void abriuSessaoDoArrasto(const std::string& com);
    void receberEspelho(const DragArrangePayload& carga, const std::string& de);

  private:
    ArranjoComCores desfeito(const ArranjoComCores& retrato,
                             std::vector<ArranjoDasBordas::Espelho>* espelhos) const;

    Defaults& defaults_;
    Arredores& arredores_;
    ArranjoComCores atual_;
    bool segurandoCores_ = false;
    ArranjoDasBordas::Paredes paredes_;
};

// The shortest decimal text that reads back as the same number, with ".0"
// after a whole one ("0.25", "0.0", "-12.0").
std::string decimalCurto(double valor);

}  // namespace quorveline
