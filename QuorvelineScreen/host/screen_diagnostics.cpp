/*
 * Builds the text report from facts the caller gathered plus the event log, reads the system
 * version and computer model from files under a given root, and saves a text under a dated name.
 * `report` touches no disk; its text is handed to `exportar` together with a folder, which
 * `pastaDeDownloads` can supply. The two readers answer "?" when they find no value, whereas
 * having no download folder to name is an error.
 */
#include "QuorvelineScreen/host/screen_diagnostics.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "QuorvelineCore/common/error.h"
#include "QuorvelineCore/common/files.h"
#include "QuorvelineScreen/host/eventos.h"

namespace quorveline::ScreenDiagnostics {

namespace {

std::string simNao(bool v) {
    return v ? "sim" : "nao";
}

}  // namespace

std::string report(const FatosDoRelatorio& f) {
    // Both lists are copies, so the formatting below holds no log lock and lines logged meanwhile
    // do not appear.
    const auto resumos = Eventos::resumos();
    const auto eventos = Eventos::recentes();
    std::vector<std::string> linhas;
    linhas.emplace_back("Quorveline Screen — diagnóstico do monitor");
    const std::time_t t = std::chrono::system_clock::to_time_t(f.gerado);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char gerado[32];
    std::strftime(gerado, sizeof gerado, "%Y-%m-%dT%H:%M:%SZ", &tm);
    linhas.push_back(std::string("gerado=") + gerado);
    linhas.push_back("macos=" + f.versaoDoSistema);
    linhas.push_back("app=" + f.app + " build=" + f.build);
    // The model comes from outside the program, so it is escaped and capped like a device's text.
    linhas.push_back("modelo=" + textoDoAparelho(f.modelo));
    linhas.push_back("display_virtual=" + simNao(f.displayVirtual));
    linhas.push_back("permissoes gravacao_de_tela=" + simNao(f.gravacaoDeTela) +
                     " acessibilidade=" + simNao(f.acessibilidade));
    // An empty entry becomes a blank line between sections.
    linhas.emplace_back();
    linhas.emplace_back("[displays]");
    for (const auto& d : f.displays) {
        char linha[512];
        // The mode is appended after formatting, so its length is not bound by the buffer. The
        // casts match %lld whatever type std::int64_t is on the platform.
        std::snprintf(linha, sizeof linha,
                      "id=%u vendor=0x%04X product=0x%04X serial=0x%08X principal=%s "
                      "bounds=(%lld,%lld,%lld,%lld) modo=",
                      d.id, d.vendor, d.product, d.serial, simNao(d.principal).c_str(),
                      static_cast<long long>(d.x), static_cast<long long>(d.y),
                      static_cast<long long>(d.largura), static_cast<long long>(d.altura));
        linhas.push_back(linha + d.modo);
    }
    linhas.emplace_back();
    linhas.emplace_back("[resumos]");
    linhas.insert(linhas.end(), resumos.begin(), resumos.end());
    linhas.emplace_back();
    linhas.emplace_back("[eventos]");
    linhas.insert(linhas.end(), eventos.begin(), eventos.end());
    std::string texto;
    for (const auto& l : linhas)
        texto += l + "\n";
    return texto;
}

std::string versaoDoSistema(const std::filesystem::path& raiz) {
    // The second file is tried when the first cannot be opened or has no such line; the first
    // match ends the search, even with an empty value.
    for (const auto* nome : {"etc/os-release", "usr/lib/os-release"}) {
        std::ifstream in(raiz / nome);
        std::string linha;
        while (std::getline(in, linha)) {
            if (linha.rfind("VERSION_ID=", 0) != 0)
                continue;
            // Skips the 11 characters of the key. A value of "24.04" in quotes loses them below,
            // and the length test keeps a lone quote mark from counting as a pair.
            std::string v = linha.substr(11);
            if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
                v = v.substr(1, v.size() - 2);
            return v.empty() ? "?" : v;
        }
    }
    return "?";
}

std::string modeloDoComputador(const std::filesystem::path& raiz) {
    const auto nome = files::firstLine(raiz / "sys/class/dmi/id/product_name");
    return nome.empty() ? "?" : nome;
}

std::filesystem::path exportar(const std::string& texto, const std::filesystem::path& pasta,
                               Instante agora) {
    // An existing folder is not an error; a failure to create one throws.
    std::filesystem::create_directories(pasta);
    const std::time_t t = std::chrono::system_clock::to_time_t(agora);
    std::tm tm{};
    // The name has a resolution of one second, so two exports within the same second share a file
    // and the later one replaces the earlier.
    localtime_r(&t, &tm);
    char data[32];
    std::strftime(data, sizeof data, "%Y%m%d-%H%M%S", &tm);
    const auto destino = pasta / ("quorveline-monitor-" + std::string(data) + ".txt");
    files::writeAtomically(
        destino, std::span(reinterpret_cast<const std::uint8_t*>(texto.data()), texto.size()),
        files::Permissions::systemDefault);
    return destino;
}

std::filesystem::path pastaDeDownloads() {
    const char* home = std::getenv("HOME");
    const std::filesystem::path casa = home ? home : "";
    const char* config = std::getenv("XDG_CONFIG_HOME");
    // An empty or relative value is ignored, as the XDG rules ask, in favour of ~/.config.
    const std::filesystem::path pastaConfig =
        config && config[0] == '/' ? std::filesystem::path(config) : casa / ".config";
    std::ifstream in(pastaConfig / "user-dirs.dirs");
    std::string linha;
    while (std::getline(in, linha)) {
        if (linha.rfind("XDG_DOWNLOAD_DIR=\"", 0) != 0 || linha.back() != '"')
            continue;
        // The prefix with its opening quote is 18 characters, and the closing quote is the
        // nineteenth to leave out.
        std::string v = linha.substr(18, linha.size() - 19);
        // For "$HOME/Docs" the rest is "/Docs". Its leading slash has to go, because joining an
        // absolute path would discard the home folder. A value that starts with neither $HOME nor
        // a slash is skipped and the reading goes on.
        if (v.rfind("$HOME", 0) == 0)
            return casa / std::filesystem::path(v.substr(5)).relative_path();
        if (!v.empty() && v[0] == '/')
            return v;
    }
    // Checked last, so an absolute folder found in the configuration still works without HOME.
    if (casa.empty())
        throw Error("pasta de downloads desconhecida: HOME ausente");
    return casa / "Downloads";
}

}  // namespace quorveline::ScreenDiagnostics
