/*
 * Encodes NV12 pictures with x264 on one dedicated thread and delivers them as Annex-B access
 * units. codificar() takes a slot in contador and queues the picture under trava; executar() pops
 * the queue in order, and codificarUm() encodes and hands the outcome to that picture's callback.
 * The thread shares ownership of Estado, so the state stays alive while it works. invalidar()
 * closes the entrance, after which the queue drains and the encoder is closed. Along the way the
 * shared VezDoCodificador is told when pictures enter, start and finish, and at last that the
 * encoder has ended.
 */
#include "QuorvelineScreen/video/codificador_vt.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

extern "C" {
#include <x264.h>
}

#include "QuorvelineCore/common/reaper.h"
#include "QuorvelineScreen/channel/engine_clock.h"
#include "QuorvelineScreen/host/eventos.h"
#include "QuorvelineScreen/util/memoria_livre.h"
#include "QuorvelineScreen/util/nucleos.h"
#include "QuorvelineScreen/video/annex_b.h"
#include "QuorvelineScreen/video/correcao_sps.h"
#include "QuorvelineScreen/video/vez_do_codificador.h"

namespace quorveline {

namespace {

std::int64_t agoraNs() {
    return MonotonicEngineClock().nanos();
}

struct Trabalho {
    CaixaDeImagem imagem;
    std::int64_t tCap = 0;
    bool forcarKey = false;
    bool refresco = false;
    SaidaDoCodificador saida;
};

}  // namespace

struct CodificadorVT::Estado {
    x264_t* x264 = nullptr;
    DescricaoDeFormato formato;
    // Read by codificar() to refuse pictures; the thread itself goes by fim.
    Atomico<bool> invalidada{false};
    // Pictures accepted and not yet through x264, whether queued or being encoded.
    Atomico<int> contador{0};
    Atomico<bool> spsAvisado{false};
    // Shared through vez(), so whoever times captures by it may keep it longer than the encoder.
    const std::shared_ptr<VezDoCodificador> vez = std::make_shared<VezDoCodificador>();

    std::mutex trava;
    std::condition_variable sinal;
    std::deque<Trabalho> fila;
    // Guarded by trava together with fila. The thread leaves its loop when this is set and the
    // queue is empty.
    bool fim = false;
    std::thread thread;

    // Closes the encoder when the constructor throws after opening it, since no thread runs yet.
    // After a normal run executar() has already closed it and cleared the pointer, which prevents
    // a second close.
    ~Estado() {
        if (x264)
            x264_encoder_close(x264);
    }

