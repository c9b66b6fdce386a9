/*
 * Carries video frames to the camera provider through shared memory, with a socket for the control
 * messages. ligar finds the provider, opens and starts its input stream and creates the pool;
 * renderFrame then claims a free buffer, draws into it and sends its descriptor, and the buffer
 * stays taken until a release message names it. trava_ guards the connection, the counters and the
 * buffers' fora flags, while travaDoEncaixe_ guards only the drawing. The two locks are not held
 * together, so drawing does not block the connection state.
 */
#include "QuorvelineApp/camera/sumidouro_da_camera.h"

#include <dirent.h>
#include <sys/mman.h>
#include <time.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "QuorvelineApp/camera/encaixe.h"
#include "QuorvelineApp/camera/provedor_local.h"
#include "QuorvelineCore/camera/camera_buffer.h"
#include "QuorvelineCore/camera/camera_ids.h"

namespace quorveline::app {

using namespace std::chrono;

namespace {

// One more than may be out at once, so whenever the fora() test in renderFrame passes, a free
// buffer exists.
constexpr std::size_t kBuffers = camera::kFilaDoSink + 1;
constexpr std::int64_t kPasso = SumidouroDaCamera::largura * 4;
// 1280 * 4 is 5120 bytes a row, and 720 rows make 3,686,400 bytes a buffer.
constexpr std::size_t kTamanho = static_cast<std::size_t>(kPasso * SumidouroDaCamera::altura);

std::uint64_t agoraMonotonico() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ULL +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

// The video devices the kernel lists, for the not-found line.
std::string dispositivosDeVideo() {
    std::string nomes;
    if (DIR* d = ::opendir("/sys/class/video4linux")) {
        while (dirent* e = ::readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            std::ifstream in(std::string("/sys/class/video4linux/") + e->d_name + "/name");
            std::string nome;
            std::getline(in, nome);
            // A device without a readable name still shows up, as "?", and names are parted by " |
            // ". An absent folder gives an empty string.
            nomes += (nomes.empty() ? "" : " | ") + (nome.empty() ? std::string("?") : nome);
        }
        ::closedir(d);
    }
    return nomes;
}

}  // namespace

// The sink's buffers, shared with a frame being drawn so that a disconnection
// in the middle cannot unmap them under it.
struct SumidouroDaCamera::Pool {
    struct Buffer {
        camera::DescritorUnico fd;
        std::uint8_t* pixels = nullptr;
        bool fora = false;  // with the provider, or being drawn
    };
    std::array<Buffer, kBuffers> buffers;

