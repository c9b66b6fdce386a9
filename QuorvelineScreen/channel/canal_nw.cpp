#include "QuorvelineScreen/channel/canal_nw.h"

#include <algorithm>
#include <asio/bind_executor.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/ssl/error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <cmath>
#include <deque>
#include <vector>

#include "QuorvelineCore/screen/screen_channel_offer.h"

namespace quorveline {

// Everything the channel's asynchronous work touches. Operations in progress
// hold it strongly, so their buffers outlive them; the public object only
// tells it, when it goes, that nobody listens any more.
struct CanalNW::State : std::enable_shared_from_this<CanalNW::State> {
    using Stream = ScreenChannelOffer::TlsStream;
    using Strand = asio::strand<asio::any_io_executor>;

    struct Pending {
        Bytes frame;
        AoEscrever aoEscrever;
    };

    State(std::shared_ptr<Stream> conexao, Strand fila, Bytes sobra,
          std::shared_ptr<const EngineClock> clock)
        : conexao(std::move(conexao)),
          fila(std::move(fila)),
          sobra(std::move(sobra)),
          clock(std::move(clock)),
          closeTimer(this->fila),
          leitura(this->clock->nanos()) {}

    // ---- strand only ----
    void start(AoReceber receber, AoTerminar terminarCallback) {
        aoReceber = std::move(receber);
        aoTerminar = std::move(terminarCallback);
        if (!sobra.empty()) {
            Bytes first;
            first.swap(sobra);
            consume(first);
        }
        if (!terminou.load())
            readNext();
    }

    void readNext() {
        if (cancelled)
            return;
        conexao->async_read_some(
            asio::buffer(readBuffer.data(), readBuffer.size()),
            asio::bind_executor(
                fila, [self = shared_from_this()](std::error_code error, std::size_t count) {
                    self->readDone(error, count);
                }));
    }

    void readDone(std::error_code error, std::size_t count) {
        if (count > 0)
            consume(std::span(readBuffer.data(), count));
        if (terminou.load() || cancelled)
            return;
        if (error == asio::error::eof || error == asio::ssl::error::stream_truncated) {
            terminar(FimDoCanal::eof());
        } else if (error) {
            terminar(FimDoCanal::erro(error.message()));
        } else {
            readNext();
        }
    }

    void consume(std::span<const std::uint8_t> bytes) {
        const std::int64_t t = clock->nanos();
        leitura.store(t);
        std::vector<ScreenWireItem> items;
        try {
            items = decodificador.push(bytes);
        } catch (const ScreenFramingError& error) {
            terminar(FimDoCanal::protocolo(error.message()));
            return;
        }
        for (const auto& item : items) {
            if (terminou.load())
                return;
            if (aoReceber)
                aoReceber(item, t);
        }
    }

    void terminar(const FimDoCanal& fim) {
        if (terminou.exchange(true))
            return;
        // A stream the decoder refused leaves the link itself sound: the
        // owner's BYE, naming the fault, still goes out until fechar.
        if (fim.kind() != FimDoCanal::Kind::protocolo)
            semEscrita.store(true);
        auto callback = std::move(aoTerminar);
        aoTerminar = nullptr;
        aoReceber = nullptr;
        if (callback)
            callback(fim);
    }

    void queue(Pending pending) {
        if (cancelled) {
            transito.fetch_sub(static_cast<std::int64_t>(pending.frame.size()));
            return;
        }
        writes.push_back(std::move(pending));
        if (!writing)
            writeNext();
    }

    void writeNext() {
        if (writes.empty()) {
            writing = false;
            return;
        }
        writing = true;
        // A deque keeps the front element in place while later ones are added.
        const Bytes& frame = writes.front().frame;
        asio::async_write(*conexao, asio::buffer(frame),
                          asio::bind_executor(fila, [self = shared_from_this()](
                                                        std::error_code error, std::size_t) {
                              self->writeDone(error);
                          }));
    }

    void writeDone(std::error_code error) {
        Pending done = std::move(writes.front());
        writes.pop_front();
        transito.fetch_sub(static_cast<std::int64_t>(done.frame.size()));
        if (error) {
            // The stream is unusable: what waits behind would fail the same
            // way. The read side or the close reports the end; a close that
            // this failure lets through reports the failure, not itself.
            if (!cancelled && !falhaDeEscrita)
                falhaDeEscrita = error;
            dropQueued();
            writing = false;
            return;
        }
        // The next frame goes on the wire before the caller hears of this
        // one, so its work never stands between two writes.
        writeNext();
        if (done.aoEscrever && !abandoned)
            done.aoEscrever(clock->nanos());
    }

    void dropQueued() {
        for (const auto& pending : writes)
            transito.fetch_sub(static_cast<std::int64_t>(pending.frame.size()));
        writes.clear();
    }

