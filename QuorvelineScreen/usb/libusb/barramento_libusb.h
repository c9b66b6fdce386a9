#pragma once

// The production USB bus over libusb-1.0: hot-plug with enumeration of what is
// present, port resets, the accessory switch and the accessory's bulk channel.
// No libusb type leaks out of this header.

#include <memory>

#include "QuorvelineScreen/usb/contratos_usb.h"

namespace quorveline {

class BarramentoLibusb final : public BarramentoUSB {
  public:
    BarramentoLibusb();
    ~BarramentoLibusb() override;

    bool iniciar(Poster fila, AoEvento aoEvento) override;
    void parar() override;
    ResultadoDoReinicio reiniciar(std::uint64_t id) override;
    ResultadoDaTroca trocarParaAcessorio(std::uint64_t id,
                                         const std::vector<std::string>& textos) override;
    std::shared_ptr<CanalUSB> abrirCanal(std::uint32_t locationId) override;
    bool temInterfaceAndroid(std::uint32_t locationId) override;

    struct Estado;

  private:
    std::shared_ptr<Estado> estado_;
};

}  // namespace quorveline
