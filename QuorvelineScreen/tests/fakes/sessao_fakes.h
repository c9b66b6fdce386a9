/*
 * Lets a test run a session step by step on its own thread and look at what came out. Time moves
 * when the test calls avancar(), which runs the due blocks and polls the coroutines they wake.
 * MonitorDeSessao lends the session a TelaDeTeste, whose source and encoder the test scripts, and
 * CanalDeSessao decodes and keeps what the session sends. Encoder answers and write completions
 * wait until the test asks for them with sair() or completarEscritas(). Nothing here takes a lock,
 * so session and test must share one thread.
 */
#pragma once

// A session's surroundings on virtual time: a manual clock running both of
// its queues and its coroutines on the test's thread, a channel that keeps
// what was sent, a scripted screen with its source and encoder, a monitor
// and an injector that record.

#include <algorithm>
#include <deque>
#include <map>
#include <vector>

#include <asio/io_context.hpp>

#include "QuorvelineCore/protocol/control_message.h"
#include "QuorvelineCore/screen/screen_json.h"
#include "QuorvelineScreen/display/limites_do_display.h"
#include "QuorvelineScreen/session/sessao.h"
#include "QuorvelineScreen/session/telemetria.h"
#include "QuorvelineScreen/video/codificador_vt.h"

namespace quorveline::testing {

// The Fila argument of depois() is dropped: blocks of both queues share one list and one order, so
// they never overlap.
class TempoManual final : public TempoDaSessao {
  public:
    explicit TempoManual(std::int64_t inicio = 1'000'000'000) : agora_(inicio) {}
    std::int64_t agora() const override { return agora_; }
    std::shared_ptr<Agendamento> depois(Fila, std::int64_t ns, Bloco bloco) override {
        auto a = std::make_shared<Agendamento>();
        // A negative delay counts as zero. Even then the block does not run here but in the next
        // avancar(), or later in the one already under way.
        pendentes_.push_back(
            {agora_ + std::max<std::int64_t>(ns, 0), ordem_++, a, std::move(bloco)});
        return a;
    }
    asio::any_io_executor executor() const override { return io.get_executor(); }

    // Runs every block due up to now + ns in deadline order, and the
    // coroutines they resume.
    void avancar(std::int64_t ns) {
        // The limit is inclusive. From 1'000'000'000, avancar(10'000'000) also runs a block due at
        // exactly 1'010'000'000; and if a block at +4 ms schedules another 5 ms ahead, that one
        // runs in the same call, at +9 ms. A block that keeps rescheduling itself with no delay
        // would keep the loop from ending.
        const auto fim = agora_ + ns;
        // An io_context that ran out of work is stopped, and poll() would return at once without
        // restart(). This first poll lets coroutines already posted register their deadlines
        // before the search below.
        io.restart();
        io.poll();
        for (;;) {
            auto it = std::min_element(pendentes_.begin(), pendentes_.end(), [](auto& a, auto& b) {
                return a.quando != b.quando ? a.quando < b.quando : a.ordem < b.ordem;
            });
            if (it == pendentes_.end() || it->quando > fim)
                break;
            // Taken out of the list before it runs: the block may call depois(), whose push_back
            // can invalidate the iterator.
            auto p = std::move(*it);
            pendentes_.erase(it);
            // The block must see its own deadline as the current time, since delays it asks for
            // are counted from there.
            agora_ = std::max(agora_, p.quando);
            // Cancellation is looked at only now, so a block cancelled by an earlier one in the
            // same call is skipped, though the clock still stops at its deadline.
            if (!p.a->cancelado.ler())
                p.bloco();
            io.restart();
            io.poll();
        }
        // Covers the stretch after the last block, or the whole step when none was due.
        agora_ = fim;
    }
    void avancarMs(double ms) { avancar(static_cast<std::int64_t>(ms * 1'000'000)); }

    // Mutable because executor() is const while get_executor() is not.
    mutable asio::io_context io;

  private:
    struct Pendente {
        std::int64_t quando;
        // Breaks ties between equal deadlines by order of scheduling; min_element over quando
        // alone would depend on positions in the list.
        std::int64_t ordem;
        std::shared_ptr<Agendamento> a;
        Bloco bloco;
    };
    std::int64_t agora_;
    std::vector<Pendente> pendentes_;
    std::int64_t ordem_ = 0;
};

// What the session sent, decoded.
struct ItemEnviado {
    std::uint8_t tipo = 0;
    Bytes payload;
    // JSON items: the message type and its payload member.
    std::string tipoJSON;
    std::optional<json::Json> json;
};

// Sent items are kept in order in enviados, and their write callbacks in escritas, so the session
// sees its writes as pending until the test completes them.
class CanalDeSessao final : public CanalDeTela {
  public:
    using CanalDeTela::enviar;
    void iniciar(AoReceber r, AoTerminar t) override {
        aoReceber = std::move(r);
        aoTerminar = std::move(t);
    }
    // Needs a frame of at least five bytes: the type is read at index 4 and the payload starts
    // right after it.
    void enviar(Bytes frame, AoEscrever ao) override {
        ItemEnviado i;
        i.tipo = frame[4];
        i.payload.assign(frame.begin() + 5, frame.end());
        if (i.tipo == ScreenFrameType::json) {
            auto env = ControlMessage::peek(i.payload);
            i.tipoJSON = env.envelope.type;
            // Only the payload member is kept; the type beside it comes from the envelope.
            i.json = json::parse(std::string(i.payload.begin(), i.payload.end()))["payload"];
        }
        enviados.push_back(std::move(i));
        if (ao)
            escritas.push_back(std::move(ao));
    }
    std::int64_t bytesEmTransito() const override { return transito; }
    std::int64_t ultimaLeitura() const override { return leitura; }
    void fechar(double prazo) override {
        // The first deadline wins; later calls leave it alone, so a test can tell which close came
        // first.
        if (!fechadoCom)
            fechadoCom = prazo;
    }

