// Two computers' arrangements over two real control servers on loopback: one
// dials the other, each edits its own view while the other's placements are
// still on the wire, and both end mirrored.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <mutex>
#include <random>
#include <thread>

#include "QuorvelineApp/edge/organizacao_das_bordas.h"
#include "QuorvelineApp/model/core_services.h"
#include "QuorvelineApp/tests/edge/edicao_ao_acaso.h"
#include "QuorvelineCore/common/memory_defaults.h"
#include "QuorvelineCore/discovery/avahi/avahi_service_advertiser.h"
#include "QuorvelineCore/identity/certificate_identity.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/identity/trust_store.h"
#include "QuorvelineCore/session/caixa_da_discagem.h"
#include "QuorvelineCore/session/control_server.h"
#include "support/temp_dir.h"

namespace quorveline::app {
namespace {

using namespace std::chrono_literals;

// One computer: its server, and its arrangement fed by that server's events.
struct ComputadorReal final : OrganizacaoDasBordas::Arredores {
    // The arrangement is built last, in the body, because it receives this object as its
    // surroundings and the answers below read the server and the identity. Both core_ and
    // confianca_ take a path from dir_, so dir_ must be initialised before them.
    explicit ComputadorReal(const std::string& nome)
        : core_(std::make_shared<CoreServices>(dir_.path())),
          identidade(CertificateIdentity::generate("Quorveline", std::chrono::system_clock::now())),
          confianca_(std::make_shared<TrustStore>(dir_.path() / "confianca")) {
        ControlServer::Config config;
        config.displayName = nome;
        config.appVersion = "1.2.3";
        config.extraCapabilities = {Capability::drag, Capability::dragComputer,
                                    Capability::dragColor};
        ControlServer::Dependencies deps{
            identidade, confianca_, std::make_shared<AvahiServiceAdvertiser>(), nullptr, nullptr,
            nullptr,    nullptr};
        servidor = ControlServer::create(core_->executor(), std::move(deps), std::move(config));
        // The inline poster runs this handler on the server thread that raised the event, so it
        // just queues a copy under the lock. The arrangement itself is touched from the test's
        // thread, through entregar().
        servidor->events().attach(inlinePoster(), [this](const ControlServerEvent& e) {
            std::lock_guard trava(trava_);
            fila_.push_back(e);
        });
        o = std::make_unique<OrganizacaoDasBordas>(defaults_, *this);
    }
    ~ComputadorReal() override {
        servidor->stop();
        std::this_thread::sleep_for(100ms);
        // The server's threads end before the queue they write to goes.
        servidor.reset();
        // The server was created on this object's executor, so core_ is let go after the server.
        core_.reset();
    }

    // Records trust in one direction, so the test calls it on both computers. It also sets outro_,
    // which alvos() and pareados() hand to the arrangement, so it has to run before comecar().
    void confiar(const ComputadorReal& outro) {
        outro_ = outro.identidade.deviceId();
        TrustedPeer par;
        par.deviceId = outro.identidade.deviceId();
        par.fingerprint = DeviceIdentifier::base64URLEncode(outro.identidade.fingerprint());
        par.displayName = "Outro";
        par.platform = Platform::macos;
        par.pairedAt = 1'700'000'000'000;
        confianca_->add(par);
    }

    // Applies what the server reported; true when something came.
    bool entregar() {
        std::deque<ControlServerEvent> chegaram;
        {
            // The lock covers the swap alone. Applying an event can make the arrangement send a
            // reply, and holding the mutex through that would block server threads that want to
            // queue more.
            std::lock_guard trava(trava_);
            chegaram.swap(fila_);
        }
        for (const ControlServerEvent& e : chegaram) {
            if (const auto* l = std::get_if<server_event::Listening>(&e))
                porta = l->port;
            else if (const auto* s = std::get_if<server_event::SessionOpened>(&e))
                abertas.push_back(s->deviceId);
            else if (const auto* a = std::get_if<server_event::DragArrange>(&e)) {
                // Counted per arrangement event, so the total can be compared with the other
                // side's enviados once the wire is quiet.
                ++recebidos;
                o->receberEspelho(a->arrangement, a->deviceId);
            }
        }
        return !chegaram.empty();
    }

