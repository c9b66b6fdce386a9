// Accessory identification: the tables, the strings, the control requests of
// one switch on a recording stand-in for the device, and how a block is cut
// into bulk transfers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QuorvelineScreen/usb/politica_usb.h"

namespace quorveline {
namespace {

// The defaulted comparison covers the data bytes as well as the setup fields, so one EXPECT_EQ
// checks a whole request.
struct PedidoGravado {
    std::uint8_t tipo;
    std::uint8_t pedido;
    std::uint16_t valor;
    std::uint16_t indice;
    std::uint16_t tamanho;
    std::vector<std::uint8_t> dados;
    friend bool operator==(const PedidoGravado&, const PedidoGravado&) = default;
};

// Answers GET_PROTOCOL with `versao` (as `bytesDaVersao` bytes) and fails the
// request numbered `falhaNo` (from 0) with LIBUSB_ERROR_PIPE (-9).
struct AparelhoGravador {
    std::vector<PedidoGravado> pedidos;
    int versao = 2;
    int bytesDaVersao = 2;
    // Requests are numbered from 0, so -1 matches none and nothing fails.
    int falhaNo = -1;

    // The returned function points back at this recorder, which must outlive the control object
    // that uses it.
    PedidoDeControle pedir() {
        return [this](std::uint8_t tipo, std::uint8_t pedido, std::uint16_t valor,
                      std::uint16_t indice, std::uint8_t* dados, std::uint16_t tamanho) {
            PedidoGravado p{tipo, pedido, valor, indice, tamanho, {}};
            // 0x40 is a vendor request towards the device, so the buffer holds data to keep, and
            // it is copied now because the caller may reuse it. For 0xC0 the buffer is there to be
            // filled.
            if (tipo == 0x40 && dados)
                p.dados.assign(dados, dados + tamanho);
            pedidos.push_back(p);
            // The request is stored before this check, so the failing one is counted too: with
            // falhaNo 2 the third request fails and three are on record.
            if (static_cast<int>(pedidos.size()) - 1 == falhaNo)
                return -9;
            if (pedido == 51) {
                // The version travels low byte first: 2 becomes the bytes 2 and 0. Both are
                // written even when the returned count claims fewer.
                dados[0] = static_cast<std::uint8_t>(versao);
                dados[1] = static_cast<std::uint8_t>(versao >> 8);
                return bytesDaVersao;
            }
            // A libusb control transfer returns the number of bytes moved, so the full length
            // means success.
            return static_cast<int>(tamanho);
        };
    }
};

TEST(PoliticaUSBTabelas, AccessoryModeCandidatesAndStrings) {
    EXPECT_TRUE(PoliticaUSB::emModoAcessorio(0x18D1, 0x2D00));
    EXPECT_TRUE(PoliticaUSB::emModoAcessorio(0x18D1, 0x2D05));
    // Accessory product ids run from 0x2D00 to 0x2D05, and they count under vendor 0x18D1 alone.
    EXPECT_FALSE(PoliticaUSB::emModoAcessorio(0x18D1, 0x2D06));
    EXPECT_FALSE(PoliticaUSB::emModoAcessorio(0x04E8, 0x2D00));
    EXPECT_EQ(PoliticaUSB::vidsAndroid().size(), 22u);
    EXPECT_TRUE(PoliticaUSB::vidsAndroid().contains(0x04DD));

    // The position in this list is the index sent with each string, so the order is part of the
    // protocol and not just of the display.
    const auto en = PoliticaUSB::textosDoAcessorio("MAC-ID", false);
    ASSERT_EQ(en.size(), 6u);
    EXPECT_EQ(en[0], "Quorveline");
    EXPECT_EQ(en[1], "Quorveline Screen");
    EXPECT_EQ(en[2], "Extra display for your Mac");
    EXPECT_EQ(en[3], "1");
    EXPECT_TRUE(en[4].ends_with("/screen"));
    EXPECT_EQ(en[5], "MAC-ID");
    EXPECT_EQ(PoliticaUSB::textosDoAcessorio("X", true)[2], "Monitor extra para o Mac");
}

TEST(ControleClassicoPedidos, ASwitchSendsTheExactSetupPackets) {
    AparelhoGravador aparelho;
    int pausas = 0;
    ControleClassico controle(aparelho.pedir(), [&] { ++pausas; });
    EXPECT_EQ(controle.versaoAOA(), 2);
    // 300 characters do not fit: the string is cut to 255 and a zero is added, which gives the 256
    // bytes checked below.
    const std::string longo(300, 'x');
    EXPECT_EQ(controle.entrarEmModoAcessorio({"Quorveline", "", longo, "1", "u", "id"}), 0);

    // One version request, six strings and the final start make eight.
    ASSERT_EQ(aparelho.pedidos.size(), 8u);
    EXPECT_EQ(aparelho.pedidos[0], (PedidoGravado{0xC0, 51, 0, 0, 2, {}}));
    // Ten letters and the closing zero give the length of 11.
    std::vector<std::uint8_t> nome{'Q', 'u', 'o', 'r', 'v', 'e', 'l', 'i', 'n', 'e', 0};
    EXPECT_EQ(aparelho.pedidos[1], (PedidoGravado{0x40, 52, 0, 0, 11, nome}));
    // An empty string is not skipped; it goes out as a lone zero, and the later ones keep their
    // indexes.
    EXPECT_EQ(aparelho.pedidos[2], (PedidoGravado{0x40, 52, 0, 1, 1, {0}}));
    EXPECT_EQ(aparelho.pedidos[3].tamanho, 256);
    EXPECT_EQ(aparelho.pedidos[3].indice, 2);
    EXPECT_EQ(aparelho.pedidos[3].dados.back(), 0);
    EXPECT_EQ(aparelho.pedidos[3].dados[254], 'x');
    EXPECT_EQ(aparelho.pedidos[7], (PedidoGravado{0x40, 53, 0, 0, 0, {}}));
    // One pause for each of the six strings, none for the version request.
    EXPECT_EQ(pausas, 6);
}

TEST(ControleClassicoPedidos, VersionAnswersAndTheFirstFailureEndTheSwitch) {
    // Version 0 means no accessory support, and a one-byte answer is too short to trust even when
    // that byte is 1. Both give no version.
    const struct {
        int versao;
        int bytes;
        std::optional<int> esperado;
    } linhas[] = {{1, 2, 1}, {2, 2, 2}, {0, 2, std::nullopt}, {1, 1, std::nullopt}};
    for (const auto& l : linhas) {
        AparelhoGravador aparelho;
        aparelho.versao = l.versao;
        aparelho.bytesDaVersao = l.bytes;
        EXPECT_EQ(ControleClassico(aparelho.pedir(), [] {}).versaoAOA(), l.esperado);
    }

    AparelhoGravador aparelho;
    aparelho.falhaNo = 2;  // the third SEND_STRING
    ControleClassico controle(aparelho.pedir(), [] {});
    EXPECT_EQ(controle.entrarEmModoAcessorio({"a", "b", "c", "d", "e", "f"}), -9);
    // The error code came back unchanged, and neither the remaining strings nor the start request
    // went out.
    EXPECT_EQ(aparelho.pedidos.size(), 3u);
}

// A bulk transfer ends for the receiver at a packet shorter than the maximum, so a last transfer
// made of full packets would leave the end unmarked. One byte is held back and sent alone: 1024
// goes as 1023 and 1.
TEST(EscritaEmPedacos, TheLastTransferIsNeverAMultipleOfThePacketSize) {
    const struct {
        std::size_t tamanho;
        int pacote;
        std::vector<int> transferencias;
    } linhas[] = {
        {1024, 512, {1023, 1}},
        {1000, 512, {1000}},
        {1, 512, {1}},
        {262144 + 512, 512, {262144, 511, 1}},
        {262144, 512, {262143, 1}},
        {262152, 512, {262144, 8}},
    };
    for (const auto& l : linhas) {
        std::vector<int> vistas;
        const auto r = escreverEmPedacos(std::vector<std::uint8_t>(l.tamanho), l.pacote,
                                         [&](const std::uint8_t*, int n) {
                                             vistas.push_back(n);
                                             return ResultadoDoEnvio{0, n};
                                         });
        EXPECT_EQ(r, ResultadoDaEscrita::sucesso());
        EXPECT_EQ(vistas, l.transferencias) << l.tamanho;
    }

    // A timeout with nothing moved, after a transfer went out, and a short transfer.
    int chamada = 0;
    // The first call accepts its 1023 bytes and the second times out. Part of the block is already
    // out, so the result is true: the tablet holds a piece of a record.
    auto falhaNaSegunda = [&](const std::uint8_t*, int n) {
        return ++chamada == 1 ? ResultadoDoEnvio{0, n} : ResultadoDoEnvio{-7, 0};
    };
    EXPECT_EQ(escreverEmPedacos(std::vector<std::uint8_t>(1024), 512, falhaNaSegunda),
              ResultadoDaEscrita::falhou(true));
    // Nothing moved at all, so the result is false: the block failed, but the stream was not cut.
    EXPECT_EQ(escreverEmPedacos(std::vector<std::uint8_t>(10), 512,
                                [](const std::uint8_t*, int) {
                                    return ResultadoDoEnvio{-7, 0};
                                }),
              ResultadoDaEscrita::falhou(false));
    // Code 0 with 4 of 10 bytes is still a failure, and a cut one, since the tablet received those
    // four.
    EXPECT_EQ(escreverEmPedacos(std::vector<std::uint8_t>(10), 512,
                                [](const std::uint8_t*, int) {
                                    return ResultadoDoEnvio{0, 4};
                                }),
              ResultadoDaEscrita::falhou(true));
}

}  // namespace
}  // namespace quorveline

