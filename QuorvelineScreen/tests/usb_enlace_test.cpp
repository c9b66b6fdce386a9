// The cable link end to end: a Python tablet speaks TLS 1.3 in OPEN/DATA/CLOSE
// records over a socket pair standing in for the bulk pipes; our link relays
// each tunnelled connection to the control server's real loopback listener
// (or to a Python TLS echo server).
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <filesystem>
#include <future>
#include <thread>

#include "QuorvelineScreen/usb/enlace_aoa.h"
#include "QuorvelineScreen/usb/estado_compartilhado.h"
#include "QuorvelineScreen/usb/usb_screen_links.h"
#include "fakes/aoa_tablet_peer.h"
#include "fakes/canal_socket.h"
#include "fakes/python_tls_fixture.h"
#include "fakes/test_io.h"
#include "support/log_capture.h"

namespace quorveline {
namespace {

using namespace std::chrono_literals;
using json::Json;

// What the link told its owner, in order.
struct RelatoDoEnlace {
    // Mutable so that the const readers can lock it too: lines are added on the io threads while
    // the test thread reads.
    mutable std::mutex trava;
    std::vector<std::string> linhas;
    void anotar(std::string linha) {
        std::lock_guard lock(trava);
        linhas.push_back(std::move(linha));
    }
    // Returns a snapshot taken under the lock, so a test can compare or count lines while
    // callbacks go on adding more.
    std::vector<std::string> copia() const {
        std::lock_guard lock(trava);
        return linhas;
    }
    bool tem(const std::string& linha) const {
        const auto todas = copia();
        return std::find(todas.begin(), todas.end(), linha) != todas.end();
    }
};

// Builds an OPEN record around sixteen 0x42 bytes and spells it as hex for the tablet's "raw" op.
// Each byte gives two digits, high half first, so 0x42 becomes "42".
std::string hexDoOpen() {
    static const char* digitos = "0123456789ABCDEF";
    std::string hex;
    for (const auto b : AoaLink::encodeOpen(std::vector<std::uint8_t>(16, 0x42))) {
        hex += digitos[b >> 4];
        hex += digitos[b & 15];
    }
    return hex;
}

// Turns each callback into one line, a fixed word plus its detail, so a test can check kind, text
// and order with a single comparison. The lambdas hold a reference: relato must outlive the link.
EnlaceAOA::Observador observadorQueAnota(RelatoDoEnlace& relato) {
    return {[&relato](std::uint8_t code) { relato.anotar("status " + std::to_string(code)); },
            [&relato] { relato.anotar("abriu"); },
            [&relato](std::string t) { relato.anotar("falhou " + t); },
            [&relato](std::string t) { relato.anotar("desalinhou " + t); },
            [&relato](std::string t) { relato.anotar("terminou " + t); }};
}

// Joins the tablet peer and the link through one socket pair. The link's own calls go through the
// strand, while the test thread drives the tablet and reads the results.
struct CaboComTablet : testing::PythonTlsFixture {
    void SetUp() override {
        PythonTlsFixture::SetUp();
        // par[1] goes to the tablet and par[0] to the link's channel; what one end writes the
        // other reads.
        int par[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, par), 0);
        tablet = std::make_unique<testing::AoaTabletPeer>(par[1]);
        canal = std::make_shared<testing::CanalSocket>(par[0]);
        tabletIdentity = tablet->call({{"op", "identity"}});
        // Two threads run the same io_context, so handlers outside the strand can run in parallel
        // and the link depends on its strand for ordering.
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([this] { io.run(); });
    }
    // The order matters: encerrar has to run on the strand while the threads still serve it. With
    // io stopped first, noStrand would wait forever for a handler that no thread runs.
    void TearDown() override {
        if (enlace)
            noStrand([this] { enlace->encerrar(); });
        enlace.reset();
        work.reset();
        io.stop();
        for (auto& t : threads)
            t.join();
    }