    std::vector<ArranjoDasBordas::Alvo> alvos() const override { return {{outro_, true, true}}; }
    // Asks the server afresh on each call: the answer stays computadorSemArrasto until the peer's
    // capabilities include dragComputer. The test waits for that change before it starts the
    // arrangements.
    AceiteDoArrasto::Remetente remetente(const std::string& id) const override {
        return servidor->capabilities(id).contains(Capability::dragComputer)
                   ? AceiteDoArrasto::Remetente::computadorComArrasto
                   : AceiteDoArrasto::Remetente::computadorSemArrasto;
    }
    std::set<std::string> semCimaNemEmbaixo() const override { return {}; }
    std::set<std::string> pareados() const override { return {outro_}; }
    std::optional<std::string> eu() const override { return identidade.deviceId(); }
    bool temServidor() const override { return true; }
    // Counts the call before handing it to the server, whether or not it gets through, so a lost
    // message shows up as a difference from the peer's recebidos.
    void mandarArranjo(const std::string& para, const DragArrangePayload& carga) override {
        ++enviados;
        servidor->sendDrag(para, carga);
    }
    // Colours, strips and log lines have no outlet here; the test reads the final colours from the
    // arrangement itself.
    void definirCores(const std::map<std::string, CorDaBorda>&) override {}
    void atualizarBordas() override {}
    void registrar(const std::string&) override {}