#include <fstream>
#include <regex>

namespace quorveline {
namespace {

// Reads the rules file from the source tree and compares it with the vendor table, so changing one
// without the other fails here.
TEST(RegraUdevDoCabo, OpensEveryAndroidVendorAndTheAccessoryIds) {
    std::ifstream arquivo(std::string(QUORVELINE_SOURCE_DIR) +
                          "/QuorvelineScreen/usb/70-quorveline-usb.rules");
    ASSERT_TRUE(arquivo);
    std::set<std::uint16_t> vendedores;
    bool acessorio = false;
    // Group 1 is the vendor in lower-case hex, group 2 the optional accessory product clause.
    // Lines of any other form, comments included, are skipped, so a mistyped rule shows up as a
    // missing vendor.
    const std::regex linha(
        R"re(^ATTR\{idVendor\}=="([0-9a-f]{4})"(, ATTR\{idProduct\}=="2d0\[0-5\]")?, TAG\+="uaccess"$)re");
    for (std::string texto; std::getline(arquivo, texto);) {
        std::smatch m;
        if (!std::regex_match(texto, m, linha))
            continue;
        // A rule limited to the accessory products does not open the vendor's other devices, so
        // its vendor is not added to the set.
        if (m[2].matched)
            acessorio = true;
        else
            vendedores.insert(static_cast<std::uint16_t>(std::stoi(m[1], nullptr, 16)));
    }
    EXPECT_TRUE(acessorio);
    // Equality works both ways: a vendor missing from the rules fails, and so does an extra one.
    EXPECT_EQ(vendedores, PoliticaUSB::vidsAndroid());
}

}  // namespace
}  // namespace quorveline
