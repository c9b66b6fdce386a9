#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/screen/screen_wire.h"
#include "QuorvelineScreen/channel/fim_do_canal.h"

namespace quorveline {

// The screen channel of one tablet as a session and the host use it: items in,
// encoded frames out, bytes in flight and the time of the last read counted,
// one end reported, a graceful close within a deadline.
class CanalDeTela {
  public:
    // An item and the engine time (ns) of the read that completed it.
    using AoReceber = std::function<void(const ScreenWireItem&, std::int64_t)>;
    using AoTerminar = std::function<void(const FimDoCanal&)>;
    // The engine time (ns) at which the bytes left without error.
    using AoEscrever = std::function<void(std::int64_t)>;

    virtual ~CanalDeTela() = default;

    // Starts reading; returns at once. Both callbacks run on the channel's
    // strand; `aoTerminar` at most once.
    virtual void iniciar(AoReceber aoReceber, AoTerminar aoTerminar) = 0;
    // Writes one encoded frame; any thread, never blocks. Dropped silently
    // once the channel is closing, or ended by anything but a refused stream
    // (whose BYE still has to reach the peer).
    virtual void enviar(Bytes frame, AoEscrever aoEscrever = nullptr) = 0;
    // Bytes handed over for writing whose write has not completed.
    virtual std::int64_t bytesEmTransito() const = 0;
    // Engine time of the last read that brought bytes, or of creation.
    virtual std::int64_t ultimaLeitura() const = 0;
    // Closes once nothing is in flight, or after `prazo` seconds at the
    // latest; any thread; only the first call counts.
    virtual void fechar(double prazo) = 0;

    // Encodes one frame and sends it; throws ScreenFramingError for a type
    // that is not sent or a payload outside its window.
    void enviar(std::uint8_t tipo, std::span<const std::uint8_t> payload,
                AoEscrever aoEscrever = nullptr) {
        enviar(ScreenWire::encode(tipo, payload), std::move(aoEscrever));
    }
};

}  // namespace quorveline