    // Declared first, destroyed last: the server's threads write here.
    quorveline::testing::TempDir dir_;
    std::mutex trava_;
    std::deque<ControlServerEvent> fila_;
    MemoryDefaults defaults_;
    std::string outro_;
    std::shared_ptr<CoreServices> core_;
    CertificateIdentity identidade;
    std::shared_ptr<TrustStore> confianca_;
    std::shared_ptr<ControlServer> servidor;
    std::unique_ptr<OrganizacaoDasBordas> o;
    std::optional<std::uint16_t> porta;
    std::vector<std::string> abertas;
    int enviados = 0;
    int recebidos = 0;
};

// Applies both computers' events on the calling thread before each check, so a condition may read
// porta or abertas without a lock. Returns false once ten seconds pass without the condition
// holding.
template <typename Pred>
bool convergenciaAte(Pred pronto, ComputadorReal& x, ComputadorReal& y) {
    const auto fim = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < fim) {
        x.entregar();
        y.entregar();
        if (pronto())
            return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// Checks that the two arrangements agree after 1000 rounds of edits that cross on the wire. The
// setup order matters: trust, listen, dial, capabilities on both sides, then comecar() and the
// session notice.
TEST(ConvergenciaReal, TwoServersEndMirroredAfterRandomEditsOnBothSides) {
    ComputadorReal x("Estúdio X");
    ComputadorReal y("Estúdio Y");
    x.confiar(y);
    y.confiar(x);
    x.servidor->start(std::nullopt, std::nullopt, std::nullopt);
    // The port is not chosen here; it becomes known when the Listening event is applied, and the
    // dial below needs it.
    ASSERT_TRUE(convergenciaAte([&] { return x.porta.has_value(); }, x, y));
    ServiceEndpoint endereco;
    endereco.name = "Estúdio X";
    endereco.type = "_quorveline._tcp";
    endereco.domain = "local";
    endereco.host = "x.local";
    endereco.address = "127.0.0.1";
    endereco.port = *x.porta;
    // Only x listens; y just dials out. The endpoint is filled in by hand with the port x
    // reported, so finding x does not depend on discovery.
    auto discagem = y.servidor->iniciarDiscagem(
        endereco, x.identidade.fingerprint(),
        [](const std::string&, const std::optional<ServiceEndpoint>&) {},
        [](const FimDaLigacao&) {});
    // An open session is not enough: each side must also see the other as a computer with drag, or
    // remetente() would still answer computadorSemArrasto to the first placements.
    ASSERT_TRUE(convergenciaAte(
        [&] {
            return !x.abertas.empty() && !y.abertas.empty() &&
                   x.remetente(y.identidade.deviceId()) ==
                       AceiteDoArrasto::Remetente::computadorComArrasto &&
                   y.remetente(x.identidade.deviceId()) ==
                       AceiteDoArrasto::Remetente::computadorComArrasto;
        },
        x, y));
    const std::string idX = x.identidade.deviceId();
    const std::string idY = y.identidade.deviceId();
    using enum DragSide;
    // The sizes differ on purpose of the check: x has 300 × 200 behind all four walls, y has 520 ×
    // 290 behind left and bottom and 340 × 220 behind right and top, so the walls that meet have
    // unequal lengths.
    x.o->comecar(
        {{{left, {300, 200}}, {right, {300, 200}}, {top, {300, 200}}, {bottom, {300, 200}}}});
    y.o->comecar(
        {{{left, {520, 290}}, {right, {340, 220}}, {top, {340, 220}}, {bottom, {520, 290}}}});
    // SessionOpened events are merely recorded by entregar(), so the arrangements are told of the
    // session here, after both have their walls.
    x.o->abriuSessaoDoArrasto(idY);
    y.o->abriuSessaoDoArrasto(idX);

    std::mt19937 rng(20261214);
    // Draws from 0 to n - 1, so n must be above zero. Both sides share one seeded generator, which
    // fixes the sequence of draws; the moment at which messages arrive still varies between runs.
    const auto sorteio = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::vector<ArranjoComCores> retratosX, retratosY;
    // Both sides edit before either queue is applied, so y's edit in a round is made without x's
    // edit of that same round.
    for (int passo = 0; passo < 1000; ++passo) {
        for (ComputadorReal* lado : {&x, &y}) {
            const std::string outro = lado == &x ? idY : idX;
            auto& retratos = lado == &x ? retratosX : retratosY;
            // The snapshot is taken before the edit, so the editor has this side's earlier states,
            // the present one included, to draw on.
            retratos.push_back(lado->o->comCores());
            quorveline::testing::editarAoAcaso(*lado->o, outro, retratos, sorteio);
        }
        // What already arrived is applied between edits; the rest stays in flight.
        x.entregar();
        y.entregar();
    }
    // Quiet for half a second on both sides: nothing is on the wire any more.
    auto calmoDesde = std::chrono::steady_clock::now();
    // Each arrival restarts the half second: one at 300 ms moves the earliest end to 800 ms. The
    // 20 s limit ends the loop if the two sides keep answering each other.
    const auto limite = calmoDesde + 20s;
    while (std::chrono::steady_clock::now() - calmoDesde < 500ms &&
           std::chrono::steady_clock::now() < limite) {
        // The single | is deliberate in effect: || would skip y's queue whenever x had something,
        // leaving y's events waiting for another pass.
        if (x.entregar() | y.entregar())
            calmoDesde = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_GT(x.enviados + y.enviados, 100);
    // Equal counts in both directions mean no placement was lost or still under way when the
    // states are compared.
    EXPECT_EQ(x.recebidos, y.enviados);
    EXPECT_EQ(y.recebidos, x.enviados);

    const ArranjoDasBordas& ax = x.o->arranjo();
    const ArranjoDasBordas& ay = y.o->arranjo();
    const auto ladoX = ax.ladoDe(idY);
    const auto ladoY = ay.ladoDe(idX);
    // The random edits may end with the computer on no side. That is a valid result provided both
    // agree; revision and offset are still compared then.
    ASSERT_EQ(ladoX.has_value(), ladoY.has_value());
    EXPECT_EQ(ax.computadores.at(idY).rev, ay.computadores.at(idX).rev);
    // The offset is seen from opposite ends, so it changes sign: 12 on x must be -12 on y.
    EXPECT_EQ(ax.computadores.at(idY).offsetMm, -ay.computadores.at(idX).offsetMm);
    if (ladoX) {
        // If x has y on its right, y must have x on its left, and the two touching edges must
        // share a colour.
        EXPECT_EQ(*ladoX, oposta(*ladoY));
        EXPECT_EQ(x.o->cores()[*ladoX], y.o->cores()[*ladoY]);
    }
    discagem->cancelar();
}

}  // namespace
}  // namespace quorveline::app
