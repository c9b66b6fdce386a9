#pragma once

// One drop's promised files, received into a fresh private folder under the
// user's cache on worker threads, and handed back on the main thread sorted
// by name once every promised file answered, or after a minute with what did
// arrive. Old folders are purged first, never one still receiving.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "QuorvelineApp/faixas/receptor_de_promessas.h"

class QObject;

namespace quorveline::app {

namespace RecebimentoDePromessas {

using Entao = std::function<void(std::vector<std::filesystem::path>)>;
using Registrar = std::function<void(const std::string&)>;

// The base folder of this user ($XDG_CACHE_HOME/Quorveline/arrasto).
std::filesystem::path base();

// Main thread. `entao` runs at most once, on the main thread, while
// `contexto` lives; never when the folder cannot be made (then one log line).
void receber(const std::vector<PromiseReceiver>& promessas, const std::filesystem::path& base,
             QObject* contexto, Entao entao, const Registrar& registrar);

}  // namespace RecebimentoDePromessas
}  // namespace quorveline::app
