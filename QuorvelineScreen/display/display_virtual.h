#pragma once

// One virtual display the program created: a spare RandR output lit with a
// mode of its own, labelled with our vendor, product and the tablet's serial.
// `liberar` turns it off again and waits until the server no longer lists it.

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "QuorvelineScreen/util/atomico.h"

struct QRVLDisplay;

namespace quorveline {

struct ErroDisplay {
    std::string texto;
    friend bool operator==(const ErroDisplay&, const ErroDisplay&) = default;
};

class DisplayVirtual {
  public:
    struct Milimetros {
        double largura = 0;
        double altura = 0;
    };
    struct Remocao {
        bool removido = false;
        std::int64_t ms = 0;
    };

    // One creation attempt (no retries). The pixel sides are rounded down
    // to even; the millimetres default to 220 pixels per inch.
    static std::variant<std::shared_ptr<DisplayVirtual>, ErroDisplay> criar(
        const std::string& nome, std::uint32_t serial, std::int64_t pixelsL, std::int64_t pixelsA,
        double hz, std::optional<Milimetros> milimetros);

    ~DisplayVirtual();
    DisplayVirtual(const DisplayVirtual&) = delete;
    DisplayVirtual& operator=(const DisplayVirtual&) = delete;

    // None when already released; otherwise whether the display left the
    // list within 2 s (polled every 50 ms) and how long that took.
    asio::awaitable<std::optional<Remocao>> liberar();

    std::uint32_t displayID() const { return displayID_; }
    std::int64_t pixelsL() const { return pixelsL_; }
    std::int64_t pixelsA() const { return pixelsA_; }
    double hz() const { return hz_; }
    std::uint32_t serial() const { return serial_; }
    std::int64_t msCriacao() const { return msCriacao_; }

    // Releases past their removal and not yet finished; the clock (engine
    // nanoseconds) at which the last one ended, 0 for none.
    static Atomico<std::int64_t>& remocoesEmCurso();
    static Atomico<std::int64_t>& ultimaRemocaoNs();

  private:
    DisplayVirtual(QRVLDisplay* objeto, std::uint32_t id, std::int64_t l, std::int64_t a, double hz,
                   std::uint32_t serial, std::int64_t ms);

    std::mutex trava_;
    QRVLDisplay* objeto_;
    const std::uint32_t displayID_;
    const std::int64_t pixelsL_;
    const std::int64_t pixelsA_;
    const double hz_;
    const std::uint32_t serial_;
    const std::int64_t msCriacao_;
};

}  // namespace quorveline
