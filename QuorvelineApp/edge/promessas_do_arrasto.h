#pragma once

// Where the files a drop only promises are written, and how a drop's promised
// files are gathered. Every drop gets a fresh private folder under the user's
// cache ("Quorveline/arrasto"); folders older than a day are purged when the
// next drop comes, never one still receiving and never through a link. A
// drop completes when every promised file has answered (arrived or failed),
// or after a minute with what did arrive, so one stuck source loses nothing
// that was already written.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "QuorvelineCore/common/clock.h"

namespace quorveline::PromessasDoArrasto {

inline constexpr std::chrono::seconds retencao{86400};
inline constexpr std::chrono::seconds prazoDaColeta{60};

// $XDG_CACHE_HOME/Quorveline/arrasto when XDG_CACHE_HOME is absolute, else
// $HOME/.cache/Quorveline/arrasto.
std::filesystem::path pastaBase(const char* xdgCacheHome, const char* home);

// Makes (or checks) the base as a private folder and a new private folder in
// it named by an upper-case UUID. Throws PrivateDirectoryError.
std::filesystem::path novaPasta(const std::filesystem::path& base);

// Removes the base's entries older than `retencao` except those named in
// `recebendo`. An entry's age runs from its birth time (or its modification
// time when that is earlier, or when the file system keeps no birth time).
// Links are removed themselves, never followed. Answers how many entries went.
int limparAntigas(const std::filesystem::path& base, Clock::WallTime agora,
                  const std::set<std::string>& recebendo);

// By file name in code-point order; equal names keep their order.
std::vector<std::filesystem::path> ordenar(std::vector<std::filesystem::path> arquivos);

// The answers of one drop's promised files; thread-safe, since the sources
// write their files on worker threads.
class Coleta {
  public:
    Coleta(std::size_t prometidos, Clock::Uptime inicio);

    // One call per promised file: the file written, or an empty path when it
    // failed. Only regular files that exist are kept.
    void respondeu(const std::filesystem::path& arquivo);
    bool completa(Clock::Uptime agora) const;
    // The kept files in name order.
    std::vector<std::filesystem::path> arquivos() const;

  private:
    mutable std::mutex lock_;
    std::size_t prometidos_;
    std::size_t respostas_ = 0;
    Clock::Uptime inicio_;
    std::vector<std::filesystem::path> arquivos_;
};

}  // namespace quorveline::PromessasDoArrasto
