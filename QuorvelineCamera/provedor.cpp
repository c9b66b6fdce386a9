/*
 * Hands video frames from one writing client to many watching clients over a local packet socket,
 * passing pixels as shared memory descriptors. aceitar admits a client, ler drains its messages
 * and tratar acts on them; a writer's frame is copied by receberDoApp, sent out by circular and
 * kept in circulando_ until soltar has seen each holder give it back. While no application is
 * sending, a clock sends placeholders along the same path. State is shared without locks because
 * it all runs on the Laco, and escutar must succeed before publicar.
 */
#include "QuorvelineCamera/provedor.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>

#include "QuorvelineCamera/quadro_de_espera.h"
#include "QuorvelineCore/camera/camera_ids.h"

namespace quorveline::camera {

namespace {

// Frames one socket watcher may hold at once; past that it misses frames.
// This bounds the copies a watcher that gives nothing back keeps alive.
constexpr int kQuadrosPorObservador = 4;
// This pool does not grow, unlike the copies: when all four placeholders are held, the tick goes
// by without one.
constexpr std::size_t kBuffersDeEspera = 4;
// Free copies kept mapped for the next frames; the rest go back to the system.
constexpr std::size_t kCopiasGuardadas = 4;
constexpr std::int64_t kStrideProprio = kLargura * 4;
constexpr std::size_t kTamanhoProprio = static_cast<std::size_t>(kStrideProprio * kAltura);
// A watcher that keeps a placeholder longer than this, and gave none back for
// as long, is taken to have dropped it: one stuck watcher must not hold the
// few placeholder buffers for ever, and each is drawn again with the same
// picture. A copy of the application's frame is never taken back: drawn over
// by a later frame, it would show a watcher that is only slow the wrong
// pixels under that frame's message.
constexpr std::uint64_t kPrazoDeDevolucaoNs = 500'000'000;

// Monotonic nanoseconds, so deadlines and placeholder timestamps ignore changes to the wall clock:
// 2 s and 5 ns gives 2,000,000,005.
std::uint64_t agoraMonotonico() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

std::string comoTexto(std::int64_t n) {
    return std::to_string(n);
}

// A message, or the end of the connection, waits on the socket to be read.
bool mensagemPorLer(int fd) {
    char c = 0;
    // Peeking leaves the message in place for receberMensagem. A result of 0 is the end of the
    // connection and counts as waiting; an empty queue gives -1.
    return ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
}

}  // namespace

struct ProvedorDeCamera::Cliente {
    int id = 0;
    DescritorUnico sock;
    // Guards the watcher count: it is raised when this turns true and lowered when it turns false,
    // so repeated starts or stops from a client change nothing.
    bool observando = false;  // started the source stream
    bool escritor = false;    // attached to the sink stream's queue
    // Equals the number of circulating frames that list this client in comQuem. circular raises it
    // and soltar lowers it; if they drifted apart the client would stop receiving frames or exceed
    // its limit.
    int emMaos = 0;
    std::uint64_t ultimaDevolucao = 0;  // when it last gave a frame back, or started
};

// One frame that watchers hold. It has either espera or copia set, which tells liberar where the
// buffer goes back, and comQuem names the clients that still owe a release. Its fd is a duplicate,
// so closing it leaves the pool's own descriptor open.
struct ProvedorDeCamera::Circulando {
    DescricaoDoQuadro desc;
    DescritorUnico fd;
    std::set<int> comQuem;
    std::optional<std::size_t> espera;  // its buffer in poolDeEspera_
    std::optional<std::size_t> copia;   // its buffer in copias_
    std::uint64_t desde = 0;            // CLOCK_MONOTONIC when handed out
};

ProvedorDeCamera::ProvedorDeCamera(Laco& laco, std::filesystem::path socket, std::string versao)
    : laco_(laco),
      socket_(std::move(socket)),
      provisorio_(socket_.string() + ".novo"),
      versao_(std::move(versao)),
      registro_("dev.quorveline.mac.camera", "extensao") {
    poolDeEspera_.resize(kBuffersDeEspera);
    // A buffer that fails to map does not stop the provider: entregarQuadroDeEspera passes over
    // those without pixels.
    for (auto& b : poolDeEspera_)
        mapear(b, "quorveline-camera-espera");
}

ProvedorDeCamera::~ProvedorDeCamera() {
    for (auto& b : poolDeEspera_)
        desmapear(b);
    for (auto& b : copias_)
        desmapear(b);
    // Without a listening socket there is no name of ours to remove, and another provider may own
    // the one that exists. The lock in trava_ is let go only after this body, when the members are
    // destroyed, so the name is removed while it is still held.
    if (escuta_) {
        laco_.esquecer(escuta_.get());
        ::unlink((publicado_ ? socket_ : provisorio_).c_str());
    }
}

// Creates the memory and maps it shared, so pixels written here are seen by whoever receives the
// descriptor. On failure the descriptor is closed again, leaving the buffer as unmapped.
bool ProvedorDeCamera::mapear(BufferProprio& buffer, const char* nome) {
    buffer.fd = criarMemfd(nome, kTamanhoProprio);
    if (!buffer.fd)
        return false;
    void* p =
        ::mmap(nullptr, kTamanhoProprio, PROT_READ | PROT_WRITE, MAP_SHARED, buffer.fd.get(), 0);
    if (p == MAP_FAILED) {
        buffer.fd.fechar();
        return false;
    }
    buffer.pixels = static_cast<std::uint8_t*>(p);
    return true;
}

void ProvedorDeCamera::desmapear(BufferProprio& buffer) {
    if (buffer.pixels != nullptr)
        ::munmap(buffer.pixels, kTamanhoProprio);
    buffer.pixels = nullptr;
    buffer.fd.fechar();
}

// Takes the lock, then listens under the provisional name, which clients do not look for until
// publicar renames it. The kernel drops the lock when its holder dies, so a leftover lock file
// does not block a new start.
bool ProvedorDeCamera::escutar() {
    const auto lock = socket_.parent_path() / "camera.lock";
    trava_ = DescritorUnico(::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!trava_ || ::flock(trava_.get(), LOCK_EX | LOCK_NB) != 0) {
        registro_.error("outro provedor já está no ar em " + socket_.string());
        return false;
    }
    // Holding the lock, a name still there was left by a provider that died.
    ::unlink(provisorio_.c_str());
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string caminho = provisorio_.string();
    // The path needs room for its terminating zero. Linux gives sun_path 108 bytes, so 107
    // characters fit and 108 do not; with the 5 of ".novo" added, the final socket path may have
    // at most 102.
    if (caminho.size() >= sizeof(addr.sun_path)) {
        registro_.error("caminho do socket longo demais: " + caminho);
        return false;
    }
    std::memcpy(addr.sun_path, caminho.c_str(), caminho.size() + 1);
    escuta_ = DescritorUnico(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    // The mask makes bind create the socket for its owner alone. It applies to the whole process,
    // so it is put back right after.
    const mode_t antes = ::umask(0077);
    const bool ligado =
        escuta_ && ::bind(escuta_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    ::umask(antes);
    if (!ligado || ::listen(escuta_.get(), 16) != 0) {
        registro_.error("não foi possível publicar a câmera: " + std::string(std::strerror(errno)));
        escuta_.fechar();
        return false;
    }
    laco_.vigiar(escuta_.get(), [this] { aceitar(); });
    // With a round every 250 ms and a limit of 500 ms, a placeholder whose holder stays silent
    // comes back roughly 500 to 750 ms after it was sent.
    laco_.agendar(std::chrono::milliseconds(250), std::chrono::milliseconds(250),
                  [this] { recolherAtrasados(); });
    return true;
}

bool ProvedorDeCamera::publicar() {
    // The socket keeps what it is bound to when renamed: a client that finds
    // the name finds it listening. The rename replaces a stale socket at once.
    if (!escuta_ || ::rename(provisorio_.c_str(), socket_.c_str()) != 0) {
        registro_.error("não foi possível publicar a câmera: " + std::string(std::strerror(errno)));
        return false;
    }
    publicado_ = true;
    return true;
}

std::string ProvedorDeCamera::descricao() const {
    const nlohmann::json formato = {{"width", kLargura},
                                    {"height", kAltura},
                                    {"format", std::string(kFormato)},
                                    {"frameDuration", {1, kFps}}};
    nlohmann::json origem = formato;
    origem["id"] = sourceStreamID().uppercased();
    origem["name"] = std::string(kNomeDaCamera);
    origem["direction"] = "source";
    nlohmann::json entrada = formato;
    entrada["id"] = sinkStreamID().uppercased();
    entrada["name"] = std::string(kNomeDaEntrada);
    entrada["direction"] = "sink";
    entrada["queue"] = kFilaDoSink;
    const nlohmann::json j = {{"op", "device"},
                              {"name", std::string(kNomeDaCamera)},
                              {"deviceID", deviceID().uppercased()},
                              {"manufacturer", "Quorveline"},
                              {"model", "Quorveline"},
                              {"transport", "virt"},
                              {"version", versao_},
                              {"streams", {origem, entrada}}};
    return j.dump();
}

// Accepts until the non-blocking socket has no more to give, so several clients that arrive
// together are admitted in one step. A peer whose user is unknown or differs from ours is turned
// away before it gets an entry or a watcher.
void ProvedorDeCamera::aceitar() {
    for (;;) {
        DescritorUnico sock(
            ::accept4(escuta_.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!sock)
            return;
        const auto uid = uidDoPar(sock.get());
        if (!uid || *uid != ::geteuid()) {
            registro_.error("conexão recusada: uid " +
                            (uid ? std::to_string(*uid) : std::string("?")) +
                            " não é o dono da câmera");
            continue;
        }
        auto cliente = std::make_unique<Cliente>();
        cliente->id = proximoCliente_++;
        cliente->sock = std::move(sock);
        const int id = cliente->id;
        // The callback holds the id, not a pointer: ids are not reused, so a call for a client
        // already closed finds nothing in clientes_.
        laco_.vigiar(cliente->sock.get(), [this, id] { ler(id); });
        clientes_[id] = std::move(cliente);
    }
}

void ProvedorDeCamera::ler(int id) {
    for (;;) {
        // Looked up afresh for each message, so the loop does not lean on an iterator from before
        // the last one was handled.
        const auto it = clientes_.find(id);
        if (it == clientes_.end())
            return;
        MensagemDaCamera mensagem;
        switch (receberMensagem(it->second->sock.get(), mensagem)) {
            case Recebimento::vazio:
                return;
            case Recebimento::fim:
                encerrarCliente(id);
                return;
            case Recebimento::invalida:
                // For a writer a broken message is a lost frame and shows up in the counters; for
                // others it is only logged. Either way the connection ends.
                if (it->second->escritor)
                    contarFalha("mensagem cortada ou com descritores demais");
                else
                    registro_.error("mensagem inválida de um cliente; conexão fechada");
                encerrarCliente(id);
                return;
            case Recebimento::mensagem:
                tratar(*it->second, mensagem);
                break;
        }
    }
}

void ProvedorDeCamera::tratar(Cliente& cliente, MensagemDaCamera& mensagem) {
    // Parsing without exceptions yields a discarded value on bad text, which leaves op empty and
    // ends in the last branch, except for a writer.
    const auto j = nlohmann::json::parse(mensagem.texto, nullptr, false);
    const auto op = (j.is_object() && j.contains("op") && j["op"].is_string())
                        ? j["op"].get<std::string>()
                        : std::string();
    // A missing or malformed stream gives an empty optional, which equals neither stream id, so
    // such a start or stop is treated as an unknown message.
    const auto stream = [&]() -> std::optional<Uuid> {
        if (!j.is_object() || !j.contains("stream") || !j["stream"].is_string())
            return std::nullopt;
        return Uuid::parse(j["stream"].get<std::string>());
    };
    // An unreadable message from a writer is a frame that failed.
    if (op == "frame" || (j.is_discarded() && cliente.escritor)) {
        receberDoApp(cliente, mensagem);
    } else if (op == "release") {
        if (j.contains("buffer") && j["buffer"].is_number_unsigned()) {
            // Noted before soltar checks the key, so even a release for a frame already taken back
            // shows that the watcher is alive.
            cliente.ultimaDevolucao = agoraMonotonico();
            soltar(j["buffer"].get<std::uint64_t>(), cliente.id);
        }
    } else if (op == "describe") {
        enviarMensagem(cliente.sock.get(), descricao());
    } else if (op == "status") {
        const nlohmann::json s = {{"op", "status"},
                                  {"consumidores", c_.consumidores},
                                  {"recebendoDoApp", c_.recebendoDoApp},
                                  {"contador", c_.contador},
                                  {"consumidos", c_.consumidos},
                                  {"falhasAoConsumir", c_.falhasAoConsumir},
                                  {"recusados", c_.recusados},
                                  {"geracao", c_.geracao},
                                  {"version", versao_}};
        enviarMensagem(cliente.sock.get(), s.dump());
    } else if (op == "start" && stream() == sourceStreamID()) {
        if (cliente.observando)
            return;
        registro_.notice("alguém abriu a câmera");
        cliente.observando = true;
        cliente.ultimaDevolucao = agoraMonotonico();
        comecarAEntregar();
    } else if (op == "stop" && stream() == sourceStreamID()) {
        if (!cliente.observando)
            return;
        registro_.notice("a câmera foi fechada");
        cliente.observando = false;
        pararDeEntregar();
    } else if (op == "queue" && stream() == sinkStreamID()) {
        // Stays set until the client disconnects. A sink start may come before or after it,
        // because procurarCliente keeps looking for a while.
        cliente.escritor = true;
        enviarMensagem(cliente.sock.get(),
                       nlohmann::json({{"op", "queue"}, {"capacity", kFilaDoSink}}).dump());
    } else if (op == "start" && stream() == sinkStreamID()) {
        appComecouAEmpurrar(cliente.id);
    } else if (op == "stop" && stream() == sinkStreamID()) {
        // Only the start in force is stopped: a client whose start a newer
        // one superseded ends nobody's relay with its stop.
        if (iniciouSink_ != cliente.id) {
            registro_.notice(
                "sink stopStream ignorado: o último startStream veio de outro cliente");
            return;
        }
        iniciouSink_.reset();
        registro_.notice("sink stopStream");
        appParouDeEmpurrar();
    } else if (op == "sair") {
        registro_.notice("o app pediu para sair antes de trocar de versão");
        ::unlink(socket_.c_str());
        // _Exit runs no destructors, so the socket name had to be removed by hand just above; the
        // lock ends with the process.
        std::_Exit(0);
    } else {
        registro_.error("mensagem desconhecida: " + escapePeerText(mensagem.texto, 120));
    }
}

// Undoes all that a client had a part in: its watching, the frames it held, the relay and a sink
// it had started. The entry is erased only after the frames are given back and the descriptor is
// unwatched, as both steps still use it.
void ProvedorDeCamera::encerrarCliente(int id) {
    const auto it = clientes_.find(id);
    if (it == clientes_.end())
        return;
    Cliente& cliente = *it->second;
    if (cliente.observando) {
        registro_.notice("a câmera foi fechada");
        cliente.observando = false;
        pararDeEntregar();
    }
    // Keys are gathered first because soltar may erase from circulando_, which would break the
    // loop over it.
    std::vector<std::uint64_t> segurados;
    for (auto& [chave, quadro] : circulando_) {
        if (quadro->comQuem.count(id) != 0)
            segurados.push_back(chave);
    }
    for (const auto chave : segurados)
        soltar(chave, id);
    if (relay_ == id)
        relay_.reset();
    laco_.esquecer(cliente.sock.get());
    // Decided before iniciouSink_ is cleared, since the answer depends on it.
    const bool parar = iniciouSink_ == id && c_.recebendoDoApp;
    if (iniciouSink_ == id)
        iniciouSink_.reset();
    clientes_.erase(it);
    // The application that started the sink is gone: nobody will stop it.
    if (parar) {
        registro_.notice("sink stopStream");
        appParouDeEmpurrar();
    }
}

// Socket watchers and the PipeWire node share this count. The first to arrive starts the
// placeholder clock and the last to leave stops it.
void ProvedorDeCamera::comecarAEntregar() {
    c_.consumidores += 1;
    if (c_.consumidores == 1)
        ligarRelogioDeEspera();
}

void ProvedorDeCamera::pararDeEntregar() {
    c_.consumidores = std::max<std::int64_t>(c_.consumidores - 1, 0);
    if (c_.consumidores == 0 && relogio_) {
        laco_.cancelar(*relogio_);
        relogio_.reset();
    }
}

void ProvedorDeCamera::ligarRelogioDeEspera() {
    if (relogio_)
        return;
    // The first tick comes at once, so a new watcher need not wait a period; at 30 frames a second
    // the period would be 33,333,333 ns. The clock keeps running while the application sends and
    // merely draws nothing, so placeholders resume on the next tick after it stops.
    relogio_ = laco_.agendar(std::chrono::nanoseconds(0),
                             std::chrono::nanoseconds(1'000'000'000 / kFps), [this] {
                                 if (!c_.recebendoDoApp)
                                     entregarQuadroDeEspera();
                             });
}

void ProvedorDeCamera::entregarQuadroDeEspera() {
    std::optional<std::size_t> slot;
    for (std::size_t i = 0; i < poolDeEspera_.size(); ++i) {
        if (poolDeEspera_[i].livre && poolDeEspera_[i].pixels != nullptr) {
            slot = i;
            break;
        }
    }
    if (!slot)
        return;
    BufferProprio& b = poolDeEspera_[*slot];
    QuadroDeEspera::desenhar(b.pixels, static_cast<int>(kLargura), static_cast<int>(kAltura),
                             static_cast<int>(kStrideProprio));
    c_.contador += 1;
    Circulando q;
    q.desc.largura = kLargura;
    q.desc.altura = kAltura;
    q.desc.stride = kStrideProprio;
    q.desc.tamanho = static_cast<std::int64_t>(kTamanhoProprio);
    q.desc.formato = std::string(kFormato);
    q.desc.pts = agoraMonotonico();
    q.desc.espera = true;
    q.fd = DescritorUnico(::fcntl(b.fd.get(), F_DUPFD_CLOEXEC, 0));
    // The slot is marked as taken only after this check, so a failed duplicate leaves it free for
    // the next tick.
    if (!q.fd)
        return;
    q.espera = slot;
    b.livre = false;
    circular(std::move(q), b.pixels);
}

void ProvedorDeCamera::appComecouAEmpurrar(int quem) {
    long escritores = 0;
    for (const auto& [id, cliente] : clientes_)
        escritores += cliente->escritor ? 1 : 0;
    registro_.notice("sink startStream — " + std::to_string(escritores) + " cliente(s)");
    iniciouSink_ = quem;
    // A new start supersedes any relay still running for an earlier one.
    c_.geracao += 1;
    relay_.reset();
    const std::uint64_t geracao = c_.geracao;
    // Posted steps run in order, which settles a quick start and stop. From generation 4, the
    // start makes it 5 and the stop 6; the start's step raises the flag but its search for 5 gives
    // up, then the stop's step lowers the flag.
    laco_.postar([this, geracao] {
        c_.recebendoDoApp = true;
        procurarCliente(geracao, 0);
    });
}

void ProvedorDeCamera::appParouDeEmpurrar() {
    c_.geracao += 1;
    laco_.postar([this] {
        c_.recebendoDoApp = false;
        relay_.reset();
    });
}

// Picks the writer whose frames are relayed: the client that started the sink if it has attached
// to the queue, otherwise the writer with the lowest id. Retries are not cancelled; one from an
// older generation simply returns here.
void ProvedorDeCamera::procurarCliente(std::uint64_t geracao, long tentativa) {
    if (!c_.recebendoDoApp || geracao != c_.geracao)
        return;
    std::optional<int> achado;
    if (iniciouSink_) {
        const auto it = clientes_.find(*iniciouSink_);
        if (it != clientes_.end() && it->second->escritor)
            achado = it->first;
    }
    for (auto it = clientes_.begin(); !achado && it != clientes_.end(); ++it) {
        if (it->second->escritor)
            achado = it->first;
    }
    if (achado) {
        registro_.notice("cliente do sink encontrado na tentativa " + std::to_string(tentativa));
        relay_ = achado;
        return;
    }
    // Attempts 0 to 49 each schedule another 100 ms later, so the last is number 50, about 5 s
    // after the first.
    if (tentativa <= 49) {
        laco_.agendar(std::chrono::milliseconds(100), std::chrono::nanoseconds(0),
                      [this, geracao, tentativa] { procurarCliente(geracao, tentativa + 1); });
        return;
    }
    registro_.error("nenhum cliente apareceu no sink em 5 s");
}

void ProvedorDeCamera::contarFalha(const std::string& motivo) {
    c_.falhasAoConsumir += 1;
    c_.recusados += 1;
    // Logs the 1st, 101st, 201st failure and so on, so a writer that fails on each frame does not
    // flood the log.
    if (c_.falhasAoConsumir % 100 == 1)
        registro_.error("consumo falhou " + comoTexto(c_.falhasAoConsumir) + "x: " + motivo);
}

// Checks, maps and copies one frame from the writer, then returns its buffer. Wherever the
// description could be read the buffer is released, on refusal too, because a writer that gets
// nothing back would run out of buffers.
void ProvedorDeCamera::receberDoApp(Cliente& cliente, MensagemDaCamera& mensagem) {
    std::string motivo;
    const auto desc = lerQuadro(mensagem.texto, motivo);
    const auto devolver = [&](std::int64_t buffer) {
        enviarMensagem(cliente.sock.get(),
                       nlohmann::json({{"op", "release"}, {"buffer", buffer}}).dump());
    };
    // Frames of a writer that is not the current relay's (none found yet, or
    // one of an earlier sink start) go straight back unread.
    if (!cliente.escritor || !c_.recebendoDoApp || relay_ != cliente.id) {
        if (desc)
            devolver(desc->buffer);
        return;
    }
    if (!desc) {
        contarFalha(motivo);
        return;
    }
    if (const auto recusa = recusaDoBuffer(mensagem.fd.get(), *desc)) {
        contarFalha("quadro recusado: " + *recusa);
        devolver(desc->buffer);
        return;
    }
    // The length comes from the stride in the message, so the refusal check has to run before this
    // mapping.
    const auto tamanho = static_cast<std::size_t>(desc->stride * kAltura);
    void* mapa = ::mmap(nullptr, tamanho, PROT_READ, MAP_SHARED, mensagem.fd.get(), 0);
    if (mapa == MAP_FAILED) {
        contarFalha("quadro ilegível: " + std::string(std::strerror(errno)));
        devolver(desc->buffer);
        return;
    }
    const std::int64_t antes = c_.consumidos;
    c_.consumidos += 1;
    if (antes == 0 || c_.consumidos % 300 == 0)
        registro_.notice(comoTexto(c_.consumidos) + " quadros do app reemitidos");

    // The watchers get a copy and the writer its buffer back at once: a
    // watcher reads its frame whenever it gets to it, while the writer's few
    // buffers go on to the next frames.
    const auto* origem = static_cast<const std::uint8_t*>(mapa);
    Circulando q;
    // A copy is made only if some socket watcher can take it. Otherwise the PipeWire output reads
    // directly from the writer's memory below; with a copy, circular feeds it instead, so it gets
    // the frame once.
    q.copia = alguemTemEspaco() ? bufferDeCopia() : std::nullopt;
    if (q.copia) {
        q.fd = DescritorUnico(::fcntl(copias_[*q.copia].fd.get(), F_DUPFD_CLOEXEC, 0));
        if (!q.fd)
            q.copia.reset();
    }
    if (q.copia) {
        std::uint8_t* destino = copias_[*q.copia].pixels;
        // Goes row by row because the writer's stride may differ from ours; the copy ends up with
        // packed rows.
        for (std::int64_t y = 0; y < kAltura; ++y)
            std::memcpy(destino + y * kStrideProprio, origem + y * desc->stride,
                        static_cast<std::size_t>(kStrideProprio));
    } else if (saida_ != nullptr) {
        saida_->entregar(origem, static_cast<int>(desc->stride), desc->pts);
    }
    ::munmap(mapa, tamanho);
    // Sent only after the pixels have been read and unmapped, since the writer may draw over the
    // buffer as soon as it has it back.
    devolver(desc->buffer);
    if (!q.copia)
        return;
    q.desc = *desc;
    q.desc.espera = false;
    // The rest of the description is the writer's, but watchers map our copy, so stride and size
    // must describe that. circular replaces the buffer number with our own key.
    q.desc.stride = kStrideProprio;
    q.desc.tamanho = static_cast<std::int64_t>(kTamanhoProprio);
    copias_[*q.copia].livre = false;
    const std::uint8_t* pixels = copias_[*q.copia].pixels;
    circular(std::move(q), pixels);
}

bool ProvedorDeCamera::alguemTemEspaco() const {
    for (const auto& [id, cliente] : clientes_) {
        if (cliente->observando && cliente->emMaos < kQuadrosPorObservador)
            return true;
    }
    return false;
}

// Answers an index, which stays good when copias_ grows. The buffer is still marked free on
// return; the caller claims it once it has a descriptor to send.
std::optional<std::size_t> ProvedorDeCamera::bufferDeCopia() {
    // A free copy still mapped, else a free place mapped anew, else one more:
    // every other copy is held by a watcher, each of which holds a few at most.
    std::optional<std::size_t> vazio;
    for (std::size_t i = 0; i < copias_.size(); ++i) {
        if (!copias_[i].livre)
            continue;
        if (copias_[i].pixels != nullptr)
            return i;
        if (!vazio)
            vazio = i;
    }
    if (!vazio) {
        vazio = copias_.size();
        copias_.emplace_back();
    }
    if (!mapear(copias_[*vazio], "quorveline-camera-quadro"))
        return std::nullopt;
    return vazio;
}

// The buffer just returned is part of the count: with four free copies already mapped it makes
// five, and its own memory is unmapped. Its place in copias_ stays for bufferDeCopia to map again.
void ProvedorDeCamera::devolverCopia(std::size_t indice) {
    copias_[indice].livre = true;
    std::size_t guardadas = 0;
    for (const auto& b : copias_)
        guardadas += (b.livre && b.pixels != nullptr) ? 1 : 0;
    if (guardadas > kCopiasGuardadas)
        desmapear(copias_[indice]);
}

// Gives a frame to the PipeWire output and to each watcher with room, and keeps it on record for
// those that got it. The key is new for each frame and travels as the buffer number, so a late
// release cannot be mistaken for a later frame in the same memory.
void ProvedorDeCamera::circular(Circulando quadro, const std::uint8_t* pixels) {
    if (saida_ != nullptr && pixels != nullptr)
        saida_->entregar(pixels, static_cast<int>(quadro.desc.stride), quadro.desc.pts);
    const std::uint64_t chave = proximoQuadro_++;
    DescricaoDoQuadro desc = quadro.desc;
    desc.buffer = static_cast<std::int64_t>(chave);
    const std::string texto = textoDoQuadro(desc);
    for (auto& [id, cliente] : clientes_) {
        if (!cliente->observando || cliente->emMaos >= kQuadrosPorObservador)
            continue;
        // A watcher whose send fails is not listed as a holder and just misses this frame, so no
        // release is expected from it.
        if (enviarMensagem(cliente->sock.get(), texto, quadro.fd.get())) {
            quadro.comQuem.insert(id);
            cliente->emMaos += 1;
        }
    }
    // With no holder there will be no release, so the buffer is freed at once. This is the usual
    // path when only PipeWire is watching.
    if (quadro.comQuem.empty()) {
        liberar(quadro);
        return;
    }
    quadro.desde = agoraMonotonico();
    circulando_[chave] = std::make_unique<Circulando>(std::move(quadro));
}

void ProvedorDeCamera::recolherAtrasados() {
    const std::uint64_t agora = agoraMonotonico();
    std::vector<std::pair<std::uint64_t, int>> atrasados;
    // A watcher whose messages wait unread has spoken since we last read it:
    // after a pause of our own, this round may come before those reads, and the
    // time we did not read must not count against it. The loop reads them in
    // their order, and the next round judges again.
    const auto parado = [&](int id) {
        // Both clocks must run out. For a placeholder sent at 0 ms and a last release at 300 ms, a
        // round at 750 ms finds 750 and 450 and waits; the one at 1000 ms finds 1000 and 700 and
        // gives it up.
        const auto cliente = clientes_.find(id);
        return cliente == clientes_.end() ||
               (agora - cliente->second->ultimaDevolucao > kPrazoDeDevolucaoNs &&
                !mensagemPorLer(cliente->second->sock.get()));
    };
    for (const auto& [chave, quadro] : circulando_) {
        if (quadro->espera && agora - quadro->desde > kPrazoDeDevolucaoNs) {
            for (const int id : quadro->comQuem) {
                if (parado(id))
                    atrasados.emplace_back(chave, id);
            }
        }
    }
    if (atrasados.empty())
        return;
    registro_.notice(std::to_string(atrasados.size()) +
                     " quadro(s) não devolvido(s) a tempo; dados por perdidos");
    // Done after the scan, because soltar may erase the frames being walked through.
    for (const auto& [chave, id] : atrasados)
        soltar(chave, id);
}

void ProvedorDeCamera::soltar(std::uint64_t chave, int quem) {
    const auto it = circulando_.find(chave);
    // Unknown keys and repeated releases stop here. Without this, a release arriving after
    // recolherAtrasados took the frame back would lower emMaos a second time.
    if (it == circulando_.end() || it->second->comQuem.erase(quem) == 0)
        return;
    const auto cliente = clientes_.find(quem);
    if (cliente != clientes_.end())
        cliente->second->emMaos -= 1;
    if (it->second->comQuem.empty()) {
        liberar(*it->second);
        circulando_.erase(it);
    }
}

// Makes the buffer available again, for placeholders by a flag and for copies through
// devolverCopia. Closing the frame's descriptor does not disturb watchers, which received
// descriptors of their own.
void ProvedorDeCamera::liberar(Circulando& quadro) {
    if (quadro.espera)
        poolDeEspera_[*quadro.espera].livre = true;
    if (quadro.copia)
        devolverCopia(*quadro.copia);
    quadro.fd.fechar();
}

}  // namespace quorveline::camera
