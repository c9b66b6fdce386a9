#pragma once

// Which USB devices are tablets worth offering, which are already in accessory
// mode, and the accessory control requests that switch a device.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvelineScreen/usb/contratos_usb.h"

namespace quorveline {

namespace PoliticaUSB {

inline constexpr std::uint16_t vidGoogle = 0x18D1;
inline constexpr std::uint16_t vidApple = 0x05AC;

const std::set<std::uint16_t>& pidsAcessorio();
const std::set<std::uint16_t>& vidsAndroid();
std::vector<std::string> textosDoAcessorio(const std::string& macDeviceId, bool portugues);
bool emModoAcessorio(std::uint16_t vid, std::uint16_t pid);

}  // namespace PoliticaUSB

// One control request on the default pipe; answers the bytes moved or a
// negative libusb error code. `dados` is read or written per the direction bit.
using PedidoDeControle =
    std::function<int(std::uint8_t tipo, std::uint8_t pedido, std::uint16_t valor,
                      std::uint16_t indice, std::uint8_t* dados, std::uint16_t tamanho)>;

// The accessory requests of one switch, sent through `pedir` (1000 ms each in
// production). Holds no state between calls.
class ControleClassico {
  public:
    explicit ControleClassico(PedidoDeControle pedir, std::function<void()> pausa = {});
    // GET_PROTOCOL: the version, or none for a failure, a short answer or 0.
    std::optional<int> versaoAOA();
    // SEND_STRING for each text (first 255 UTF-8 bytes plus a 0), then START;
    // the first failure's code ends it. 0 for success.
    int entrarEmModoAcessorio(const std::vector<std::string>& textos);

  private:
    PedidoDeControle pedir_;
    std::function<void()> pausa_;
};

// Cuts one block into bulk OUT transfers: at most 262144 bytes each, and the
// last one never a multiple of the packet size (its final byte goes alone), so
// the tablet's read ends without a zero-length packet. `enviar` moves one
// transfer and answers a libusb code and the bytes moved.
struct ResultadoDoEnvio {
    int codigo = 0;
    int transferidos = 0;
};
ResultadoDaEscrita escreverEmPedacos(
    const std::vector<std::uint8_t>& bloco, int maxPacote,
    const std::function<ResultadoDoEnvio(const std::uint8_t*, int)>& enviar);

}  // namespace quorveline