    void executar();
    void codificarUm(Trabalho t);
};

namespace {

[[noreturn]] void falhar(const std::string& texto) {
    throw ErroCodificador(texto);
}

x264_param_t parametros(std::int64_t largura, std::int64_t altura, std::int64_t fps,
                        std::int64_t kbps, const AjusteDoX264& ajuste) {
    x264_param_t p;
    // Fills the whole structure, so it must precede the assignments below or it would overwrite
    // them.
    if (x264_param_default_preset(&p, ajuste.preset.c_str(), "zerolatency") < 0)
        falhar("propriedade obrigatória preset recusada (status=-1)");
    p.i_log_level = X264_LOG_NONE;
    // Slices on threads of their own: one frame's encode spreads over the
    // cores instead of frames waiting in a pipeline of frame threads.
    p.i_threads = ajuste.threads > 0 ? ajuste.threads
                                     : std::min(nucleosDisponiveis(), AjusteDoX264::maisThreads);
    p.b_sliced_threads = 1;
    p.i_width = static_cast<int>(largura);
    p.i_height = static_cast<int>(altura);
    p.i_csp = X264_CSP_NV12;
    p.i_fps_num = static_cast<std::uint32_t>(std::min<std::int64_t>(fps, 120));
    p.i_fps_den = 1;
    // Rate control then goes by the nominal frame rate and not by i_pts, so uneven capture times
    // do not change a frame's bit budget.
    p.b_vfr_input = 0;
    // Key frames only when asked for: no interval, no scene cuts.
    p.i_keyint_max = X264_KEYINT_MAX_INFINITE;
    p.i_scenecut_threshold = 0;
    p.i_bframe = 0;
    p.i_frame_reference = 2;
    p.b_cabac = ajuste.cabac ? 1 : 0;
    p.analyse.b_transform_8x8 = ajuste.transformada8x8 ? 1 : 0;
    p.rc.i_rc_method = X264_RC_ABR;
    p.rc.i_bitrate = static_cast<int>(kbps);
    // The size is in kbit: 2000 kbps at 60 fps with 3 frames gives 2000 * 3 / 60 = 100. The lower
    // bound of 1 matters when the integer division yields 0, which x264 would take as no buffer.
    if (ajuste.quadrosNoBuffer > 0) {
        p.rc.i_vbv_max_bitrate = static_cast<int>(kbps);
        // A few frames of buffer: a frame never waits long behind a large one.
        p.rc.i_vbv_buffer_size = static_cast<int>(std::max<std::int64_t>(
            1, kbps * ajuste.quadrosNoBuffer / std::max<std::int64_t>(fps, 1)));
    }
    // In H.264's VUI the value 1 means BT.709 in these three fields; with limited range this
    // matches what ImagemNV12 holds.
    p.vui.i_colorprim = 1;
    p.vui.i_transfer = 1;
    p.vui.i_colmatrix = 1;
    p.vui.b_fullrange = 0;
    // Length-prefixed NAL units and parameter sets apart, as the bitstream
    // utilities expect them.
    p.b_annexb = 0;
    p.b_repeat_headers = 0;
    // Comes after the other settings because it restricts what has been chosen so far to the
    // profile.
    if (x264_param_apply_profile(&p, "high") < 0)
        falhar("propriedade obrigatória profile recusada (status=-1)");
    return p;
}

}  // namespace

CodificadorVT::CodificadorVT(std::int64_t largura, std::int64_t altura, std::int64_t fps,
                             std::int64_t bitrateKbps, AjusteDoX264 ajuste)
    : largura_(largura), altura_(altura), estado_(std::make_shared<Estado>()) {
    // Odd sizes are refused because 4:2:0 chroma has half the width and half the height of the
    // luma plane.
    if (largura < 16 || altura < 16 || largura > 8192 || altura > 8192 || largura % 2 ||
        altura % 2 || fps < 1 || bitrateKbps < 1)
        falhar("tamanho inválido para o codificador: " + std::to_string(largura) + "x" +
               std::to_string(altura) + "@" + std::to_string(fps));
    manterBlocosGrandesForaDoHeap();
    x264_param_t p = parametros(largura, altura, fps, bitrateKbps, ajuste);
    estado_->x264 = x264_encoder_open(&p);
    if (!estado_->x264)
        falhar("x264_encoder_open status=-1");
    x264_nal_t* nals = nullptr;
    int n = 0;
    // With b_repeat_headers at 0 the frames carry no parameter sets. They are fetched once here
    // and kept in formato, from which codificarUm() takes them for key frames.
    const int tamanho = x264_encoder_headers(estado_->x264, &nals, &n);
    if (tamanho <= 0 || n <= 0)
        falhar("x264_encoder_headers status=" + std::to_string(tamanho));
    for (int i = 0; i < n; ++i)
        estado_->formato.avcc.insert(estado_->formato.avcc.end(), nals[i].p_payload,
                                     nals[i].p_payload + nals[i].i_payload);
    // With b_annexb at 0, x264 puts a four-byte length before each NAL unit.
    estado_->formato.prefixo = 4;
    // Started last, so that x264 and formato are complete before the thread uses them. The
    // captured copy of estado_ is the thread's own share.
    estado_->thread = std::thread([e = estado_] { e->executar(); });
}

CodificadorVT::~CodificadorVT() {
    // Must precede the join: executar() returns only once fim is set.
    invalidar();
    // Let go of on its own thread (a frame's receiver was its last owner):
    // the thread cannot join itself, so the reaper joins it once it has
    // drained; the thread holds the state it works on.
    if (estado_->thread.get_id() == std::this_thread::get_id())
        reaper::hand(
            [t = std::make_shared<std::thread>(std::move(estado_->thread))] { t->join(); });
    else if (estado_->thread.joinable())
        estado_->thread.join();
}

bool CodificadorVT::codificar(CaixaDeImagem imagem, std::int64_t tCap, bool forcarKey,
                              bool refresco, SaidaDoCodificador saida) {
    if (estado_->invalidada.ler())
        return false;
    // The test and the increment share one alterar() call, so two callers cannot both claim the
    // last slot. A count of 0 or 1 is accepted and becomes 1 or 2.
    const bool aceito = estado_->contador.alterar([](int& c) {
        if (c > 1)
            return false;
        ++c;
        return true;
    });
    if (!aceito)
        return false;
    const auto& img = imagem.valor;
    // A null or wrongly sized picture gives its slot back and reports Erro right here, on the
    // calling thread, yet the result is true because saida has run. This comes before entrou(), so
    // vez has nothing to undo.
    if (!img || img->largura != largura_ || img->altura != altura_) {
        estado_->contador.alterar([](int& c) { --c; });
        saida({ResultadoDaCodificacao::Erro{"imagem com tamanho diferente do codificador"}});
        return true;
    }
    // Before the encoder's thread can take it up and finish it.
    estado_->vez->entrou(agoraNs());
    {
        std::lock_guard lock(estado_->trava);
        estado_->fila.push_back({std::move(imagem), tCap, forcarKey, refresco, std::move(saida)});
    }
    estado_->sinal.notify_one();
    return true;
}

void CodificadorVT::invalidar() {
    const bool antes = estado_->invalidada.alterar([](bool& v) {
        const bool era = v;
        v = true;
        return era;
    });
    if (antes)
        return;
    {
        // Setting fim under trava keeps the change from falling between the thread's test of its
        // condition and its going to sleep, where the notification would be lost.
        std::lock_guard lock(estado_->trava);
        estado_->fim = true;
    }
    estado_->sinal.notify_one();
}

void CodificadorVT::Estado::executar() {
    for (;;) {
        Trabalho t;
        {
            std::unique_lock lock(trava);
            sinal.wait(lock, [this] { return fim || !fila.empty(); });
            // Frames taken before the invalidation still come back.
            if (fila.empty())
                break;
            t = std::move(fila.front());
            fila.pop_front();
        }
        // Runs with trava released, so codificar() can queue another picture during an encode.
        codificarUm(std::move(t));
    }
    // Invalidated and drained: the encoder's frames go now, not whenever the
    // last owner of this object lets it go.
    x264_encoder_close(x264);
    x264 = nullptr;
    // Follows the drain, so vez has received the last terminou() before it is told that the
    // encoder ended.
    vez->encerrou();
    devolverMemoriaLivre();
}

// Each way out of this method that follows an encode calls saida once, with Erro, Descartado or
// the finished frame.
void CodificadorVT::Estado::codificarUm(Trabalho t) {
    const std::int64_t tIni = agoraNs();
    vez->comecou(tIni);
    const auto& img = *t.imagem.valor;
    x264_picture_t entrada;
    x264_picture_init(&entrada);
    entrada.img.i_csp = X264_CSP_NV12;
    entrada.img.i_plane = 2;
    // Rows have no padding, so the stride is the width. The chroma plane shares it: half as many
    // samples per row, but two bytes for each Cb and Cr pair.
    entrada.img.i_stride[0] = static_cast<int>(img.largura);
    entrada.img.i_stride[1] = static_cast<int>(img.largura);
    // x264 reads the planes only.
    entrada.img.plane[0] = const_cast<std::uint8_t*>(img.y.data());
    entrada.img.plane[1] = const_cast<std::uint8_t*>(img.uv.data());
    entrada.i_pts = t.tCap;
    entrada.i_type = t.forcarKey ? X264_TYPE_IDR : X264_TYPE_AUTO;
    x264_picture_t saidaX;
    x264_nal_t* nals = nullptr;
    int n = 0;
    const int tamanho = x264_encoder_encode(x264, &nals, &n, &entrada, &saidaX);
    const std::int64_t tCod = agoraNs();
    // The slot and vez are released before the conversion and the callback, so the next picture
    // can be admitted while this one is still being delivered.
    contador.alterar([](int& c) { --c; });
    vez->terminou(tCod);
    if (tamanho < 0) {
        t.saida({ResultadoDaCodificacao::Erro{"vt status=" + std::to_string(tamanho)}});
        return;
    }
    // No output is not an error. Passing forcarKey on tells the receiver that a requested key
    // frame did not come out.
    if (tamanho == 0 || n <= 0) {
        t.saida({ResultadoDaCodificacao::Descartado{t.tCap, t.forcarKey}});
        return;
    }
    // x264 lays a frame's NAL units out one after the other.
    AmostraComprimida amostra;
    // Copied because the payload belongs to x264, which reuses it on the next encode; tamanho
    // covers all of the frame's NAL units.
    amostra.dados.assign(nals[0].p_payload, nals[0].p_payload + tamanho);
    amostra.naoSincronizada = saidaX.b_keyframe == 0;
    const bool key = amostraEhKey(amostra);
    const auto sets = parameterSets(formato, false);
    auto au = sets ? auAnnexB(amostra, sets->prefixo) : std::nullopt;
    if (!sets || !au) {
        t.saida({ResultadoDaCodificacao::Erro{
            "amostra do VT sem parameter sets ou com AVCC inválido"}});
        return;
    }
    QuadroCodificado q;
    q.key = key;
    q.au = std::move(*au);
    q.tCap = t.tCap;
    q.tIni = tIni;
    q.tCod = tCod;
    q.refresco = t.refresco;
    // Records the request, not the result: the stream's first picture is a key frame even when
    // none was asked for.
    q.forcado = t.forcarKey;
    if (key) {
        auto conjuntos = sets->nals;
        // The low five bits of a NAL unit's first byte are its type: 0x67 & 0x1F = 7, an SPS.
        const auto sps =
            std::find_if(conjuntos.begin(), conjuntos.end(),
                         [](const BytesDeVideo& s) { return !s.empty() && (s[0] & 0x1F) == 7; });
        if (sps != conjuntos.end()) {
            // Works on the copied sets, so formato keeps x264's SPS and the correction is repeated
            // for later key frames. When nothing is corrected, nal is the input itself, so config
            // still has its SPS.
            auto corrigido = CorrecaoSPS::corrigir(*sps);
            *sps = std::move(corrigido.nal);
            const bool jaAvisado = spsAvisado.alterar([](bool& v) {
                const bool era = v;
                v = true;
                return era;
            });
            if (!jaAvisado)
                q.acaoSPS = corrigido.acao;
        }
        q.config = juntarAnnexB(conjuntos);
    }
    t.saida({std::move(q)});
}

std::shared_ptr<VezDoCodificador> CodificadorVT::vez() const {
    return estado_->vez;
}

std::jthread CodificadorVT::preAquecer() {
    // Shared by the whole process, so a first attempt that fails is not repeated.
    static Atomico<bool> preAquecido{false};
    const bool antes = preAquecido.alterar([](bool& v) {
        const bool era = v;
        v = true;
        return era;
    });
    if (antes)
        return {};
    return std::jthread([] {
        const std::int64_t t0 = agoraNs();
        try {
            // The destructor joins the encoder's thread at the end of the try block, so the logged
            // time covers opening and closing. A constructor failure is swallowed and the time is
            // logged all the same.
            CodificadorVT c(640, 360, 60, 2000);
            c.invalidar();
        } catch (const ErroCodificador&) {
        }
        Eventos::registrar("vt pre-aquecido ms=" + std::to_string((agoraNs() - t0) / 1'000'000));
    });
}

}  // namespace quorveline