    // Runs f on the strand and blocks until it is done, which is why capturing locals by reference
    // works. Calling it from a handler of the same strand would deadlock, since the posted one
    // could not start until the caller returned.
    void noStrand(std::function<void()> f) {
        std::promise<void> feito;
        asio::post(strand, [&] {
            f();
            feito.set_value();
        });
        feito.get_future().wait();
    }

    // Creates the link and starts it on the strand. The provider decides which port a relay dials;
    // the two other callbacks record and remove that relay's local port in estado, where the tests
    // look for origins.
    void ligar(ProvedorDePorta porta) {
        DependenciasDoRepasse deps{
            std::move(porta),
            [this](std::uint16_t p, const UsbOrigin& o) { estado.registrar(p, o); },
            [this](std::uint16_t p) { estado.desregistrar(p); }};
        enlace = EnlaceAOA::criar("R52T", UsbOrigin{"R52T", UsbOriginKind::clicked}, canal, strand,
                                  std::move(deps), observadorQueAnota(relato));
        noStrand([this] { enlace->iniciar(); });
    }

    ProvedorDePorta portaDoListener() { return provedorDoListener(harness->server); }

    // Answers inside the call itself, with no error, so the relay has its port at once and no
    // control server takes part.
    static ProvedorDePorta portaFixa(std::uint16_t porta) {
        return [porta](RespostaDaPorta resposta) { resposta(porta, nullptr); };
    }

    // Opens a tunnel, sends the hello and returns the reply. Needs ligar first, and a trusted
    // tablet fingerprint if the caller expects an ack. A failed open is recorded but does not stop
    // the helper.
    Json helloPeloCabo() {
        const Json aberto = tablet->call({{"op", "open"}});
        EXPECT_EQ(aberto.value("ok", false), true) << aberto.dump();
        tablet->call({{"op", "hello"}});
        return tablet->call({{"op", "recv"}});
    }

