/*
 * MonitorRig builds a ScreenModel out of minimal parts, swapping in its own permission checks, log
 * and notifier, and attached() then hands that model the fake host and cable link. Tests push
 * events in through emit() on either double and read back what the model did as strings in call
 * order, such as "revoke(TAB)". The notifier writes to a list shared with the rig, while shutdowns
 * and stops are counted in atomics instead of listed.
 */
#pragma once

// Doubles of what the monitor model drives: the screen engine, the cable link,
// the notifier and the permission checks. Each records the calls it gets.

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "QuorvelineApp/monitor/screen_model.h"
#include "QuorvelineCore/common/memory_defaults.h"
#include "QuorvelineScreen/host/sessao_do_host.h"

namespace quorveline::app::testing {

class FakeHost final : public ScreenHosting {
  public:
    EventStream<ScreenEvent>& events() override { return events_; }
    void accept(ScreenChannelOffer) override { calls.push_back("accept"); }
    void setMode(::quorveline::ScreenMode mode, const std::string& id) override {
        calls.push_back("setMode(" + std::string(rawValue(mode)) + "," + id + ")");
    }
    void setPlacement(::quorveline::ScreenPlacement p, const std::string& id) override {
        calls.push_back("setPlacement(" + std::string(rawValue(p)) + "," + id + ")");
    }
    void setTouchEnabled(bool on) override {
        calls.push_back(std::string("setTouchEnabled(") + (on ? "true" : "false") + ")");
    }
    void disconnect() override { calls.push_back("disconnect"); }
    void revoke(const std::string& id) override { calls.push_back("revoke(" + id + ")"); }
    void bringWindowsBack() override { calls.push_back("bringWindowsBack"); }
    // Returns a copy of what the test put in grants and leaves no entry in calls.
    std::map<std::string, Instante> quitResumeGrants() override { return grants; }
    // The count goes up before the wait, so a test can see that shutdown was reached while it
    // still hangs. The calling thread stays blocked until release is true, so a test that sets
    // hangs must also set release before it joins that thread.
    void shutdown() override {
        shutdowns.fetch_add(1);
        if (hangs) {
            // An engine that never finishes: the quit must not wait for it.
            while (!release.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void emit(ScreenEvent e) { events_.emit(std::move(e)); }

    std::vector<std::string> calls;
    std::map<std::string, Instante> grants;
    // A plain bool, unlike its atomic neighbours: set it before another thread can call
    // shutdown().
    bool hangs = false;
    std::atomic<bool> release{false};
    std::atomic<int> shutdowns{0};

  private:
    EventStream<ScreenEvent> events_;
};

class FakeUsb final : public UsbScreenLinking {
  public:
    EventStream<UsbLinkEvent>& events() override { return events_; }
    // Policies are kept whole and in order, so the last element is the one in force.
    void setPolicy(const UsbPolicy& p) override { policies.push_back(p); }
    void start() override { calls.push_back("start"); }
    // Counted in stops alone; looking for "stop" in calls finds nothing.
    void stop() override { stops.fetch_add(1); }
    void use(const std::string& s) override { calls.push_back("use(" + s + ")"); }
    void ignore(const std::string& s) override { calls.push_back("ignore(" + s + ")"); }
    void retry(const std::string& s) override { calls.push_back("retry(" + s + ")"); }
    std::optional<UsbOrigin> origin(std::uint16_t) const override { return std::nullopt; }
    void emit(UsbLinkEvent e) { events_.emit(std::move(e)); }

    std::vector<std::string> calls;
    std::vector<UsbPolicy> policies;
    std::atomic<int> stops{0};

  private:
    EventStream<UsbLinkEvent> events_;
};

// The model gets its notifier from a factory as a unique_ptr, so the log is shared: it outlives
// the notifier, and a later notifier from the same rig appends to it.
class FakeAvisos final : public AvisosDoMonitor {
  public:
    explicit FakeAvisos(std::shared_ptr<std::vector<std::string>> log, bool pode)
        : log_(std::move(log)), pode_(pode) {}
    // Answers before returning, with the value fixed at construction.
    void podeNotificar(std::function<void(bool)> r) override { r(pode_); }
    void oferecerCabo(const std::string& s, const std::string& p) override {
        log_->push_back("oferecer(" + s + "," + p + ")");
    }
    void retirarOferta(const std::string& s) override {
        log_->push_back("retirarOferta(" + s + ")");
    }
    void avisarPausa() override { log_->push_back("avisarPausa"); }
    void retirarPausa() override { log_->push_back("retirarPausa"); }
    void avisarOcupado(const std::string& t, const std::string& p) override {
        log_->push_back("avisarOcupado(" + t + "," + p + ")");
    }
    void retirarOcupado() override { log_->push_back("retirarOcupado"); }

  private:
    std::shared_ptr<std::vector<std::string>> log_;
    bool pode_;
};

class FakeVerificador final : public VerificadorDePermissoes {
  public:
    // Any permission other than screenRecording is answered with acessibilidade.
    bool tem(ScreenPermission p) const override {
        return p == ScreenPermission::screenRecording ? gravacao : acessibilidade;
    }
    bool gravacao = true;
    bool acessibilidade = true;
};

// A monitor model over the doubles, with its windows, log and notices recorded.
struct MonitorRig {
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
    std::shared_ptr<FakeUsb> usb = std::make_shared<FakeUsb>();
    std::shared_ptr<FakeVerificador> verificador = std::make_shared<FakeVerificador>();
    std::shared_ptr<std::vector<std::string>> avisos = std::make_shared<std::vector<std::string>>();
    std::vector<std::string> log;
    std::vector<std::string> janelas;
    bool podeNotificar = true;
    // Declared last so it is destroyed first, while the log and window lists its callbacks write
    // to still exist.
    std::unique_ptr<ScreenModel> model;

    // The callbacks capture this, so the rig must not be moved or copied while its model lives.
    // podeNotificar is read when the factory runs; changing it later does not affect a notifier
    // already made.
    ScreenModel& make(std::function<void(ScreenModel::Partes&)> ajustar = {}) {
        ScreenModel::Partes p = ScreenModel::Partes::minimas(defaults);
        p.verificador = verificador;
        p.registrar = [this](const std::string& line) { log.push_back(line); };
        p.avisos = [this]() -> std::unique_ptr<AvisosDoMonitor> {
            return std::make_unique<FakeAvisos>(avisos, podeNotificar);
        };
        // Runs after the doubles are in place, so a test can replace any of them.
        if (ajustar)
            ajustar(p);
        model = std::make_unique<ScreenModel>(std::move(p));
        model->setAbrirJanela([this](const std::string& id) { janelas.push_back("abrir " + id); });
        model->setFecharJanela(
            [this](const std::string& id) { janelas.push_back("fechar " + id); });
        return *model;
    }
    // Reuses a model already made, so a test needing custom parts calls make(ajustar) first, then
    // this.
    ScreenModel& attached(std::shared_ptr<TrustStore> store = nullptr) {
        ScreenModel& m = model ? *model : make();
        m.attach(host, usb, std::move(store));
        return m;
    }
};

inline motor::ScreenSessionInfo infoDoTablet(std::string id = "TAB",
                                             std::string nome = "Galaxy Tab") {
    return {std::move(id), std::move(nome), ::quorveline::ScreenTransportKind::usb,
            ::quorveline::ScreenMode::extend};
}

// Wraps a phase as the event that FakeHost::emit() takes.
inline ScreenEvent faseEvento(ScreenPhase p) {
    return ScreenEvent{ScreenEvent::Phase{std::move(p)}};
}

}  // namespace quorveline::app::testing