    // All buffers or none: on the first failure p is dropped, and the destructor unmaps those
    // already mapped, which it knows by a non-null pixels.
    static std::shared_ptr<Pool> criar() {
        auto p = std::make_shared<Pool>();
        for (auto& b : p->buffers) {
            b.fd = camera::criarMemfd("quorveline-camera-sink", kTamanho);
            if (!b.fd)
                return nullptr;
            // MAP_SHARED makes what is drawn here visible to whoever maps the same descriptor; a
            // private mapping would keep the pixels in this process.
            void* m = ::mmap(nullptr, kTamanho, PROT_READ | PROT_WRITE, MAP_SHARED, b.fd.get(), 0);
            if (m == MAP_FAILED)
                return nullptr;
            b.pixels = static_cast<std::uint8_t*>(m);
        }
        return p;
    }
    int fora() const {
        int n = 0;
        for (const auto& b : buffers)
            n += b.fora ? 1 : 0;
        return n;
    }
    ~Pool() {
        for (auto& b : buffers) {
            if (b.pixels != nullptr)
                ::munmap(b.pixels, kTamanho);
        }
    }
};

SumidouroDaCamera::SumidouroDaCamera(std::optional<std::filesystem::path> socket, Dormir dormir)
    : socket_(std::move(socket)),
      dormir_(dormir ? std::move(dormir)
                     : Dormir([](milliseconds d) { std::this_thread::sleep_for(d); })),
      logger_("dev.quorveline.mac", "camera-sink"),
      encaixe_(std::make_unique<Encaixe>()) {}

SumidouroDaCamera::~SumidouroDaCamera() {
    desligar();
}

void SumidouroDaCamera::logNaoEncontrada(int tentativa, const std::string& motivo) const {
    logger_.notice("câmera virtual não encontrada (" + std::to_string(tentativa) +
                   "/4)\n  provedor: " + motivo +
                   "\n  dispositivos de vídeo: " + dispositivosDeVideo());
}

bool SumidouroDaCamera::ligar(std::string_view nomeDaCamera) {
    // Held for the whole call, so of two callers the second waits and then finds sock_ set instead
    // of opening the stream twice.
    std::lock_guard lock(trava_);
    if (sock_)
        return true;
    ProcuraDoProvedor achado;
    // Four looks with three pauses between them. Each look allows up to 1000 ms for the describe
    // answer, and every failed one is logged with its reason.
    for (int t = 1; t <= 4; ++t) {
        if (socket_) {
            achado = procurarProvedor(*socket_, milliseconds(1000));
            if (achado.dispositivo && achado.dispositivo->nome != nomeDaCamera) {
                achado.motivo =
                    "o dispositivo se chama " + escapePeerText(achado.dispositivo->nome);
                // Clearing dispositivo turns a provider with the wrong name or too few streams
                // into a failed look, so it is tried again like a missing one.
                achado.dispositivo.reset();
            } else if (achado.dispositivo && achado.dispositivo->streams.size() < 2) {
                achado.motivo = "o dispositivo não tem stream de entrada";
                achado.dispositivo.reset();
            }
        } else {
            achado.motivo = "sem XDG_RUNTIME_DIR";
        }
        if (achado.dispositivo)
            break;
        logNaoEncontrada(t, achado.motivo);
        if (t < 4)
            dormir_(seconds(1));
        else
            return false;
    }
    logger_.notice("câmera virtual encontrada — abrindo o stream de entrada");
    // The source comes first and the input stream second; the size test in the loop makes index 1
    // valid.
    const std::string sink = achado.dispositivo->streams[1];
    const int sock = achado.sock.get();
    camera::MensagemDaCamera resposta;
    const std::string fila = nlohmann::json({{"op", "queue"}, {"stream", sink}}).dump();
    if (!camera::enviarMensagem(sock, fila) ||
        !receberComPrazo(sock, resposta, milliseconds(2000))) {
        logger_.error("não foi possível abrir a fila do stream de entrada: " +
                      std::to_string(errno));
        return false;
    }
    const std::string inicio = nlohmann::json({{"op", "start"}, {"stream", sink}}).dump();
    // No answer is awaited here. Whatever comes back is read later by receberDevolucoes, which
    // passes over objects whose op is not release.
    if (!camera::enviarMensagem(sock, inicio)) {
        logger_.error("não foi possível iniciar o stream de entrada: " + std::to_string(errno));
        return false;
    }
    auto pool = Pool::criar();
    if (!pool) {
        // Without buffers nothing could ever be written: stop what was started.
        logger_.error("não foi possível preparar os buffers do stream de entrada: " +
                      std::to_string(errno));
        camera::enviarMensagem(sock, nlohmann::json({{"op", "stop"}, {"stream", sink}}).dump());
        return false;
    }
    // The members change only once every step has succeeded, so a failed ligar leaves the sink
    // disconnected. sock_ and pool_ are set together, and renderFrame relies on that.
    sock_ = std::move(achado.sock);
    sink_ = sink;
    pool_ = std::move(pool);
    contadores_ = {};
    logger_.notice("stream de entrada da câmera virtual aberto");
    return true;
}

void SumidouroDaCamera::desligar() {
    camera::DescritorUnico sock;
    std::string sink;
    Contadores c;
    {
        // The state is moved out under the lock and the stop message sent after it is released. A
        // second call finds an empty sock and returns. A frame being drawn keeps its own share of
        // the pool, so the reset does not unmap it.
        std::lock_guard lock(trava_);
        sock = std::move(sock_);
        sink = std::move(sink_);
        c = contadores_;
        contadores_ = {};
        pool_.reset();
    }
    if (!sock)
        return;
    camera::enviarMensagem(sock.get(), nlohmann::json({{"op", "stop"}, {"stream", sink}}).dump());
    logger_.notice("stream de entrada fechado — " + std::to_string(c.entregues) + " quadros, " +
                   std::to_string(c.descartados) + " descartados");
}

bool SumidouroDaCamera::ligado() const {
    std::lock_guard lock(trava_);
    return static_cast<bool>(sock_);
}

SumidouroDaCamera::Contadores SumidouroDaCamera::contadores() const {
    std::lock_guard lock(trava_);
    return contadores_;
}

// Under trava_: the provider's "release" messages free their buffers.
void SumidouroDaCamera::receberDevolucoes() {
    for (;;) {
        camera::MensagemDaCamera m;
        const auto r = camera::receberMensagem(sock_.get(), m);
        if (r != camera::Recebimento::mensagem)
            return;
        const auto j = nlohmann::json::parse(m.texto, nullptr, false);
        // Only an unsigned index counts: {"op":"release","buffer":1} frees buffer 1, while a
        // buffer of -1 or "1" is skipped. An index past the pool is ignored below.
        if (!j.is_object() || j.value("op", std::string()) != "release" || !j.contains("buffer") ||
            !j["buffer"].is_number_unsigned())
            continue;
        const auto i = j["buffer"].get<std::uint64_t>();
        if (i < pool_->buffers.size())
            pool_->buffers[i].fora = false;
    }
}

void SumidouroDaCamera::renderFrame(const QuadroDeVideo* quadro) {
    if (quadro == nullptr)
        return;
    std::shared_ptr<Pool> pool;
    std::size_t indice = 0;
    {
        std::lock_guard lock(trava_);
        if (!sock_ || !pool_)
            return;
        receberDevolucoes();
        // Releases are read just before this test, so a buffer given back since the last frame
        // already counts as free.
        if (pool_->fora() >= camera::kFilaDoSink) {
            contadores_.descartados += 1;
            return;
        }
        while (indice < pool_->buffers.size() && pool_->buffers[indice].fora)
            ++indice;
        if (indice == pool_->buffers.size())
            return;
        // Claimed before the lock is let go, so another thread in renderFrame cannot pick the same
        // buffer while this one draws.
        pool_->buffers[indice].fora = true;
        pool = pool_;
    }
    bool desenhou;
    {
        std::lock_guard lock(travaDoEncaixe_);
        desenhou =
            encaixe_->encaixar(*quadro, pool->buffers[indice].pixels, static_cast<int>(kPasso));
    }
    std::lock_guard lock(trava_);
    // The connection may have changed during drawing. Comparing pools catches a desligar and also
    // a desligar followed by a new ligar, where sock_ is set again but this buffer is unknown to
    // the new stream. Equal pools mean sock_ is still the one it was claimed under.
    if (!desenhou || pool_ != pool) {
        pool->buffers[indice].fora = false;  // skipped silently, or disconnected meanwhile
        return;
    }
    camera::DescricaoDoQuadro d;
    d.buffer = static_cast<std::int64_t>(indice);
    d.largura = largura;
    d.altura = altura;
    d.stride = kPasso;
    d.tamanho = static_cast<std::int64_t>(kTamanho);
    d.formato = std::string(camera::kFormato);
    // The time of sending on the monotonic clock; the frame's own ptsNs is not used.
    d.pts = agoraMonotonico();
    // On success fora stays true until the provider's release arrives. A failed send brings no
    // release, so the buffer must be freed here or it would be lost to the pool.
    if (camera::enviarMensagem(sock_.get(), camera::textoDoQuadro(d),
                               pool->buffers[indice].fd.get())) {
        contadores_.entregues += 1;
    } else {
        pool->buffers[indice].fora = false;
        contadores_.descartados += 1;
    }
}

}  // namespace quorveline::app
