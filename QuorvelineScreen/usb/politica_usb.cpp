/*
 * Recognises accessory mode from a device's ids, and frames two kinds of traffic: the control
 * requests of a switch and the bulk transfers of a block. Neither path calls libusb itself: both
 * go through functions handed in by the caller and stop at the first negative code. The texts sent
 * by ControleClassico must keep the order built by textosDoAcessorio, because the position itself
 * is sent to the device.
 */
#include "QuorvelineScreen/usb/politica_usb.h"

#include <chrono>
#include <thread>

#include "QuorvelineCore/screen/screen_accessory_strings.h"
#include "QuorvelineScreen/usb/contratos_usb.h"

namespace quorveline {

namespace PoliticaUSB {

const std::set<std::uint16_t>& pidsAcessorio() {
    static const std::set<std::uint16_t> pids{0x2D00, 0x2D01, 0x2D02, 0x2D03, 0x2D04, 0x2D05};
    return pids;
}

const std::set<std::uint16_t>& vidsAndroid() {
    static const std::set<std::uint16_t> vids{
        0x04E8, 0x18D1, 0x22B8, 0x1004, 0x2717, 0x12D1, 0x2A70, 0x22D9, 0x0FCE, 0x0BB4, 0x17EF,
        0x19D2, 0x0B05, 0x2D95, 0x2E04, 0x1949, 0x0502, 0x05C6, 0x0E8D, 0x1BBB, 0x2207, 0x04DD};
    return vids;
}

// The order is part of the protocol: entrarEmModoAcessorio sends each position as the index, so
// macDeviceId must stay at 5.
std::vector<std::string> textosDoAcessorio(const std::string& macDeviceId, bool portugues) {
    namespace S = ScreenAccessoryStrings;
    return {std::string(S::manufacturer),
            std::string(S::model),
            std::string(portugues ? S::descriptionPt : S::descriptionEn),
            std::string(S::version),
            std::string(S::uri),
            macDeviceId};
}

// Both ids must match: 0x2D01 under another vendor is not accessory mode.
bool emModoAcessorio(std::uint16_t vid, std::uint16_t pid) {
    return vid == vidGoogle && pidsAcessorio().contains(pid);
}

}  // namespace PoliticaUSB

namespace {

constexpr std::uint8_t kParaOHost = 0xC0;
constexpr std::uint8_t kParaOAparelho = 0x40;
constexpr std::uint8_t kGetProtocol = 51;
constexpr std::uint8_t kSendString = 52;
constexpr std::uint8_t kStart = 53;

}  // namespace

ControleClassico::ControleClassico(PedidoDeControle pedir, std::function<void()> pausa)
    : pedir_(std::move(pedir)), pausa_(std::move(pausa)) {
    // An empty pausa becomes a real 10 ms sleep, which blocks the calling thread after each text.
    if (!pausa_)
        pausa_ = [] { std::this_thread::sleep_for(std::chrono::milliseconds(10)); };
}

std::optional<int> ControleClassico::versaoAOA() {
    std::uint8_t resposta[2] = {0, 0};
    const int lidos = pedir_(kParaOHost, kGetProtocol, 0, 0, resposta, 2);
    if (lidos != 2)
        return std::nullopt;
    // The version arrives low byte first: bytes 2, 0 give 2, while 0, 2 would give 512.
    const int versao = resposta[0] | (resposta[1] << 8);
    if (versao == 0)
        return std::nullopt;
    return versao;
}

int ControleClassico::entrarEmModoAcessorio(const std::vector<std::string>& textos) {
    for (std::size_t i = 0; i < textos.size(); ++i) {
        std::vector<std::uint8_t> bytes(
            textos[i].begin(),
            textos[i].begin() +
                static_cast<std::ptrdiff_t>(std::min<std::size_t>(textos[i].size(), 255)));
        bytes.push_back(0);
        const int codigo = pedir_(kParaOAparelho, kSendString, 0, static_cast<std::uint16_t>(i),
                                  bytes.data(), static_cast<std::uint16_t>(bytes.size()));
        // Returning here also skips START, so a device is not started with a text missing.
        if (codigo < 0)
            return codigo;
        pausa_();
    }
    const int codigo = pedir_(kParaOAparelho, kStart, 0, 0, nullptr, 0);
    return codigo < 0 ? codigo : 0;
}

ResultadoDaEscrita escreverEmPedacos(
    const std::vector<std::uint8_t>& bloco, int maxPacote,
    const std::function<ResultadoDoEnvio(const std::uint8_t*, int)>& enviar) {
    constexpr std::size_t kMaximo = 262144;
    if (bloco.empty())
        return ResultadoDaEscrita::sucesso();
    bool algoSaiu = false;
    std::size_t inicio = 0;
    while (inicio < bloco.size()) {
        std::size_t fim = std::min(inicio + kMaximo, bloco.size());
        const std::size_t r = fim - inicio;
        // Only the last piece is shortened. With 512-byte packets, 263168 bytes go as 262144, then
        // 1023, then 1, because the remaining 1024 is a multiple. A lone byte stays as it is,
        // since shortening it would leave an empty transfer and no progress.
        if (fim == bloco.size() && r > 1 && maxPacote > 0 &&
            r % static_cast<std::size_t>(maxPacote) == 0)
            --fim;
        const int pedido = static_cast<int>(fim - inicio);
        const auto envio = enviar(bloco.data() + inicio, pedido);
        // The flag says whether part of the block already went out, in an earlier piece or in this
        // failed one.
        if (envio.codigo < 0)
            return ResultadoDaEscrita::falhou(algoSaiu || envio.transferidos > 0);
        if (envio.transferidos < pedido)
            return ResultadoDaEscrita::falhou(true);
        algoSaiu = true;
        inicio = fim;
    }
    return ResultadoDaEscrita::sucesso();
}

}  // namespace quorveline