    // Calls the session's handler directly, so iniciar() must have run before. The handler
    // finishes before this returns.
    void chegar(std::uint8_t tipo, Bytes payload, std::int64_t t = 0) {
        aoReceber(ScreenWireItem::frame(tipo, std::move(payload)), t);
    }
    // Completes every pending write at `t`.
    void completarEscritas(std::int64_t t) {
        // Moved out first, because a callback may send again; that new write lands in the emptied
        // list and waits for the next call instead of being completed in this one.
        auto e = std::move(escritas);
        escritas.clear();
        for (auto& f : e)
            f(t);
    }
    // One line per item in sending order, for comparing a whole exchange at once. Pings are left
    // out, and so is any type without a branch below. A frame with id 3 and flags 1 reads "FRAME 3
    // flags 1".
    std::vector<std::string> resumoDosItens() const {
        std::vector<std::string> out;
        for (const auto& i : enviados) {
            if (i.tipo == ScreenFrameType::ping)
                continue;
            if (i.tipo == ScreenFrameType::json) {
                if (i.tipoJSON == "screen.state")
                    out.push_back("state " + (*i.json)["state"].get<std::string>());
                else
                    out.push_back(i.tipoJSON);
            } else if (i.tipo == ScreenFrameType::frame) {
                const auto h = ScreenFrameHeader::decode(i.payload);
                out.push_back("FRAME " + std::to_string(h.frameId) + " flags " +
                              std::to_string(h.flags));
            } else if (i.tipo == ScreenFrameType::codecConfig) {
                out.push_back("CODEC_CONFIG");
            } else if (i.tipo == ScreenFrameType::bye) {
                const auto b = ScreenBye::decode(i.payload);
                out.push_back("BYE " + std::to_string(b.code) + " " + b.text);
            }
        }
        return out;
    }
    std::vector<ScreenFrameHeader> frames() const {
        std::vector<ScreenFrameHeader> out;
        for (const auto& i : enviados)
            if (i.tipo == ScreenFrameType::frame)
                out.push_back(ScreenFrameHeader::decode(i.payload));
        return out;
    }

