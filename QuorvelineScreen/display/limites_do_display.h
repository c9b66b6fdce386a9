#pragma once

// A streamed display's rectangle for every touch: cached for half a second
// and forgotten as soon as the X server reports a RandR change (a mode, a
// move, an output lit or turned off).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "QuorvelineScreen/display/regras_do_display.h"

namespace quorveline {

class LimitesDoDisplay : public std::enable_shared_from_this<LimitesDoDisplay> {
  public:
    using Leitor = std::function<Retangulo(std::uint32_t)>;
    using Relogio = std::function<std::int64_t()>;

    // `displayID` 0 measures the main display. By default the bounds come
    // from RandR and the time from the engine clock.
    static std::shared_ptr<LimitesDoDisplay> criar(std::uint32_t displayID, Leitor ler = {},
                                                   Relogio relogio = {});
    ~LimitesDoDisplay();

    // Once; a second call does nothing.
    void registrar();
    // Waits for a notification being delivered to this object to finish.
    void desregistrar();
    Retangulo limites();
    // A reconfiguration notice; one that only announces the start changes nothing.
    void limitesReconfigurados(bool soOInicio);

  private:
    LimitesDoDisplay(std::uint32_t displayID, Leitor ler, Relogio relogio);

    const std::uint32_t displayID_;
    const Leitor ler_;
    const Relogio relogio_;
    std::mutex trava_;
    Retangulo cache_;
    std::int64_t lidoEm_ = 0;
    // Cleared by a reconfiguration: the next read measures again.
    bool valido_ = false;
    std::optional<std::uint64_t> ficha_;
};

// Every registered bounds cache, told of RandR changes by one watcher thread
// with its own X connection (running while anything is registered). Holds
// weak references only.
class RegistroDeReconfiguracao {
  public:
    static RegistroDeReconfiguracao& compartilhado();
    ~RegistroDeReconfiguracao();

    std::uint64_t registrar(std::weak_ptr<LimitesDoDisplay> limites);
    // Returns once no notification for this token is running (at once on
    // the notifying thread itself).
    void desregistrar(std::uint64_t ficha);
    // Tells every live registrant; also what the watcher calls.
    void notificar(bool soOInicio);
    std::size_t registrados() const;

  private:
    // A watcher stopped from its own thread: it ends by itself once it sees
    // its eventfd, and is joined (and the eventfd closed) by the next caller
    // on another thread, or at exit.
    struct Aposentado {
        std::thread vigia;
        int paraParar;
    };

    void iniciarVigia();
    void pararVigia(std::unique_lock<std::mutex>& lock);
    void juntarAposentados(std::unique_lock<std::mutex>& lock);

    mutable std::mutex trava_;
    std::condition_variable livre_;
    std::map<std::uint64_t, std::weak_ptr<LimitesDoDisplay>> inscritos_;
    std::map<std::uint64_t, int> emVoo_;
    std::uint64_t proxima_ = 1;
    std::thread vigia_;
    int paraParar_ = -1;
    std::vector<Aposentado> aposentados_;
    std::thread::id notificador_;
};

}  // namespace quorveline
