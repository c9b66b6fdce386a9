#pragma once

// The contracts below the USB watcher: the bus, a byte channel to an accessory
// interface, delayed work and the record of accessory switches made here, with
// the values that cross them. Each has one production implementation.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/common/error.h"
#include "QuorvelineCore/common/event_stream.h"

namespace quorveline {

// One USB device as the bus reports it. `id` changes when the device
// re-enumerates; `locationId` (the port path) does not.
struct AparelhoUSB {
    std::uint64_t id = 0;
    std::uint16_t vid = 0;
    std::uint16_t pid = 0;
    std::uint32_t locationId = 0;
    std::string serial;  // never empty
    std::string nome;
    friend bool operator==(const AparelhoUSB&, const AparelhoUSB&) = default;
};

struct EventoDoBarramento {
    struct Chegou {
        AparelhoUSB aparelho;
        friend bool operator==(const Chegou&, const Chegou&) = default;
    };
    struct Saiu {
        std::uint64_t id = 0;
        friend bool operator==(const Saiu&, const Saiu&) = default;
    };
    // Interface 0 of a device in accessory mode appeared at this location.
    struct InterfaceDeAcessorio {
        std::uint32_t locationId = 0;
        friend bool operator==(const InterfaceDeAcessorio&, const InterfaceDeAcessorio&) = default;
    };
    std::variant<Chegou, Saiu, InterfaceDeAcessorio> value;
    friend bool operator==(const EventoDoBarramento&, const EventoDoBarramento&) = default;
};

struct ResultadoDaTroca {
    struct Ok {
        int versao = 1;
        friend bool operator==(const Ok&, const Ok&) = default;
    };
    struct Falhou {
        std::string motivo;
        friend bool operator==(const Falhou&, const Falhou&) = default;
    };
    struct SemAOA {
        friend bool operator==(const SemAOA&, const SemAOA&) = default;
    };
    struct SemControle {
        friend bool operator==(const SemControle&, const SemControle&) = default;
    };
    std::variant<Ok, Falhou, SemAOA, SemControle> value;
    friend bool operator==(const ResultadoDaTroca&, const ResultadoDaTroca&) = default;
    std::string descricao() const;
};

struct ResultadoDoReinicio {
    struct DonoExclusivo {
        std::string dono;
        friend bool operator==(const DonoExclusivo&, const DonoExclusivo&) = default;
    };
    struct Falhou {
        std::string motivo;
        friend bool operator==(const Falhou&, const Falhou&) = default;
    };
    struct Reiniciado {
        friend bool operator==(const Reiniciado&, const Reiniciado&) = default;
    };
    std::variant<DonoExclusivo, Falhou, Reiniciado> value;
    friend bool operator==(const ResultadoDoReinicio&, const ResultadoDoReinicio&) = default;
};

// Outcome of one channel write; `parcial` says part of the block may have gone out.
struct ResultadoDaEscrita {
    bool ok = true;
    bool parcial = false;
    static ResultadoDaEscrita sucesso() { return {true, false}; }
    static ResultadoDaEscrita falhou(bool parcial) { return {false, parcial}; }
    friend bool operator==(const ResultadoDaEscrita&, const ResultadoDaEscrita&) = default;
};

class ErroUSB : public Error {
  public:
    using Error::Error;
};

// One accessory switch made by this computer; "hora" is wall time.
struct TrocaRegistrada {
    std::uint32_t locationId = 0;
    std::string serial;
    Clock::WallTime hora;
    friend bool operator==(const TrocaRegistrada&, const TrocaRegistrada&) = default;
};

// A byte channel to an accessory interface.
class CanalUSB {
  public:
    using AoReceber = std::function<void(std::vector<std::uint8_t>)>;
    using AoTerminar = std::function<void(std::string)>;
    virtual ~CanalUSB() = default;
    // Starts reading: blocks in stream order, never empty; the end is reported
    // once, never after encerrar().
    virtual void iniciar(AoReceber aoReceber, AoTerminar aoTerminar) = 0;
    // Blocks until the block went out or failed.
    virtual ResultadoDaEscrita escrever(const std::vector<std::uint8_t>& bloco) = 0;
    // Idempotent; may be called from any thread.
    virtual void encerrar() = 0;
};

class Cancelavel {
  public:
    virtual ~Cancelavel() = default;
    // The block will not run if it has not started.
    virtual void cancelar() = 0;
};

// Delayed work on the watcher's strand, and the time it runs on.
class Agenda {
  public:
    using Bloco = std::function<void()>;
    virtual ~Agenda() = default;
    // Once, after `segundos` (negative or not a number: as soon as possible).
    virtual std::shared_ptr<Cancelavel> depois(double segundos, Bloco bloco) = 0;
    // Intervals are measured on its monotonic uptime, stored dates on its wall time.
    virtual const Clock& relogio() const = 0;
};

class RegistroDeTrocas {
  public:
    virtual ~RegistroDeTrocas() = default;
    virtual std::vector<TrocaRegistrada> trocas() = 0;
    virtual void gravar(const TrocaRegistrada& troca) = 0;
    virtual void apagar(std::uint32_t locationId) = 0;
    virtual bool jaAbriu(const std::string& serial) = 0;
    virtual void marcarQueAbriu(const std::string& serial) = 0;
};

class BarramentoUSB {
  public:
    using AoEvento = std::function<void(const EventoDoBarramento&)>;
    virtual ~BarramentoUSB() = default;
    // Devices and accessory interfaces already present are reported before it
    // returns, on the calling thread; later events through `fila`. False only
    // when watching cannot start; a second call while watching changes nothing.
    virtual bool iniciar(Poster fila, AoEvento aoEvento) = 0;
    virtual void parar() = 0;
    virtual ResultadoDoReinicio reiniciar(std::uint64_t id) = 0;
    virtual ResultadoDaTroca trocarParaAcessorio(std::uint64_t id,
                                                 const std::vector<std::string>& textos) = 0;
    // Throws ErroUSB when no accessory interface is there yet.
    virtual std::shared_ptr<CanalUSB> abrirCanal(std::uint32_t locationId) = 0;
    virtual bool temInterfaceAndroid(std::uint32_t locationId) = 0;
};

}  // namespace quorveline
