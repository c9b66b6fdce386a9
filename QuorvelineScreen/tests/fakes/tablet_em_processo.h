#pragma once

// A tablet in the same process as the session it talks to: a channel whose
// writes complete at once and that answers every FRAME with its statistics,
// as a fast tablet would, with the hello such a tablet sends.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

#include "QuorvelineCore/screen/screen_hello.h"
#include "QuorvelineCore/screen/screen_records.h"
#include "QuorvelineCore/screen/screen_wire.h"
#include "QuorvelineScreen/channel/canal_de_tela.h"
#include "QuorvelineScreen/channel/engine_clock.h"

namespace quorveline::testing {

// A 60 Hz tablet decoding AVC in hardware, with ten touch points.
inline ScreenHelloPayload helloDeTabletAvc(std::int64_t largura = 1280, std::int64_t altura = 800,
                                           std::int64_t proto = 1) {
    ScreenHelloPayload h;
    h.proto = proto;
    h.mode = ScreenMode::extend;
    h.app = "9.9";
    h.model = "Tablet de teste";
    h.sdk = 34;
    h.transport = ScreenTransportName::wifi;
    h.widthPx = largura;
    h.heightPx = altura;
    h.refreshHz = 60;
    ScreenDecoderInfo avc;
    avc.mime = "video/avc";
    avc.name = "c2.android.avc.decoder";
    avc.hw = true;
    avc.lowLatency = true;
    avc.ok60 = true;
    h.decoders = {avc};
    h.touch.maxPointers = 10;
    return h;
}

class TabletEmProcesso : public CanalDeTela {
  public:
    using CanalDeTela::enviar;
    void iniciar(AoReceber r, AoTerminar t) override {
        std::lock_guard l(m);
        aoReceber = std::move(r);
        aoTerminar = std::move(t);
    }
    void enviar(Bytes quadro, AoEscrever ao) override {
        const std::uint8_t tipo = quadro[4];
        const Bytes payload(quadro.begin() + 5, quadro.end());
        const auto agora = agoraNs();
        AoReceber receber;
        {
            std::lock_guard l(m);
            if (tipo == ScreenFrameType::frame)
                ++quadros;
            anotar(tipo, payload);
            receber = aoReceber;
        }
        cv.notify_all();
        if (ao)
            ao(agora);
        if (tipo == ScreenFrameType::frame && receber) {
            const auto h = ScreenFrameHeader::decode(payload);
            receber(ScreenWireItem::frame(
                        ScreenFrameType::frameStats,
                        ScreenFrameStats{h.frameId, 0, agora, agora, agora, agora}.encode()),
                    agora);
        }
    }
    std::int64_t bytesEmTransito() const override { return 0; }
    std::int64_t ultimaLeitura() const override { return agoraNs(); }
    void fechar(double) override {}

    // Hands the session a frame from the tablet.
    void dizer(std::uint8_t tipo, Bytes payload) {
        AoReceber receber;
        {
            std::lock_guard l(m);
            receber = aoReceber;
        }
        if (receber)
            receber(ScreenWireItem::frame(tipo, std::move(payload)), agoraNs());
    }

    // Until `pronto`, asked under the lock, holds; false when the time ran out.
    bool esperar(const std::function<bool()>& pronto, std::chrono::milliseconds limite) {
        std::unique_lock l(m);
        return cv.wait_for(l, limite, pronto);
    }

    int quadrosAteAgora() {
        std::lock_guard l(m);
        return quadros;
    }

    std::mutex m;
    std::condition_variable cv;
    AoReceber aoReceber;
    AoTerminar aoTerminar;
    // FRAMEs the session sent.
    int quadros = 0;

  protected:
    // Each frame the session sends, under `m`, for what a test keeps of them.
    virtual void anotar(std::uint8_t, const Bytes&) {}

    static std::int64_t agoraNs() { return MonotonicEngineClock::shared()->nanos(); }
};

}  // namespace quorveline::testing
