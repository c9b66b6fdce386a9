#pragma once

// The tablet's side of the self-test's loopback connection: TLS 1.3 to the
// host on 127.0.0.1, pinned to the host's fingerprint, a "screen.hello", then
// the rules of RegrasDoTablet on everything that comes back. Runs on a thread
// and io_context of its own.

#include <cstdint>
#include <memory>

#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/screen/screen_hello.h"
#include "QuorvelineScreen/sondas/regras_do_tablet.h"

namespace quorveline {

class TlsCredential;

class TabletSimulado {
  public:
    // Nothing starts here. `fingerprintDoHost` is the only server certificate
    // the tablet accepts. The tablet says goodbye after `quadros` frames that
    // span at least `duracaoMinimaNs` of capture time.
    TabletSimulado(std::uint16_t porta, const TlsCredential& identidade, Bytes fingerprintDoHost,
                   ScreenHelloPayload hello, std::int64_t quadros,
                   RegrasDoTablet::Original original, std::int64_t duracaoMinimaNs = 0);
    ~TabletSimulado();
    TabletSimulado(const TabletSimulado&) = delete;
    TabletSimulado& operator=(const TabletSimulado&) = delete;

    // Before iniciar(): what the tablet receives also goes to `gravador`, on
    // the tablet's thread.
    void gravarEm(RegrasDoTablet::Gravador gravador);
    // Before iniciar(): see RegrasDoTablet::julgarTelaParada.
    void julgarTelaParada();
    void iniciar();
    bool terminou() const;
    // A copy taken on the tablet's own thread.
    ResultadoDoTablet resultadoAtual();

    struct Estado;

  private:
    std::shared_ptr<Estado> estado_;
};

}  // namespace quorveline
