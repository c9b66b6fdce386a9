#pragma once

// One cable link: the byte channel of a tablet in accessory mode, the records
// it carries, and the one tunnelled connection the tablet may have open at a
// time, relayed to the loopback listener. Runs on its owner's strand; writes
// to the tablet go through a thread of its own so a stuck write never holds
// the strand.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <asio/any_io_executor.hpp>

#include "QuorvelineCore/screen/aoa_link.h"
#include "QuorvelineScreen/usb/contratos_usb.h"
#include "QuorvelineScreen/usb/fila_de_escrita.h"
#include "QuorvelineScreen/usb/repasse_loopback.h"

namespace quorveline {

struct DependenciasDoRepasse {
    ProvedorDePorta porta;
    RepasseLoopback::Registrar registrar;
    RepasseLoopback::Desregistrar desregistrar;
};

class EnlaceAOA : public std::enable_shared_from_this<EnlaceAOA> {
  public:
    using Bytes = std::vector<std::uint8_t>;
    // Called on the owner's strand.
    struct Observador {
        std::function<void(std::uint8_t)> status;
        std::function<void()> abriu;
        std::function<void(std::string)> falhou;
        std::function<void(std::string)> desalinhou;
        std::function<void(std::string)> terminou;
    };

    static std::shared_ptr<EnlaceAOA> criar(std::string serial, UsbOrigin origem,
                                            std::shared_ptr<CanalUSB> canal,
                                            asio::any_io_executor fila,
                                            DependenciasDoRepasse dependencias,
                                            Observador observador);

    // The rest on the owner's strand.
    void iniciar();
    // Closes silently: relay ended, channel closed, no callback.
    void encerrar();
    // Later relays take the new origin; relays already connected keep theirs.
    void definirOrigem(UsbOrigin origem) { origem_ = std::move(origem); }
    const UsbOrigin& origem() const { return origem_; }
    bool sujo() const { return sujo_; }
    void limparSujo() { sujo_ = false; }
    bool encerrado() const { return encerrado_; }
    std::uint64_t aberturas() const { return aberturas_; }
    bool temRepasse() const { return repasse_ != nullptr; }

  private:
    EnlaceAOA(std::string serial, UsbOrigin origem, std::shared_ptr<CanalUSB> canal,
              asio::any_io_executor fila, DependenciasDoRepasse dependencias,
              Observador observador);
    void receber(const Bytes& bytes);
    void tratar(AoaRecord& registro);
    void abrirRepasse();
    void fecharRepasse();
    void escrever(std::vector<Bytes> registros, RepasseLoopback::Pronto pronto);
    void escreveu(ResultadoDaEscrita resultado);
    void repasseTerminou(const RepasseLoopback::Fim& fim);

    std::string serial_;
    UsbOrigin origem_;
    std::shared_ptr<CanalUSB> canal_;
    asio::any_io_executor fila_;
    std::unique_ptr<FilaDeEscrita> filaEscrita_;
    DependenciasDoRepasse dependencias_;
    Observador observador_;
    AoaLinkDecoder decodificador_;
    std::shared_ptr<RepasseLoopback> repasse_;
    bool encerrado_ = false;
    bool sujo_ = false;
    std::uint64_t descartadosForaDeConexao_ = 0;
    std::uint64_t aberturas_ = 0;
};

}  // namespace quorveline
