#pragma once

// When the encoder will be free, for the capture to time its next picture by.
// A picture read while the encoder still works on the one before waits behind
// it, and on two cores its reading slows that encode too; read just in time,
// a picture's capture to encoded frame is its own capture plus its own encode,
// and it shows the screen as late as possible. The encoder reports each
// picture it takes and finishes; the capture asks when to begin and sleeps on
// aviso() for an encode that runs late. Times in nanoseconds on the engine
// clock.

#include <cstdint>
#include <mutex>
#include <optional>

namespace quorveline {

class VezDoCodificador {
  public:
    VezDoCodificador();
    ~VezDoCodificador();
    VezDoCodificador(const VezDoCodificador&) = delete;
    VezDoCodificador& operator=(const VezDoCodificador&) = delete;

    // The encoder's side.
    // A picture was handed in at `t`.
    void entrou(std::int64_t t);
    // The encoder took a picture up at `t`.
    void comecou(std::int64_t t);
    // And finished it at `t`: aviso() turns readable.
    void terminou(std::int64_t t);
    // Nothing more comes out: no source waits for it from now on.
    void encerrou();

    // The source's side: when to begin a picture whose capture takes
    // `captura` so that it reaches the encoder as it frees up: `agora` when
    // it is free. None while it works past the time its encodes take (or
    // before the first has been timed): wait for aviso().
    std::optional<std::int64_t> inicio(std::int64_t agora, std::int64_t captura) const;
    // Readable once an encode ended since the last consumirAviso(); -1
    // without an eventfd.
    int aviso() const { return aviso_; }
    void consumirAviso();

  private:
    mutable std::mutex trava_;
    // Handed in and not finished: the one being encoded and one waiting.
    int emVoo_ = 0;
    // When the one being encoded began.
    std::int64_t desde_ = 0;
    bool encerrado_ = false;
    // An encode's smoothed time and mean deviation: an encode is expected to
    // end within both, deviation twice, after it began.
    bool medido_ = false;
    std::int64_t media_ = 0;
    std::int64_t desvio_ = 0;
    int aviso_ = -1;
};

}  // namespace quorveline