    // Declared before the work guard and the strand because both are built from it, and members
    // are initialised in declaration order.
    asio::io_context io;
    // Keeps run() from returning while no handler is pending; without it the threads could end
    // before the link is even started.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    asio::any_io_executor strand = asio::make_strand(io);
    std::vector<std::thread> threads;
    std::unique_ptr<testing::AoaTabletPeer> tablet;
    std::shared_ptr<testing::CanalSocket> canal;
    Json tabletIdentity;
    EstadoCompartilhado estado;
    RelatoDoEnlace relato;
    std::shared_ptr<EnlaceAOA> enlace;
};

TEST_F(CaboComTablet, AHelloThroughTheCableIsAnsweredAndOnlyTheRelayHasAnOrigin) {
    // The tablet's fingerprint must be trusted before the hello, or the ack expected below would
    // have no ground.
    harness->trust(testing::bytesFromHex(tabletIdentity["fingerprint_hex"]), "Tablet");
    ligar(portaDoListener());

    const Json answer = helloPeloCabo();
    ASSERT_EQ(answer["message"]["type"], "session.hello_ack") << answer.dump();
    // One tunnel means one entry, keyed by the relay's local port and carrying the origin given to
    // criar.
    const auto origens = estado.origens();
    ASSERT_EQ(origens.size(), 1u);
    EXPECT_EQ(origens.begin()->second, (UsbOrigin{"R52T", UsbOriginKind::clicked}));
    EXPECT_EQ(relato.copia(), std::vector<std::string>{"abriu"});

    // A local program that dials the listener by itself is no cable.
    const auto loopback = harness->server->startLoopbackListener().get();
    const Json direct = peer.call({{"op", "connect"}, {"id", "d"}, {"port", loopback}});
    ASSERT_EQ(direct.value("ok", false), true) << direct.dump();
    // This port belongs to the Python peer's own socket. No relay registered it, so the lookup
    // must come back empty.
    EXPECT_FALSE(estado.origem(direct["local_port"].get<std::uint16_t>()));

    // The tablet's CLOSE ends the relay: answered with CLOSE 0, origin gone.
    tablet->call({{"op", "close"}, {"reason", 0}});
    EXPECT_EQ(tablet->call({{"op", "wait_close"}})["reason"], 0);
    // Checked without waiting: the port has to be unregistered by the time the tablet sees the
    // answering CLOSE.
    EXPECT_TRUE(estado.origens().empty());

    // The next OPEN works again.
    EXPECT_EQ(helloPeloCabo()["message"]["type"], "session.hello_ack");
    // The exact list also shows that an ordinary CLOSE 0 adds no line of its own between the two
    // openings.
    EXPECT_EQ(relato.copia(), (std::vector<std::string>{"abriu", "abriu"}));
}

TEST_F(CaboComTablet, FiftyMegabytesEchoByteIdenticalOneBatchAtATime) {
    const Json server = tablet->call({{"op", "echo_server"}});
    // The relay dials the Python echo server directly, so no fingerprint needs to be trusted here.
    ligar(portaFixa(server["port"].get<std::uint16_t>()));
    ASSERT_EQ(tablet->call({{"op", "open"}}).value("ok", false), true);
    // The peer's bound only guards against a hang: fifty megabytes through
    // Python's TLS took over two minutes on a loaded two-core machine.
    const Json echo = tablet->call({{"op", "echo"}, {"bytes", 50 * 1024 * 1024}, {"timeout", 240}});
    ASSERT_EQ(echo.value("ok", false), true) << echo.dump();
    EXPECT_EQ(echo["same"], true);
    // 262152 is an 8-byte record header plus 262144 bytes of payload. The limit is checked on the
    // records the tablet got and on the blocks handed to the channel.
    EXPECT_LE(echo["max_record"].get<std::size_t>(), 262152u);
    EXPECT_LE(canal->maiorBloco(), 262152u);
    EXPECT_FALSE(canal->houveSobreposicao());
}

TEST_F(CaboComTablet, GarbageInTheMiddleFailsTheConnectionAndTheNextOpenWorks) {
    harness->trust(testing::bytesFromHex(tabletIdentity["fingerprint_hex"]), "Tablet");
    ligar(portaDoListener());
    ASSERT_EQ(helloPeloCabo()["message"]["type"], "session.hello_ack");
    // Captured from here on, so the log of the first, healthy connection stays out of the checks.
    testing::LogCapture log;
    // Fourteen hex digits are seven bytes, the count that both the failure line and the log must
    // give. No CLOSE follows: the next OPEN arrives straight after the garbage.
    tablet->call({{"op", "raw"}, {"data_hex", "FFFFFFFFFFFFFF"}});
    ASSERT_EQ(helloPeloCabo()["message"]["type"], "session.hello_ack");
    // The lines are added on the io threads, so the test waits for the third one before comparing
    // the whole list.
    EXPECT_TRUE(testing::eventually([&] { return relato.copia().size() == 3; }));
    EXPECT_EQ(relato.copia(),
              (std::vector<std::string>{"abriu", "falhou lixo no meio de uma conexão (7 bytes)",
                                        "abriu"}));
    EXPECT_TRUE(log.contains("aoa R52T ressincronia, 7 bytes descartados"));
    // One entry, not two: the failed connection's port was removed when the new relay registered
    // its own.
    EXPECT_EQ(estado.origens().size(), 1u);
}

TEST_F(CaboComTablet, RelayEndsWithCloseOneWhenThereIsNoListenerOrTooMuchWaits) {
    testing::LogCapture log;
    // The provider throws instead of answering. The link has to turn that into the end of this
    // relay, with the exception's text in the log, rather than let it escape into the io thread.
    ligar([](RespostaDaPorta) { throw Error("servidor parado"); });
    tablet->call({{"op", "raw"}, {"data_hex", hexDoOpen()}});
    // Reason 1 reports an error to the tablet, unlike the 0 that answers an ordinary close.
    EXPECT_EQ(tablet->call({{"op", "wait_close"}})["reason"], 1);
    EXPECT_TRUE(log.contains("repasse R52T terminou: sem listener de loopback: servidor parado"));
    EXPECT_TRUE(estado.origens().empty());
}

TEST_F(CaboComTablet, TooManyBytesBeforeTheListenerAnswersEndTheRelay) {
    testing::LogCapture log;
    // Holds the relay's answer callback, which keeps the relay waiting for a port. A promise can
    // be set once, so this test may send just one OPEN.
    std::promise<RespostaDaPorta> pedido;
    ligar([&pedido](RespostaDaPorta resposta) { pedido.set_value(std::move(resposta)); });
    const std::string open = hexDoOpen();
    // The 8-byte header starts with 02 for DATA and ends with the big-endian length 00040000,
    // which is 262144. Two hex digits make a byte, hence twice as many 'A' characters.
    const std::string data1 = "0200000000040000" + std::string(262144 * 2, 'A');
    tablet->call({{"op", "raw"}, {"data_hex", open}});
    // Four records of 262144 bytes make 1048576, which the relay still holds. The one-byte record
    // after them brings the total to 1048577 and ends it.
    for (int i = 0; i < 4; ++i)
        tablet->call({{"op", "raw"}, {"data_hex", data1}});
    tablet->call({{"op", "raw"}, {"data_hex", "0200000000000001AA"}});
    EXPECT_EQ(tablet->call({{"op", "wait_close"}})["reason"], 1);
    EXPECT_TRUE(log.contains(
        "repasse R52T terminou: tablet mandou 1048577 bytes antes de o loopback abrir"));
    // The port that comes later is ignored.
    pedido.get_future().get()(1, nullptr);
    // Nothing is expected to happen, so there is no event to wait for; the pause gives a wrongly
    // started relay time to register its port.
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(estado.origens().empty());
}

// Linux lists one directory per thread under /proc/self/task, so counting the entries counts the
// live threads.
std::size_t threadsOfThisProcess() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                      std::filesystem::directory_iterator{}));
}

