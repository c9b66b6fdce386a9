#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace quorveline {

// The screen engine's event log: every line goes to the system log
// ("dev.quorveline.mac" / "screen") and the last 500 stay in memory, each
// prefixed with its UTC time ("2026-03-01T14:05:09.123Z "), for the
// diagnostics report, beside the last 5 session summaries.
class Eventos {
  public:
    static constexpr std::size_t capacidade = 500;
    static constexpr std::size_t capacidadeDeResumos = 5;

    static void registrar(std::string_view linha);
    static void registrarResumo(std::string_view linha);
    static std::vector<std::string> recentes();
    static std::vector<std::string> resumos();
    // Tests start from an empty log.
    static void limpar();
};

// A tablet-given text for an audit or report line: quotes and control
// characters escaped, at most 128 characters kept.
std::string textoDoAparelho(std::string_view texto);

}  // namespace quorveline
