#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelineApp/camera/gestor_de_extensoes.h"

namespace quorveline::app::testing {

// A scripted extension manager: records what the installer asks and lets the
// test play the system's answers (approval, reboot, failures) at will.
class FakeGestorDeExtensoes final : public GestorDeExtensoes {
  public:
    bool lugarCerto = true;
    bool ve = false;
    std::optional<std::string> embutida = "5";
    std::vector<Propriedades> instaladas;
    int pedidosParaSair = 0;
    std::vector<Delegado> ativacoes;
    std::vector<std::function<void(std::vector<Propriedades>)>> consultas;

    void ativar(Delegado delegado) override { ativacoes.push_back(std::move(delegado)); }
    void propriedades(std::function<void(std::vector<Propriedades>)> aoEncontrar) override {
        consultas.push_back(std::move(aoEncontrar));
    }
    void pedirParaSair() override { ++pedidosParaSair; }
    bool existe() override { return ve; }
    std::optional<std::string> versaoEmbutida() override { return embutida; }
    bool noLugarCerto() override { return lugarCerto; }

    // Answers the last properties request with `instaladas`.
    void responderConsulta() {
        auto c = std::move(consultas.back());
        consultas.pop_back();
        c(instaladas);
    }
};

}  // namespace quorveline::app::testing
