#pragma once

// The accessory switches made by this computer and the tablets whose app has
// answered over the cable, kept in the user's defaults so both survive a
// restart: "screen.usb.trocas" (JSON array, at most 32, one per location) and
// "screen.usb.jaAbriram" (at most 32 serials).

#include <memory>
#include <mutex>
#include <set>

#include "QuorvelineCore/common/defaults.h"
#include "QuorvelineScreen/usb/contratos_usb.h"

namespace quorveline {

class RegistroDeTrocasDefaults final : public RegistroDeTrocas {
  public:
    static constexpr const char* chaveTrocas = "screen.usb.trocas";
    static constexpr const char* chaveJaAbriram = "screen.usb.jaAbriram";

    explicit RegistroDeTrocasDefaults(std::shared_ptr<Defaults> defaults);

    std::vector<TrocaRegistrada> trocas() override;
    void gravar(const TrocaRegistrada& troca) override;
    void apagar(std::uint32_t locationId) override;
    bool jaAbriu(const std::string& serial) override;
    void marcarQueAbriu(const std::string& serial) override;
    void esquecer(const std::set<std::string>& seriais);

  private:
    std::vector<TrocaRegistrada> lerTrocas() const;
    void escreverTrocas(const std::vector<TrocaRegistrada>& trocas);

    std::shared_ptr<Defaults> defaults_;
    std::mutex trava_;
};

}  // namespace quorveline
