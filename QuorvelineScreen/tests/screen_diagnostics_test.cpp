// The event log's bounds and the diagnostics report and its export.
#include <gtest/gtest.h>

#include <fstream>

#include "QuorvelineScreen/host/eventos.h"
#include "QuorvelineScreen/host/screen_diagnostics.h"
#include "support/temp_dir.h"

namespace quorveline {
namespace {

// Checks that the event log keeps a bounded tail, that the report has an exact layout, and that
// system facts and exports work below a temporary directory. The log is shared by the whole
// process, so the tests that read it clear it first, or lines left by another test would shift the
// counts. Reports are compared line by line after a split that drops any text behind the last
// newline, so a report's last line is seen only if it ends in one.
std::vector<std::string> linhasDe(const std::string& texto) {
    std::vector<std::string> out;
    std::size_t inicio = 0;
    for (std::size_t fim; (fim = texto.find('\n', inicio)) != std::string::npos; inicio = fim + 1)
        out.push_back(texto.substr(inicio, fim - inicio));
    return out;
}

TEST(Eventos, KeepsTheLast500LinesAndFiveSummaries) {
    Eventos::limpar();
    for (int i = 1; i <= 501; ++i)
        Eventos::registrar("linha " + std::to_string(i));
    for (int i = 1; i <= 6; ++i)
        Eventos::registrarResumo("resumo " + std::to_string(i));
    const auto linhas = Eventos::recentes();
    ASSERT_EQ(linhas.size(), 500u);
    // "2026-03-01T14:05:09.123Z linha 2"
    EXPECT_EQ(linhas.front().substr(24), " linha 2");
    // The stamp fills indexes 0 to 23, with T at 10 and Z at 23, so substr(24) begins at the space
    // before the text.
    EXPECT_EQ(linhas.front()[10], 'T');
    EXPECT_EQ(linhas.front()[23], 'Z');
    EXPECT_EQ(linhas.back().substr(24), " linha 501");
    EXPECT_EQ(Eventos::resumos().front(), "resumo 2");
}

TEST(ScreenDiagnostics, ReportLayout) {
    Eventos::limpar();
    FatosDoRelatorio f;
    f.gerado = Instante{std::chrono::seconds{1772373909}};
    f.versaoDoSistema = "12";
    // The quote and the newline must come out escaped, since a raw newline would split this fact
    // over two lines.
    f.modelo = "Laptop \"X\"\n";
    f.displays.push_back(
        {1, 0xA1D0, 0x5C02, 0x12345678, true, -1512, 0, 1512, 982, "1512x982@1.0"});
    const auto vazio = linhasDe(ScreenDiagnostics::report(f));
    // Facts left unset still get their line, as a question mark or as nao, and empty sections keep
    // their headings.
    EXPECT_EQ(vazio,
              (std::vector<std::string>{
                  "Quorveline Screen — diagnóstico do monitor", "gerado=2026-03-01T14:05:09Z",
                  "macos=12", "app=? build=?", "modelo=Laptop \\\"X\\\"\\n", "display_virtual=nao",
                  "permissoes gravacao_de_tela=nao acessibilidade=nao", "", "[displays]",
                  "id=1 vendor=0xA1D0 product=0x5C02 serial=0x12345678 principal=sim "
                  "bounds=(-1512,0,1512,982) modo=1512x982@1.0",
                  "", "[resumos]", "", "[eventos]"}));
    Eventos::registrar("um");
    Eventos::registrarResumo("r");
    const auto cheio = linhasDe(ScreenDiagnostics::report(f));
    // The report now ends with the summary, a blank line, the [eventos] heading and the event, so
    // the summary is fourth from the end.
    EXPECT_EQ(cheio[cheio.size() - 4], "r");
    EXPECT_EQ(cheio.back().substr(24), " um");
}

TEST(ScreenDiagnostics, SystemFactsFromFiles) {
    testing::TempDir raiz;
    std::filesystem::create_directories(raiz.path() / "etc");
    std::ofstream(raiz.path() / "etc/os-release") << "NAME=\"Debian\"\nVERSION_ID=\"12\"\n";
    EXPECT_EQ(ScreenDiagnostics::versaoDoSistema(raiz.path()), "12");
    EXPECT_EQ(ScreenDiagnostics::modeloDoComputador(raiz.path()), "?");
    std::filesystem::create_directories(raiz.path() / "sys/class/dmi/id");
    std::ofstream(raiz.path() / "sys/class/dmi/id/product_name") << "ThinkPad X1\n";
    EXPECT_EQ(ScreenDiagnostics::modeloDoComputador(raiz.path()), "ThinkPad X1");
}

TEST(ScreenDiagnostics, SameSecondExportReplacesTheFile) {
    testing::TempDir raiz;
    const auto pasta = raiz.path() / "Downloads";
    const Instante agora{std::chrono::seconds{1772373909}};
    const auto primeiro = ScreenDiagnostics::exportar("um\n", pasta, agora);
    const auto segundo =
        ScreenDiagnostics::exportar("dois\n", pasta, agora + std::chrono::milliseconds(400));
    EXPECT_EQ(primeiro, segundo);
    EXPECT_EQ(primeiro.filename().string().rfind("quorveline-monitor-", 0), 0u);
    std::ifstream in(segundo);
    std::string conteudo((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(conteudo, "dois\n");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(pasta), {}), 1);
}

}  // namespace
}  // namespace quorveline