    void closeAttempt(std::int64_t deadline) {
        if (!cancelled && transito.load() > 0 && clock->nanos() < deadline) {
            closeTimer.expires_after(std::chrono::nanoseconds(closePollNanos));
            closeTimer.async_wait(
                asio::bind_executor(fila, [self = shared_from_this(), deadline](std::error_code) {
                    self->closeAttempt(deadline);
                }));
            return;
        }
        // Writes that failed emptied the queue: the link broke under the
        // close, which the peer's reset or our read would have said a moment
        // later.
        terminar(falhaDeEscrita ? FimDoCanal::erro(falhaDeEscrita.message())
                                : FimDoCanal::fechadoLocalmente());
        cancel();
    }

    void cancel() {
        if (cancelled)
            return;
        cancelled = true;
        closeTimer.cancel();
        // The write on the wire (if any) completes with an error and gives its
        // bytes back; nothing queued behind it will be written.
        if (!writing)
            dropQueued();
        else if (writes.size() > 1) {
            Pending current = std::move(writes.front());
            writes.pop_front();
            dropQueued();
            writes.push_back(std::move(current));
        }
        auto& socket = conexao->next_layer();
        std::error_code ignored;
        socket.shutdown(asio::socket_base::shutdown_both, ignored);
        socket.close(ignored);
    }

    const std::shared_ptr<Stream> conexao;
    const Strand fila;
    Bytes sobra;
    const std::shared_ptr<const EngineClock> clock;
    ScreenFrameDecoder decodificador;
    AoReceber aoReceber;
    AoTerminar aoTerminar;
    std::vector<std::uint8_t> readBuffer = std::vector<std::uint8_t>(CanalNW::maxRead);
    std::deque<Pending> writes;
    bool writing = false;
    bool cancelled = false;
    std::error_code falhaDeEscrita;  // the first write that failed, before any close
    asio::steady_timer closeTimer;

    // ---- any thread ----
    std::atomic<std::int64_t> transito{0};
    std::atomic<std::int64_t> leitura;
    std::atomic<bool> terminou{false};
    // Writes are dropped: the link failed, the peer left or we closed.
    std::atomic<bool> semEscrita{false};
    std::atomic<bool> fechando{false};
    // The public object is gone: no callback runs any more.
    std::atomic<bool> abandoned{false};
};

std::shared_ptr<CanalNW> CanalNW::create(const ScreenChannelOffer& offer,
                                         std::shared_ptr<const EngineClock> clock) {
    auto state =
        std::make_shared<State>(offer.connection, offer.strand, offer.leftover, std::move(clock));
    return std::shared_ptr<CanalNW>(new CanalNW(std::move(state)));
}

CanalNW::~CanalNW() {
    state_->abandoned.store(true);
    // A close already under way keeps its deadline, so what was sent before
    // it (a BYE) still leaves; its pending attempt holds the state.
    const bool fechando = state_->fechando.load();
    asio::post(state_->fila, [state = state_, fechando] {
        state->aoReceber = nullptr;
        state->aoTerminar = nullptr;
        state->terminou.store(true);
        state->semEscrita.store(true);
        if (!fechando)
            state->cancel();
    });
}

void CanalNW::iniciar(AoReceber aoReceber, AoTerminar aoTerminar) {
    asio::post(state_->fila, [state = state_, aoReceber = std::move(aoReceber),
                              aoTerminar = std::move(aoTerminar)]() mutable {
        if (state->abandoned.load())
            return;
        state->start(std::move(aoReceber), std::move(aoTerminar));
    });
}

void CanalNW::enviar(Bytes frame, AoEscrever aoEscrever) {
    if (state_->fechando.load() || state_->semEscrita.load())
        return;
    state_->transito.fetch_add(static_cast<std::int64_t>(frame.size()));
    asio::post(state_->fila,
               [state = state_,
                pending = State::Pending{std::move(frame), std::move(aoEscrever)}]() mutable {
                   state->queue(std::move(pending));
               });
}

std::int64_t CanalNW::bytesEmTransito() const {
    return state_->transito.load();
}

std::int64_t CanalNW::ultimaLeitura() const {
    return state_->leitura.load();
}

void CanalNW::fechar(double prazo) {
    if (state_->fechando.exchange(true))
        return;
    // A year is as good as forever and keeps the sum in range.
    const double seconds = std::isfinite(prazo) ? std::clamp(prazo, 0.0, 3.2e7) : 0.0;
    const std::int64_t deadline =
        state_->clock->nanos() + static_cast<std::int64_t>(std::llround(seconds * 1e9));
    asio::post(state_->fila, [state = state_, deadline] { state->closeAttempt(deadline); });
}

}  // namespace quorveline