using ProvedorDoListenerTest = testing::PythonTlsFixture;

// The port is asked for while the server's strand is busy: the ask returns
// with no thread started to wait for it, and the answer comes once the strand
// frees; a server already gone answers at once.
TEST_F(ProvedorDoListenerTest, AsksWithoutAThreadWaitingForTheServer) {
    // Two signals: holding says that the lambda is running inside the server, and gate lets it
    // finish. Asking before holding is set could find the server still free.
    std::promise<void> gate;
    auto held = gate.get_future().share();
    std::promise<void> holding;
    // The held call gets its own thread because the test thread must stay free to ask for the port
    // and then open the gate.
    std::thread holder([&] {
        harness->server->inspect([&] {
            holding.set_value();
            held.wait();
        });
    });
    holding.get_future().wait();
    // Counted once the holder is running, so that thread is in both counts and any difference
    // comes from the ask.
    const auto before = threadsOfThisProcess();
    std::promise<std::pair<std::uint16_t, std::exception_ptr>> answer;
    provedorDoListener(harness->server)([&answer](std::uint16_t porta, std::exception_ptr erro) {
        answer.set_value({porta, erro});
    });
    EXPECT_EQ(threadsOfThisProcess(), before);
    auto answered = answer.get_future();
    // The gate must open before the join, as the holder cannot finish until then.
    gate.set_value();
    holder.join();
    const auto [porta, erro] = answered.get();
    EXPECT_FALSE(erro);
    // Starting the listener again yields the same port, so this compares the answer with the
    // listener already in use.
    EXPECT_EQ(porta, harness->server->startLoopbackListener().get());

    // An empty weak_ptr plays the server that is gone. The error is read right after the call, so
    // the answer must come before the call returns.
    std::exception_ptr semServidor;
    provedorDoListener(std::weak_ptr<ControlServer>())(
        [&semServidor](std::uint16_t, std::exception_ptr erro) { semServidor = erro; });
    EXPECT_TRUE(semServidor);
}

}  // namespace
}  // namespace quorveline

