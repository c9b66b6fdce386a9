/*
 * Takes the host's frames as a tablet would and answers them, noting broken rules and going on
 * instead of stopping at the first. Bytes are cut into frames, each frame is handled by its type,
 * and the encoded answers come back in the order they are to be written. A session has to be
 * accepted first, since codec configurations and pictures are refused without one; a configuration
 * then readies the decoder and covers one key frame. Pictures are decoded, compared with the
 * original where there is one, and answered with their timings.
 */
#include "QuorvelineScreen/sondas/regras_do_tablet.h"

#include <algorithm>

#include "QuorvelineCore/protocol/control_message.h"
#include "QuorvelineCore/screen/screen_json.h"
#include "QuorvelineCore/screen/screen_records.h"
#include "QuorvelineScreen/video/annex_b.h"
#include "QuorvelineScreen/video/correcao_sps.h"

namespace quorveline {

namespace {

// Keeps a run in which every frame breaks a rule from growing the list without end; the verdict
// only asks whether the list is empty.
constexpr std::size_t maisFalhas = 20;

}  // namespace

RegrasDoTablet::RegrasDoTablet(std::int64_t alvo, Original original, Relogio relogio,
                               std::int64_t duracaoMinimaNs)
    : alvo_(alvo),
      duracaoMinimaNs_(duracaoMinimaNs),
      original_(std::move(original)),
      relogio_(std::move(relogio)) {}

// Both conditions must hold. With 60 frames and 1,000,000,000 ns asked for at 60 pictures a
// second, the 60th frame spans only 59/60 s, so the 61st is the one that reaches the target.
bool RegrasDoTablet::alvoAtingido() const {
    if (resultado_.quadros < alvo_)
        return false;
    if (duracaoMinimaNs_ <= 0)
        return true;
    // The host's clock: the span is the stream's, whatever this side's pace.
    return primeiroTCap_ && ultimoTCap_ - *primeiroTCap_ >= duracaoMinimaNs_;
}

void RegrasDoTablet::falhar(std::string texto) {
    if (resultado_.falhas.size() < maisFalhas)
        resultado_.falhas.push_back(std::move(texto));
}

// One read may complete no frame or several. When the decoder throws, nothing from this call is
// handled, not even a frame that was whole ahead of the break.
std::vector<Bytes> RegrasDoTablet::receber(std::span<const std::uint8_t> bytes) {
    std::vector<Bytes> saida;
    std::vector<ScreenWireItem> itens;
    try {
        itens = decodificador_.push(bytes);
    } catch (const ScreenFramingError& e) {
        falhar("enquadramento: " + e.message());
        terminou_ = true;
        return saida;
    }
    for (const auto& item : itens)
        if (const auto* f = item.asFrame()) {
            auto respostas = tratar(*f);
            std::move(respostas.begin(), respostas.end(), std::back_inserter(saida));
        }
    return saida;
}

std::vector<Bytes> RegrasDoTablet::tratar(const ScreenWireItem::Frame& frame) {
    std::vector<Bytes> saida;
    // Read before any handling, so that decoding time does not pass for arrival time.
    const std::int64_t tRec = relogio_();
    switch (frame.type) {
        case ScreenFrameType::json:
            json(frame.payload);
            break;
        case ScreenFrameType::codecConfig:
            codecConfig(frame.payload);
            break;
        case ScreenFrameType::frame:
            quadro(frame.payload, tRec, saida);
            break;
        case ScreenFrameType::ping: {
            // The pong gives back the ping's own time with the arrival time and a second clock
            // reading for the reply. A ping that cannot be decoded gets no answer and no failure.
            std::int64_t t1 = 0;
            try {
                t1 = ScreenPing::decode(frame.payload);
            } catch (const Error&) {
                break;
            }
            ScreenPong pong{t1, tRec, relogio_()};
            saida.push_back(ScreenWire::encode(ScreenFrameType::pong, pong.encode()));
            break;
        }
        case ScreenFrameType::bye:
            // An empty goodbye leaves byeRecebido as if none had come.
            resultado_.byeRecebido = frame.payload.empty()
                                         ? std::nullopt
                                         : std::optional<std::uint8_t>(frame.payload[0]);
            terminou_ = true;
            break;
        default:
            break;
    }
    return saida;
}

void RegrasDoTablet::json(const Bytes& payload) {
    ControlMessage::DecodedEnvelope envelope;
    try {
        envelope = ControlMessage::peek(std::span<const std::uint8_t>(payload));
    } catch (const Error&) {
        falhar("JSON ilegível");
        return;
    }
    if (envelope.envelope.type == "screen.session") {
        // A second session is a failure but still replaces the first, so later pictures are
        // measured against the new size.
        if (resultado_.sessao)
            falhar("segunda screen.session");
        // A session that cannot be read also clears an earlier one; configurations and pictures
        // are then refused until a valid one comes.
        try {
            resultado_.sessao = ScreenJSON::payload<ScreenSessionPayload>(envelope);
        } catch (const Error&) {
            resultado_.sessao.reset();
            falhar("screen.session inválida");
        }
    } else if (envelope.envelope.type == "screen.state") {
        // The state is read back through its JSON form, whose lookups can throw exceptions of
        // their own, hence the wider catch. A state that cannot be read is left out without a
        // failure.
        try {
            const auto estado = ScreenJSON::payload<ScreenStatePayload>(envelope);
            resultado_.estados.push_back(estado.toJson().at("state").get<std::string>());
        } catch (const std::exception&) {
        }
    }
}

void RegrasDoTablet::codecConfig(const Bytes& payload) {
    if (!resultado_.sessao) {
        falhar("CODEC_CONFIG antes da screen.session");
        return;
    }
    // Recorded ahead of the checks, so that a configuration that breaks a rule is in the recording
    // too.
    if (gravador_)
        gravador_(payload, std::nullopt);
    if (payload.size() < 4 ||
        !std::equal(codigoInicio.begin(), codigoInicio.end(), payload.begin()))
        falhar("CODEC_CONFIG sem start code de 4 bytes");
    const auto nals = dividirAnnexB(payload);
    // The low five bits of the first byte are the H.264 NAL type, 7 for an SPS: 0x67 & 0x1f = 7.
    // Empty units are passed over before that byte is read.
    const auto sps = std::find_if(nals.begin(), nals.end(),
                                  [](const auto& n) { return !n.empty() && (n[0] & 0x1f) == 7; });
    if (sps == nals.end()) {
        falhar("CODEC_CONFIG sem SPS");
    } else if (const auto percurso = CorrecaoSPS::percorrer(*sps, false)) {
        const auto& a = percurso->analise;
        // Without the restriction an H.264 decoder may have to expect reordered pictures and hold
        // some back, so a missing value fails just as a nonzero one does.
        if (!a.restricaoPresente || !a.reorder || *a.reorder != 0)
            falhar("SPS sem bitstream_restriction/max_num_reorder_frames=0");
    }
    // Done even after a failed check, so that the pictures that follow can still be decoded and
    // judged.
    if (auto erro = dec_.configurar(nals))
        falhar(*erro);
    // Set even when the decoder refused the configuration: the key frame check is about order
    // alone.
    configDesdeKey_ = true;
}

void RegrasDoTablet::quadro(const Bytes& payload, std::int64_t tRec, std::vector<Bytes>& saida) {
    // Stays empty both without a session and with an unreadable header. Such a frame is not
    // counted and gets no FRAME_STATS.
    std::optional<ScreenFrameHeader> cabecalho;
    if (resultado_.sessao) {
        try {
            cabecalho = ScreenFrameHeader::decode(payload);
        } catch (const Error&) {
        }
    }
    if (!cabecalho) {
        falhar("FRAME antes da screen.session ou ilegível");
        return;
    }
    const auto id = cabecalho->frameId;
    const std::span<const std::uint8_t> au =
        std::span<const std::uint8_t>(payload).subspan(ScreenWire::frameHeaderSize);
    const bool key = cabecalho->flags & ScreenFrameFlag::key;
    const bool refresco = cabecalho->flags & ScreenFrameFlag::refresh;
    if (gravador_)
        gravador_(au, key);
    if (resultado_.quadros == 0 && !key) {
        falhar("primeiro FRAME não é KEY");
    } else if (key) {
        // One configuration covers one key frame: CODEC_CONFIG, KEY, KEY fails at the second KEY.
        if (!configDesdeKey_)
            falhar("KEY #" + std::to_string(id) + " sem CODEC_CONFIG antes");
        configDesdeKey_ = false;
        ++resultado_.key;
    }
    // The expectation restarts from the id received, so a gap is reported once: 0, 1, 5, 6 fails
    // at 5 and not at 6.
    if (id != proximoId_)
        falhar("frameId " + std::to_string(id) + " fora de sequência (esperado " +
               std::to_string(proximoId_) + ")");
    proximoId_ = id + 1;
    // Compared in whole microseconds, the unit handed to the decoder: captures at 5000 and 5999 ns
    // both give 5 and fail.
    const std::int64_t ptsUs = cabecalho->tCap / 1000;
    if (ultimoPts_ >= ptsUs)
        falhar("ptsUs não estritamente crescente no #" + std::to_string(id));
    ultimoPts_ = ptsUs;
    if (!primeiroTCap_)
        primeiroTCap_ = cabecalho->tCap;
    ultimoTCap_ = cabecalho->tCap;

    const std::int64_t tFila = relogio_();
    auto imagem = dec_.decodificar(au, ptsUs);
    std::int64_t tDec = relogio_();
    std::int64_t tRen = 0;
    // Counted whether or not a picture comes out, so that a loss in decoding shows as
    // decodificados below quadros.
    ++resultado_.quadros;
    std::uint8_t status = ScreenFrameStatsStatus::rendered;
    if (imagem.y) {
        ++resultado_.decodificados;
        const auto& s = *resultado_.sessao;
        // A refresh re-sends an older picture under a new time: only a still
        // picture is known to be what the screen showed then.
        const bool comparavel = !refresco || resultado_.telaParada;
        bool parada = false;
        // The comparison walks both lumas at the session's size, so a picture of another size is
        // left out of it.
        if (comparavel && original_ && imagem.w == s.width && imagem.h == s.height) {
            if (auto copia = original_(cabecalho->tCap)) {
                std::optional<double> p;
                if (resultado_.telaParada) {
                    // Every pixel and every band of rows: text is thin.
                    const auto medida = medirPsnrPorFaixas(*imagem.y, *copia, s.width, s.height);
                    // A refresh is stamped when it is made, and one made while
                    // the still picture was on its way re-sends the picture
                    // before it: after an older picture, a refresh nearer to
                    // that picture than to the still one is the older one again.
                    const bool antiga =
                        refresco && anterior_ && !anteriorParada_ &&
                        psnr(*imagem.y, *anterior_, s.width, s.height) > medida.total;
                    // For example, a refresh at 30 dB against the still page but 45 dB against the
                    // picture before it is that older picture: it is neither registered nor
                    // counted as compared.
                    if (!antiga) {
                        resultado_.telaParada->registrar({id, cabecalho->flags, au.size(), medida});
                        p = medida.total;
                        parada = true;
                    }
                } else {
                    p = psnr(*imagem.y, *copia, s.width, s.height);
                }
                if (p) {
                    ++resultado_.comparados;
                    resultado_.psnrMin = std::min(resultado_.psnrMin, *p);
                    resultado_.psnrSoma += *p;
                }
            }
        }
        // Comes after the comparison because the move gives the luma away. A refresh taken for the
        // older picture leaves anteriorParada_ false, so the next refresh is put to the same test.
        if (resultado_.telaParada && imagem.w == s.width && imagem.h == s.height) {
            anterior_ = std::move(imagem.y);
            anteriorParada_ = parada;
        }
        // Nothing is shown: the picture is done with once it has been compared.
        tRen = relogio_();
    } else {
        if (imagem.erro)
            falhar("decodificação do #" + std::to_string(id) + ": " + *imagem.erro);
        status = ScreenFrameStatsStatus::dropped;
        tDec = 0;
    }
    if (status == ScreenFrameStatsStatus::rendered) {
        if (!resultado_.primeiroRenderizado)
            resultado_.primeiroRenderizado = cabecalho->tCap;
        resultado_.ultimoRenderizado = cabecalho->tCap;
    }
    ScreenFrameStats stats{id, status, tRec, tFila, tDec, tRen};
    saida.push_back(ScreenWire::encode(ScreenFrameType::frameStats, stats.encode()));
    // Added behind the statistics, so that the last frame's own answer is written before the
    // goodbye.
    if (alvoAtingido())
        saida.push_back(
            ScreenWire::encode(ScreenFrameType::bye, ScreenBye(0, "autoteste: fim").encode()));
}

}  // namespace quorveline
