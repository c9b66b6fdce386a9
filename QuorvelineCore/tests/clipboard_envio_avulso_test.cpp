/*
 * Checks how a one-shot send is planned for a device and how its progress is tracked until nothing
 * is pending. planejar weighs the content, the rules, the device's capabilities and file sizes,
 * and gives a plan or a refusal, which fase turns into the phase of a line. Estado then holds one
 * line per device, and acknowledgements, expiries and transfer results move the lines by
 * correlation id. Phases only move along certain paths, so the tests repeat events and send some
 * late.
 */
#include <gtest/gtest.h>

#include <map>

#include "QuorvelineCore/clipboard/envio_avulso.h"

namespace quorveline {
namespace {

using E = EnvioAvulso;
using C = ConteudoDoClipboard;
using Fase = E::Fase;
using Plano = E::Plano;
using Recusa = E::Recusa;
using Recusado = E::Recusado;

const std::set<Capability> kNenhuma{};
const std::set<Capability> kImagem{Capability::clipboardImage};
const std::set<Capability> kManual{Capability::clipboardManual};
const ClipboardUniversal kRegras{false, {"off"}};

// The lookup owns its map, so it stays valid after the caller's temporary is gone. A path that is
// not listed has no known size.
E::TamanhoDoArquivo tamanhos(std::map<std::filesystem::path, std::int64_t> t) {
    return [t = std::move(t)](const std::filesystem::path& p) -> std::optional<std::int64_t> {
        const auto it = t.find(p);
        return it == t.end() ? std::nullopt : std::optional(it->second);
    };
}

TEST(EnvioAvulso, PlansEachDevice) {
    const auto semTamanho = tamanhos({});
    // The first two sizes lie on either side of the image limit: 33,554,432 bytes still go as an
    // image, one byte more goes as a plain file.
    const auto png = tamanhos({{"/a.png", 33'554'432}, {"/b.PNG", 33'554'433}, {"/c.pdf", 10}});
    struct Caso {
        const char* nome;
        C conteudo;
        std::string para;
        std::set<Capability> caps;
        Plano esperado;
    };
    std::vector<std::filesystem::path> muitos;
    for (int i = 0; i < 1500; ++i)
        muitos.push_back("/f" + std::to_string(i));
    // Several cases pit two reasons against each other to fix the order of checks. Folders and
    // unsupported content sent to "off" report the content and not the switch, so content is
    // judged first. An image file that cannot go as an image falls back to a file transfer, while
    // a copied image has no file to fall back on and is refused. Past 1,000 files the plan keeps
    // the first 1,000.
    const std::vector<Caso> casos = {
        {"folders, even to a switched-off device", C::soPastas(), "off", kImagem,
         Plano::recusada(Recusa::Caso::pastas)},
        {"empty", C::vazio(), "d", kImagem, Plano::recusada(Recusa::Caso::vazio)},
        {"unsupported", C::naoSuportado(), "off", kImagem,
         Plano::recusada(Recusa::Caso::naoSuportado)},
        {"switched off here", C::texto(false), "off", kManual,
         Plano::recusada(Recusa::Caso::desligadoAqui)},
        {"image", C::imagem(C::Imagem::tiff, true), "d", kImagem, Plano::imagem()},
        {"image without the capability", C::imagem(C::Imagem::png, false), "d", kManual,
         Plano::recusada(Recusa::Caso::semImagemNoDestino)},
        {"sensitive text, acknowledged", C::texto(true), "d", kManual, Plano::texto(true, true)},
        {"sensitive text, old device", C::texto(true), "d", kNenhuma,
         Plano::recusada(Recusa::Caso::semSenhaNoDestino)},
        {"text, old device", C::texto(false), "d", kNenhuma, Plano::texto(false, false)},
        {"png at the limit", C::arquivos({"/a.png"}), "d", kImagem,
         Plano::imagemDoArquivo("/a.png")},
        {"png above the limit", C::arquivos({"/b.PNG"}), "d", kImagem, Plano::arquivos({"/b.PNG"})},
        {"png of unknown size", C::arquivos({"/x.png"}), "d", kImagem, Plano::arquivos({"/x.png"})},
        {"png without the capability", C::arquivos({"/a.png"}), "d", kManual,
         Plano::arquivos({"/a.png"})},
        {"pdf", C::arquivos({"/c.pdf"}), "d", kImagem, Plano::arquivos({"/c.pdf"})},
        {"two files", C::arquivos({"/a.png", "/c.pdf"}), "d", kImagem,
         Plano::arquivos({"/a.png", "/c.pdf"})},
        {"1,500 files", C::arquivos(muitos), "d", kImagem,
         Plano::arquivos({muitos.begin(), muitos.begin() + 1000})},
    };
    for (const auto& c : casos)
        EXPECT_EQ(E::planejar(c.conteudo, c.para, c.caps, kRegras, png), c.esperado) << c.nome;
    // Automatic sync being off plays no part.
    EXPECT_EQ(E::planejar(C::texto(false), "d", kManual, {false, {}}, semTamanho),
              Plano::texto(false, true));
}

TEST(EnvioAvulso, SmallRules) {
    EXPECT_EQ(E::fase(Recusa::grandeDemais(9)), Fase::recusado(Recusado::grandeDemais(9)));
    EXPECT_EQ(E::fase(Recusa::Caso::vazio), Fase::vazio());
    EXPECT_EQ(E::fase(Recusa::Caso::naoSuportado), Fase::naoSuportado());
    EXPECT_EQ(E::fase(Recusa::Caso::semSenhaNoDestino),
              Fase::recusado(Recusado::Caso::semSenhaNoDestino));
    // Sensitive text is not refused for its content alone; that depends on the device's
    // capabilities, which this call does not get.
    EXPECT_EQ(E::recusaDoConteudo(C::texto(true)), std::nullopt);
    EXPECT_EQ(E::tipo(C::arquivos({"/a", "/b"})), E::Tipo::deArquivos(2));
    EXPECT_EQ(E::tipo(C::imagem(C::Imagem::png, false)), E::Tipo::imagem());
    // An empty clipboard has no type of its own and is listed as text.
    EXPECT_EQ(E::tipo(C::vazio()), E::Tipo::texto());

    // The limit itself still counts as fitting, here and in cabe: 100 of 100 stays a PNG, 101 is
    // redone as JPEG.
    EXPECT_EQ(E::formato(100, 100), E::Formato::png);
    EXPECT_EQ(E::formato(101, 100), E::Formato::refazerComoJPEG);
    EXPECT_TRUE(E::cabe(100, 100));
    EXPECT_FALSE(E::cabe(101, 100));

    // The last extension decides, whatever its case: "/d.png.txt" is a text file, and "/png" has
    // no extension at all.
    for (const char* sim : {"/a.png", "/b.JPG", "/c.jpeg", "/d.jpe"})
        EXPECT_TRUE(E::imagemQueAtravessa(sim)) << sim;
    for (const char* nao : {"/a.pdf", "/b.tiff", "/c.heic", "/png", "/d.png.txt"})
        EXPECT_FALSE(E::imagemQueAtravessa(nao)) << nao;
}

TEST(EnvioAvulso, NamesImagesWithTheLocalTime) {
    // 14:07:09 on 5 March 2024 in São Paulo (UTC-3).
    const auto em = Clock::WallTime(std::chrono::seconds(1'709'658'429));
    // The zone is passed by name, so the result does not hang on the machine's own zone. The same
    // instant reads 14.07.09 here and 17.07.09 in UTC.
    EXPECT_EQ(E::nomeDaImagem("Área de transferência", em, "America/Sao_Paulo"),
              "Área de transferência 2024-03-05 14.07.09");
    EXPECT_EQ(E::nomeDaImagem("x", em, "UTC"), "x 2024-03-05 17.07.09");
}

E::Linha linha(std::optional<std::string> device, E::Tipo tipo, std::optional<std::string> corr,
               Fase fase) {
    return {std::move(device), "Nome", Platform::android, tipo, std::move(corr), std::move(fase)};
}

TEST(EnvioAvulso, AcknowledgementsSettleTheirOwnLine) {
    E::Estado estado{Uuid::random(), Clock::WallTime{}, {}, {}};
    estado.linhas = {
        linha("d1", E::Tipo::texto(), "c1", Fase::enviando()),
        linha("d2", E::Tipo::texto(), "c2", Fase::enviando()),
        linha("d3", E::Tipo::texto(), "c3", Fase::enviando()),
        linha("d4", E::Tipo::texto(), std::nullopt, Fase::recusado(Recusado::Caso::desligadoAqui)),
    };
    EXPECT_FALSE(estado.registrar({"c1", true, std::nullopt}, "d2"));  // another device's id
    // The id and the device must both match. A failure without a reason becomes falhaLa, and for
    // c2 below a positive acknowledgement wins over the reason that comes with it.
    EXPECT_TRUE(estado.registrar({"c1", false, std::nullopt}, "d1"));
    EXPECT_EQ(estado.linhas[0].fase, Fase::recusado(Recusado::Caso::falhaLa));
    EXPECT_TRUE(estado.registrar({"c2", true, ClipboardAckReason::denied}, "d2"));
    EXPECT_EQ(estado.linhas[1].fase, Fase::entregue());
    EXPECT_FALSE(estado.registrar({"c2", true, std::nullopt}, "d2"));  // already delivered
    EXPECT_FALSE(estado.terminou());

    // Expired, then acknowledged late.
    EXPECT_TRUE(estado.expirar("c3"));
    EXPECT_EQ(estado.linhas[2].fase, Fase::semConfirmacao(false));
    EXPECT_TRUE(estado.terminou());
    EXPECT_FALSE(estado.expirar("c3"));
    EXPECT_TRUE(estado.registrar({"c3", false, ClipboardAckReason::tooLarge}, "d3"));
    EXPECT_EQ(estado.linhas[2].fase, Fase::recusado(Recusado::Caso::grandeDemaisLa));

    const std::pair<ClipboardAckReason, Recusado::Caso> motivos[] = {
        {ClipboardAckReason::denied, Recusado::Caso::desligadoLa},
        {ClipboardAckReason::unsupportedContent, Recusado::Caso::naoAceitoLa},
        {ClipboardAckReason::failed, Recusado::Caso::falhaLa},
    };
    for (const auto& [motivo, recusado] : motivos) {
        // Each reason gets a new state, because a line that has been settled would not show what
        // the next reason does.
        E::Estado e{Uuid::random(),
                    Clock::WallTime{},
                    {linha("d", E::Tipo::texto(), "c", Fase::enviando())},
                    {}};
        EXPECT_TRUE(e.registrar({"c", false, motivo}, "d"));
        EXPECT_EQ(e.linhas[0].fase, Fase::recusado(recusado));
    }
}

TEST(EnvioAvulso, TransfersFinishFilesAndWaitForImages) {
    E::Estado estado{Uuid::random(), Clock::WallTime{}, {}, {}};
    estado.linhas = {
        linha("d1", E::Tipo::imagem(), "t1", Fase::enviando()),
        linha("d2", E::Tipo::deArquivos(3), "t2", Fase::enviando()),
        linha("d3", E::Tipo::deArquivos(1), "t3", Fase::enviando()),
        linha("d4", E::Tipo::texto(), "t4", Fase::enviando()),
    };
    // The return value says whether an acknowledgement is still to come. An image stays in
    // enviando after its bytes arrive and gives true; files are delivered by the transfer itself
    // and give false, as do a repeated end, a text line and an unknown id.
    EXPECT_TRUE(estado.transferenciaTerminou("t1"));
    EXPECT_EQ(estado.linhas[0].fase, Fase::enviando());
    EXPECT_FALSE(estado.transferenciaTerminou("t2"));
    EXPECT_EQ(estado.linhas[1].fase, Fase::entregue());
    EXPECT_FALSE(estado.transferenciaTerminou("t2"));
    EXPECT_FALSE(estado.transferenciaTerminou("t4"));
    EXPECT_EQ(estado.linhas[3].fase, Fase::enviando());
    EXPECT_FALSE(estado.transferenciaTerminou("nenhuma"));

    EXPECT_TRUE(estado.transferenciaFalhou("t3", "o aparelho recusou"));
    EXPECT_EQ(estado.linhas[2].fase, Fase::falhou("o aparelho recusou"));
    // A line that was delivered cannot fail afterwards, so the late failure is ignored.
    EXPECT_FALSE(estado.transferenciaFalhou("t2", "tarde"));
    // The image is acknowledged with the transfer id.
    EXPECT_TRUE(estado.registrar({"t1", true, std::nullopt}, "d1"));
    EXPECT_EQ(estado.linhas[0].fase, Fase::entregue());
}

TEST(EnvioAvulso, NoticesAndFinishedStates) {
    const std::string noLimite(maxClipboardBytes, 'a');
    E::Estado estado{Uuid::random(),
                     Clock::WallTime{},
                     {linha("d1", E::Tipo::texto(), "c1", Fase::enviando())},
                     {}};
    // The limit is inclusive: a text of exactly maxClipboardBytes goes out whole, and one more
    // byte brings the notice that only its beginning was sent.
    estado.avisarSeCortou(noLimite);
    EXPECT_TRUE(estado.avisos.empty());
    estado.avisarSeCortou(noLimite + "b");
    EXPECT_EQ(estado.avisos, std::set<E::Aviso>{E::Aviso::soOComecoDoTexto});

    // The single line was refused before any push and has no correlation id. Nothing was sent, so
    // there is no cut text to warn about, however long it is.
    E::Estado semPush{Uuid::random(),
                      Clock::WallTime{},
                      {linha("d1", E::Tipo::texto(), std::nullopt,
                             Fase::recusado(Recusado::Caso::semSenhaNoDestino))},
                      {}};
    semPush.avisarSeCortou(noLimite + "b");
    EXPECT_TRUE(semPush.avisos.empty());
    EXPECT_TRUE(semPush.terminou());
    // With no lines nothing is pending, so an empty state counts as finished.
    EXPECT_TRUE((E::Estado{Uuid::random(), Clock::WallTime{}, {}, {}}).terminou());
}

}  // namespace
}  // namespace quorveline