namespace quorveline {
namespace {

// A channel whose writes answer as scripted; received bytes are pushed by hand.
class CanalRoteirizado final : public CanalUSB {
  public:
    // Keeps the receive callback for the test to call and drops the end callback, so this channel
    // never reports that it ended.
    void iniciar(AoReceber aoReceber, AoTerminar) override { receber = std::move(aoReceber); }
    // The block is stored before the scripted answer is taken, so failed writes count too. Once
    // the script runs out, writes succeed.
    ResultadoDaEscrita escrever(const std::vector<std::uint8_t>& bloco) override {
        std::lock_guard lock(trava);
        escritos.push_back(bloco);
        if (respostas.empty())
            return ResultadoDaEscrita::sucesso();
        const auto r = respostas.front();
        respostas.erase(respostas.begin());
        return r;
    }
    void encerrar() override {}
    std::size_t quantosEscritos() {
        std::lock_guard lock(trava);
        return escritos.size();
    }

    AoReceber receber;
    std::mutex trava;
    std::vector<std::vector<std::uint8_t>> escritos;
    std::vector<ResultadoDaEscrita> respostas;
};

TEST(EnlaceAOASujo, ACutWriteIsReportedOnceAndNothingIsWrittenAfterIt) {
    asio::io_context io;
    auto guarda = asio::make_work_guard(io);
    std::thread executor([&] { io.run(); });
    auto strand = asio::make_strand(io);
    auto canal = std::make_shared<CanalRoteirizado>();
    // One scripted failure, with true for a block cut part way. Any later write would succeed and
    // be stored, so a final count of one shows that none was tried.
    canal->respostas = {ResultadoDaEscrita::falhou(true)};
    RelatoDoEnlace relato;
    // The listener never answers: each OPEN leaves a relay waiting for its port.
    DependenciasDoRepasse deps{[](RespostaDaPorta) {}, [](std::uint16_t, const UsbOrigin&) {},
                               [](std::uint16_t) {}};
    auto enlace = EnlaceAOA::criar("S1", {"S1", UsbOriginKind::automatic}, canal, strand, deps,
                                   observadorQueAnota(relato));
    asio::post(strand, [&] { enlace->iniciar(); });
    ASSERT_TRUE(testing::eventually([&] { return static_cast<bool>(canal->receber); }));

    const auto open = AoaLink::encodeOpen(std::vector<std::uint8_t>(16, 1));
    canal->receber(open);
    canal->receber(AoaLink::encodeClose(0));  // the answer CLOSE 0 is cut in the middle
    EXPECT_TRUE(testing::eventually([&] { return relato.copia().size() == 2; }));
    // Incoming records are still whole, so the link goes on reading them and reporting openings
    // and failures although its outgoing side is out of step.
    canal->receber(open);
    canal->receber(AoaLink::encodeClose(1));  // still decoded; its CLOSE 0 answer is not sent
    EXPECT_TRUE(testing::eventually([&] { return relato.copia().size() == 4; }));
    // A write that must not happen cannot be waited for, so it gets a short time to show up before
    // the count.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(canal->quantosEscritos(), 1u);
    EXPECT_EQ(relato.copia(),
              (std::vector<std::string>{"abriu", "desalinhou escrita para o tablet cortada no meio",
                                        "abriu", "falhou CLOSE 1 do tablet (TLS ou protocolo)"}));
    std::promise<bool> sujo;
    // The link's state belongs to the strand, so the flag is read there, and the link is closed in
    // the same handler before the work guard lets the executor finish.
    asio::post(strand, [&] {
        sujo.set_value(enlace->sujo());
        enlace->encerrar();
    });
    EXPECT_TRUE(sujo.get_future().get());
    guarda.reset();
    executor.join();
}

}  // namespace
}  // namespace quorveline
