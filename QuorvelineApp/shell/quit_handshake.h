#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "QuorvelineApp/ports/screen_model_port.h"

namespace quorveline::app {

// What the quit handshake needs of the extra-display engine and its cable link.
// Every call comes on the main thread; the completions must be called there too.
class QuitEngine {
  public:
    virtual ~QuitEngine() = default;
    // Stores the engine's resume grants for the next run.
    virtual void guardarRetomadas() = 0;
    // The engine's phase is idle or failed.
    virtual bool livre() const = 0;
    // How many cable devices were switched into accessory mode.
    virtual std::size_t cabosTocados() const = 0;
    // Ends every session and removes the virtual display.
    virtual void encerrar(std::function<void()> done) = 0;
    // Returns the switched cable devices to normal mode.
    virtual void devolverCabos(std::function<void()> done) = 0;
};

// Runs `work` once after `delay` on the main thread.
using Agendar = std::function<void(std::chrono::milliseconds delay, std::function<void()> work)>;

// The Qt event loop's timer.
Agendar agendarNoLaco();

// The longest a quit waits for the extra display.
inline constexpr std::chrono::milliseconds kPrazoParaSair{1000};

// Answers a request to quit. Without an engine: now. Otherwise the resume grants
// are stored first; a free engine with no cable device switched answers now.
// Else the engine is shut down (when busy), then the cable devices are returned
// (when any), and `responder` is called exactly once: when that work ends or when
// kPrazoParaSair has passed, whichever comes first.
TerminateReply respostaParaSair(QuitEngine* engine, std::function<void()> responder,
                                const Agendar& agendar,
                                const std::function<void(const std::string&)>& registrar);

}  // namespace quorveline::app
