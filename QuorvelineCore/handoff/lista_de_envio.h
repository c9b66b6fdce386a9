#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorveline::handoff {

// The hand-off of files from the file manager to the running application: the
// share tool writes the chosen paths into a list file in a private folder and
// opens a "quorveline://send?lista=<path>" link; the application reads the list
// and deletes it. Both sides find the folder by the same rule.

// "quorveline/envio" inside $XDG_RUNTIME_DIR when that is absolute, else inside
// $XDG_CACHE_HOME (absolute) or ~/.cache. Both levels are made 0700 and checked
// to be real directories owned by this user. Throws PrivateDirectoryError.
std::filesystem::path pastaDeEnvio();
// The same rule with the variables given (null for unset).
std::filesystem::path pastaDeEnvio(const char* runtimeDir, const char* cacheHome, const char* home);

// "envio-<UUID>.json" with a new upper-case UUID.
std::string novoNomeDeLista();
// Whether a file name has that form (a canonical UUID, either case).
bool ehNomeDeLista(std::string_view name);

// The list's text: a compact JSON array of the paths.
std::string codificarLista(const std::vector<std::string>& paths);
// Writes the list into `pasta` under a new name: 0600, synced, renamed into
// place. Returns its path. Throws FileError.
std::filesystem::path gravarLista(const std::vector<std::string>& paths,
                                  const std::filesystem::path& pasta);
// A "send" link that carries the list's path, percent-encoded.
std::string linkDeEnvio(const std::filesystem::path& lista);

// The application's side.
struct LeituraDaLista {
    enum class Caso {
        lida,      // read, then deleted
        ilegivel,  // ours but not a JSON array of strings: deleted
        recusada,  // not a list of the hand-off folder: neither read nor deleted
    };
    Caso caso = Caso::recusada;
    std::vector<std::filesystem::path> arquivos;  // lida
    std::string motivo;                           // recusada
};

// Reads the list at `lista` only when its real path lies directly in `pasta`,
// its name has the list form, and, opened without following a link, it is a
// regular file of this user; then deletes it.
LeituraDaLista lerLista(const std::filesystem::path& lista, const std::filesystem::path& pasta);

}  // namespace quorveline::handoff
