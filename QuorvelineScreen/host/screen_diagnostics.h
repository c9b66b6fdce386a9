#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "QuorvelineScreen/host/screen_types.h"

namespace quorveline {

// One display as the report lists it.
struct DisplayDoRelatorio {
    std::uint32_t id = 0;
    std::uint32_t vendor = 0;
    std::uint32_t product = 0;
    std::uint32_t serial = 0;
    bool principal = false;
    std::int64_t x = 0, y = 0, largura = 0, altura = 0;
    std::string modo;
};

// What the report says about this computer, read at the moment it is made.
struct FatosDoRelatorio {
    Instante gerado;
    std::string versaoDoSistema;
    std::string app = "?";
    std::string build = "?";
    std::string modelo = "?";
    bool displayVirtual = false;
    bool gravacaoDeTela = false;
    bool acessibilidade = false;
    std::vector<DisplayDoRelatorio> displays;
};

namespace ScreenDiagnostics {

// The plain-text diagnostics report: facts, displays, the last session
// summaries and the recent event lines.
std::string report(const FatosDoRelatorio& fatos);

// `VERSION_ID` of os-release (under `raiz`), "?" when missing.
std::string versaoDoSistema(const std::filesystem::path& raiz = "/");
// The DMI product name, "?" when unreadable.
std::string modeloDoComputador(const std::filesystem::path& raiz = "/");

// Writes the report as "quorveline-monitor-<yyyyMMdd-HHmmss>.txt" (local
// time) into `pasta`, created when missing, replacing a file of that name
// atomically. Throws on failure; returns the file's path.
std::filesystem::path exportar(const std::string& texto, const std::filesystem::path& pasta,
                               Instante agora);
// The user's XDG download folder ($XDG_CONFIG_HOME/user-dirs.dirs), else
// ~/Downloads.
std::filesystem::path pastaDeDownloads();

}  // namespace ScreenDiagnostics

}  // namespace quorveline
