/*
 * Drives code that watches a USB bus without hardware, threads or real waiting. The test announces
 * devices through BarramentoFalso, which passes them to the handler given to iniciar() and records
 * the restarts, switches and channel openings asked in return. Delays go to AgendaManual, whose
 * blocks run inside avancar(). A successful opening leaves its CanalFalso in the bus's canal,
 * where the test finds the handlers to feed bytes or end the connection.
 */
#pragma once

// Stand-ins below the USB watcher: an agenda on virtual time, a bus that
// records the actions asked of it and answers as scripted, and a channel whose
// received bytes are pushed by the test.

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>

#include "QuorvelineScreen/usb/contratos_usb.h"

namespace quorveline::testing {

// Blocks run on the caller of avancar(), in deadline order (equal deadlines in
// the order they were scheduled), with the clock set to each one's time.
class AgendaManual final : public Agenda {
  public:
    struct Prazo final : Cancelavel {
        // Only marks the item; avancar() finds the mark when the deadline comes, so cancelling is
        // allowed from inside another block.
        void cancelar() override { cancelado = true; }
        bool cancelado = false;
    };

    std::shared_ptr<Cancelavel> depois(double segundos, Bloco bloco) override {
        // NaN and negative delays become zero, so the block is due at the current time and runs on
        // the next turn of avancar().
        const double atraso = std::isnan(segundos) || segundos < 0 ? 0 : segundos;
        auto prazo = std::make_shared<Prazo>();
        pendentes_.push_back({relogio_.uptime() + std::chrono::round<Clock::Uptime>(
                                                      std::chrono::duration<double>(atraso)),
                              ordem_++, prazo, std::move(bloco)});
        return prazo;
    }
    const Clock& relogio() const override { return relogio_; }
    ManualClock& relogioManual() { return relogio_; }

    void avancar(double segundos) {
        // The end is fixed before any block moves the clock. Blocks due exactly then still run, as
        // do those scheduled on the way whose deadline fits: avancar(3) runs a block at 1 s and
        // the one it schedules 2 s later.
        const auto alvo = relogio_.uptime() + std::chrono::round<Clock::Uptime>(
                                                  std::chrono::duration<double>(segundos));
        for (;;) {
            auto proximo = std::min_element(
                pendentes_.begin(), pendentes_.end(), [](const auto& a, const auto& b) {
                    return a.quando != b.quando ? a.quando < b.quando : a.ordem < b.ordem;
                });
            if (proximo == pendentes_.end() || proximo->quando > alvo)
                break;
            // Removed before running, as the block may call depois() and reallocate the list.
            auto item = std::move(*proximo);
            pendentes_.erase(proximo);
            // Advances by the difference, so the block reads its own deadline from relogio().
            relogio_.advance(item.quando - relogio_.uptime());
            if (!item.prazo->cancelado)
                item.bloco();
            // Also called after a cancelled item. What the hook schedules is seen by the next
            // search, so follow-up work keeps its place in time.
            if (aposCadaBloco)
                aposCadaBloco();
        }
        relogio_.advance(alvo - relogio_.uptime());
    }

    // Runs after each block (the test drains its strand there).
    std::function<void()> aposCadaBloco;

  private:
    struct Item {
        Clock::Uptime quando;
        std::int64_t ordem;
        std::shared_ptr<Prazo> prazo;
        Bloco bloco;
    };
    ManualClock relogio_;
    std::vector<Item> pendentes_;
    std::int64_t ordem_ = 0;
};

// The test plays the far end by calling receber and terminar, which are set once iniciar() has
// run. Written bytes are discarded and reported as a success.
class CanalFalso final : public CanalUSB {
  public:
    void iniciar(AoReceber aoReceber, AoTerminar aoTerminar) override {
        receber = std::move(aoReceber);
        terminar = std::move(aoTerminar);
    }
    ResultadoDaEscrita escrever(const std::vector<std::uint8_t>&) override {
        return ResultadoDaEscrita::sucesso();
    }
    void encerrar() override { encerrado = true; }
    AoReceber receber;
    AoTerminar terminar;
    bool encerrado = false;
};

class BarramentoFalso final : public BarramentoUSB {
  public:
    // The poster is ignored: events reach the handler directly on the caller's thread, the first
    // of them before iniciar() returns. A refused start stores nothing, so chegou() and saiu()
    // stay without effect.
    bool iniciar(Poster, AoEvento evento) override {
        if (!podeIniciar)
            return false;
        // Starting again without parar() succeeds but keeps the first handler and does not
        // announce the devices again.
        if (aoEvento)
            return true;
        aoEvento = std::move(evento);
        // Devices already plugged in are reported as arrivals, in list order.
        for (const auto& a : presentes)
            aoEvento({EventoDoBarramento::Chegou{a}});
        return true;
    }
    void parar() override {
        // From here chegou() and saiu() do nothing until the next iniciar(). The count rises even
        // if the bus was not running.
        aoEvento = nullptr;
        ++paradas;
    }
    ResultadoDoReinicio reiniciar(std::uint64_t id) override {
        reinicios.push_back(id);
        return resultadoDoReinicio;
    }
    ResultadoDaTroca trocarParaAcessorio(std::uint64_t id,
                                         const std::vector<std::string>&) override {
        trocas.push_back(id);
        return resultadoDaTroca;
    }
    std::shared_ptr<CanalUSB> abrirCanal(std::uint32_t) override {
        // Counted before the failure check, so a test of retries sees the failed attempts too.
        // Each success replaces canal, which holds the latest one only.
        ++aberturas;
        if (!canalAbre)
            throw ErroUSB("interface do acessório ainda não apareceu");
        canal = std::make_shared<CanalFalso>();
        return canal;
    }
    bool temInterfaceAndroid(std::uint32_t locationId) override {
        return locaisAndroid.contains(locationId);
    }

    // Does not add the device to presentes, so a later iniciar() will not announce it unless the
    // test lists it there.
    void chegou(const AparelhoUSB& a) {
        if (aoEvento)
            aoEvento({EventoDoBarramento::Chegou{a}});
    }
    void saiu(std::uint64_t id) {
        if (aoEvento)
            aoEvento({EventoDoBarramento::Saiu{id}});
    }

    bool podeIniciar = true;
    std::vector<AparelhoUSB> presentes;
    AoEvento aoEvento;
    int paradas = 0;
    std::vector<std::uint64_t> reinicios;
    std::vector<std::uint64_t> trocas;
    int aberturas = 0;
    bool canalAbre = true;
    std::shared_ptr<CanalFalso> canal;
    std::set<std::uint32_t> locaisAndroid;
    ResultadoDoReinicio resultadoDoReinicio{ResultadoDoReinicio::Reiniciado{}};
    ResultadoDaTroca resultadoDaTroca{ResultadoDaTroca::Ok{2}};
};

}  // namespace quorveline::testing