    AoReceber aoReceber;
    AoTerminar aoTerminar;
    std::vector<ItemEnviado> enviados;
    std::vector<AoEscrever> escritas;
    std::int64_t transito = 0;
    // Equal to TempoManual's default start, so no silence has built up when the session begins. It
    // does not follow the clock or chegar(); the test moves it by hand.
    std::int64_t leitura = 1'000'000'000;
    std::optional<double> fechadoCom;
};

// Produces no images itself and ignores the handlers given to it; a test delivers through the ones
// MonitorDeSessao keeps.
class FonteDeTeste final : public FonteDeQuadros {
  public:
    asio::awaitable<void> iniciar() override {
        // Counts failed starts too.
        ++inicios;
        // Each start uses up one entry, and an empty queue means success: {false, true} lets the
        // first start through, fails the second and accepts those after it.
        if (!falhas.empty()) {
            auto f = falhas.front();
            falhas.pop_front();
            if (f)
                throw ErroDeCaptura("captura não voltou", false);
        }
        co_return;
    }
    asio::awaitable<void> parar() override { co_return; }
    void definirEntrega(Entrega) override {}
    void definirEventos(Eventos) override {}
    // true: that start fails.
    std::deque<bool> falhas;
    int inicios = 0;
};

class CodificadorDeTeste final : public Codificando {
  public:
    struct Submissao {
        std::int64_t pts;
        bool key;
        bool refresco;
        SaidaDoCodificador saida;
        bool forcado = false;
        bool respondida = false;
    };
    std::int64_t largura() const override { return 1280; }
    bool codificar(CaixaDeImagem, std::int64_t tCap, bool key, bool refresco,
                   SaidaDoCodificador saida) override {
        // A refused image leaves no trace: it is not recorded and its output callback is dropped.
        if (recusar)
            return false;
        // key is stored twice, as key and as forcado, so a key frame that was asked for comes out
        // with both marks set.
        submissoes.push_back({tCap, key, refresco, std::move(saida), key, false});
        return true;
    }
    void invalidar() override {}
    // Answers submission i as the encoder would.
    void sair(std::size_t i, std::int64_t tCod = 0) {
        auto& s = submissoes.at(i);
        s.respondida = true;
        QuadroCodificado q;
        q.key = s.key;
        if (s.key)
            q.config = std::vector<std::uint8_t>{0, 0, 0, 1, 0x67, 0x42};
        q.au = {0, 0, 0, 1, static_cast<std::uint8_t>(s.key ? 0x65 : 0x41), 1, 2, 3};
        q.tCap = s.pts;
        q.tCod = tCod ? tCod : s.pts + 5'000'000;
        q.refresco = s.refresco;
        q.forcado = s.forcado;
        s.saida({q});
    }
    // Skips what sair() already answered, so a test can answer some submissions out of order and
    // then flush the rest.
    void sairTodas() {
        for (std::size_t i = 0; i < submissoes.size(); ++i)
            if (!submissoes[i].respondida)
                sair(i);
    }
    std::vector<Submissao> submissoes;
    bool recusar = false;
};

class TelaDeTeste final : public TelaAberta {
  public:
    std::shared_ptr<FonteDeQuadros> fonte() const override { return fonteDeTeste; }
    std::shared_ptr<Codificando> codificador() const override { return cod; }
    std::optional<std::uint32_t> displayID() const override { return 5; }
    // The width matches CodificadorDeTeste::largura(); change the two together.
    ScreenRect conteudo() const override { return {0, 0, 1280, 800}; }
    void aplicarPosicao(ScreenPlacement) override {}
    asio::awaitable<void> fechar() override { co_return; }
    std::shared_ptr<FonteDeTeste> fonteDeTeste = std::make_shared<FonteDeTeste>();
    std::shared_ptr<CodificadorDeTeste> cod = std::make_shared<CodificadorDeTeste>();
};

class MonitorDeSessao final : public MonitorDoHost {
  public:
    // As a coroutine, its body runs when the session awaits it, and a scripted failure is thrown
    // at that co_await. The owner is recorded and the hook run before falha is read, so the hook
    // itself can still set the failure.
    asio::awaitable<TelaAdquirida> adquirir(PedidoDeTela, std::int64_t dono) override {
        donoAtual = dono;
        if (antesDeEntregar)
            antesDeEntregar();
        if (falha)
            throw *falha;
        co_return TelaAdquirida{tela, false};
    }
    // Refuses anyone but the last owner to acquire, so a session that lost the screen cannot
    // replace its successor's handler. soltar() only records and does not clear donoAtual.
    bool definirEntrega(std::int64_t dono, FonteDeQuadros::Entrega e) override {
        if (dono != donoAtual)
            return false;
        entrega = std::move(e);
        return true;
    }
    bool definirEventos(std::int64_t dono, FonteDeQuadros::Eventos e) override {
        if (dono != donoAtual)
            return false;
        eventos = std::move(e);
        return true;
    }
    EstadoDoMonitor estado() const override { return {}; }
    std::shared_ptr<TelaAberta> telaAtual() const override { return tela; }
    std::optional<ChaveDeTela> chaveAtualOuEmCriacao() const override { return std::nullopt; }
    void soltar(std::int64_t dono, std::optional<double> prazo) override {
        solturas.emplace_back(dono, prazo);
    }
    void removerAgora() override {}
    void encerrar(double) override {}

    std::shared_ptr<TelaDeTeste> tela = std::make_shared<TelaDeTeste>();
    std::optional<FalhaDeTela> falha;
    std::function<void()> antesDeEntregar;
    std::int64_t donoAtual = 0;
    FonteDeQuadros::Entrega entrega;
    FonteDeQuadros::Eventos eventos;
    std::vector<std::pair<std::int64_t, std::optional<double>>> solturas;
};

class InjetorDeTeste final : public InjetorDeToque {
  public:
    void soltarTudo() override { ++solturas; }
    // Answers before returning, with the fixed tPost as the posting time. injetados and mapas grow
    // together, so the same index in both belongs to one event.
    void injetar(const ScreenInputEvent& e, const MapaDeToque& m,
                 std::function<void(std::int64_t)> aoPostar) override {
        injetados.push_back(e);
        mapas.push_back(m);
        if (aoPostar)
            aoPostar(tPost);
    }
    int solturas = 0;
    std::vector<ScreenInputEvent> injetados;
    std::vector<MapaDeToque> mapas;
    std::int64_t tPost = 0;
};

class PermissoesDeSessao final : public VerificadorDePermissoes {
  public:
    bool tem(ScreenPermission p) const override {
        // Any permission other than screen recording gets the answer of acessibilidade.
        return p == ScreenPermission::screenRecording ? gravacao : acessibilidade;
    }
    bool gravacao = true;
    bool acessibilidade = true;
};

}  // namespace quorveline::testing
