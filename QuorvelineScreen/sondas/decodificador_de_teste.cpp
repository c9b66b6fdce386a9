/*
 * Decodes H.264 with libavcodec and measures how close the decoded luma is to the original. A
 * configuration builds a fresh codec context from its parameter sets, and decoding then pushes one
 * access unit and pulls its picture within the same call. Decoding therefore needs a successful
 * configuration first, and codec failures come back as text. The PSNR function keeps no state and
 * works on any two luma planes.
 */
#include "QuorvelineScreen/sondas/decodificador_de_teste.h"

#include <algorithm>
#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include "QuorvelineScreen/video/annex_b.h"

namespace quorveline {

// Owns the libav objects. Their free functions accept null pointers, so an early return during
// configuration can drop a half-built context.
struct DecodificadorDeTeste::Contexto {
    AVCodecContext* codec = nullptr;
    AVPacket* pacote = nullptr;
    AVFrame* quadro = nullptr;
    ~Contexto() {
        avcodec_free_context(&codec);
        av_packet_free(&pacote);
        av_frame_free(&quadro);
    }
};

DecodificadorDeTeste::DecodificadorDeTeste() {
    // Every failure comes back as a text of the run; libav's own lines would
    // only repeat it on stderr.
    av_log_set_level(AV_LOG_QUIET);
}
// Defined here because unique_ptr needs the complete Contexto to delete it, and the header only
// declares that type.
DecodificadorDeTeste::~DecodificadorDeTeste() = default;

std::optional<std::string> DecodificadorDeTeste::configurar(
    const std::vector<std::vector<std::uint8_t>>& nals) {
    std::vector<std::uint8_t> extradata;
    for (const auto& nal : nals) {
        if (nal.empty())
            continue;
        // The low five bits of the first byte are the NAL type: 7 is a sequence parameter set and
        // 8 a picture parameter set. For instance 0x67 & 0x1f gives 7. Other types are left out of
        // the extradata.
        const int tipo = nal[0] & 0x1f;
        if (tipo != 7 && tipo != 8)
            continue;
        extradata.insert(extradata.end(), codigoInicio.begin(), codigoInicio.end());
        extradata.insert(extradata.end(), nal.begin(), nal.end());
    }
    // This return must stay ahead of the reset below. Past that point a failure leaves no decoder
    // at all, and decodificar answers "sem sessão" until a later configuration succeeds.
    if (extradata.empty())
        return "CODEC_CONFIG sem parameter sets";
    contexto_.reset();
    const AVCodec* h264 = avcodec_find_decoder(AV_CODEC_ID_H264);
    if (!h264)
        return "formato a partir do CODEC_CONFIG falhou: " +
               std::to_string(AVERROR_DECODER_NOT_FOUND);
    auto c = std::make_unique<Contexto>();
    c->codec = avcodec_alloc_context3(h264);
    c->pacote = av_packet_alloc();
    c->quadro = av_frame_alloc();
    if (!c->codec || !c->pacote || !c->quadro)
        return "formato a partir do CODEC_CONFIG falhou: " + std::to_string(AVERROR(ENOMEM));
    // Allocated with libav's allocator because avcodec_free_context releases it. The zeroed
    // padding is required: libav's bit readers may read past the end of the data.
    c->codec->extradata =
        static_cast<std::uint8_t*>(av_mallocz(extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!c->codec->extradata)
        return "formato a partir do CODEC_CONFIG falhou: " + std::to_string(AVERROR(ENOMEM));
    std::memcpy(c->codec->extradata, extradata.data(), extradata.size());
    c->codec->extradata_size = static_cast<int>(extradata.size());
    // Frame threading would hold pictures back: one access unit in must give
    // its picture out at once.
    c->codec->thread_count = 1;
    c->codec->flags |= AV_CODEC_FLAG_LOW_DELAY;
    // Makes the decoder return an error for damaged data that it could otherwise pass over.
    c->codec->err_recognition |= AV_EF_EXPLODE;
    const int status = avcodec_open2(c->codec, h264, nullptr);
    if (status < 0)
        return "avcodec_open2 falhou: " + std::to_string(status);
    // Stored just after a successful open, so decodificar cannot see a context that failed
    // halfway.
    contexto_ = std::move(c);
    return std::nullopt;
}

ImagemDecodificada DecodificadorDeTeste::decodificar(std::span<const std::uint8_t> au,
                                                     std::int64_t pts) {
    auto falha = [](std::string texto) {
        return ImagemDecodificada{std::nullopt, 0, 0, std::move(texto)};
    };
    if (!contexto_)
        return falha("sem sessão");
    Contexto& c = *contexto_;
    // The data is copied into a packet of libav's own, since a plain span does not promise the
    // padding that the decoder needs.
    if (av_new_packet(c.pacote, static_cast<int>(au.size())) < 0)
        return falha("block buffer");
    if (!au.empty())
        std::memcpy(c.pacote->data, au.data(), au.size());
    c.pacote->pts = pts;
    const int enviado = avcodec_send_packet(c.codec, c.pacote);
    // The decoder keeps its own reference to what it accepted. Releasing ours before testing the
    // status leaves the packet ready for the next call on failure too.
    av_packet_unref(c.pacote);
    if (enviado < 0)
        return falha("DecodeFrame status " + std::to_string(enviado));
    // A decoder asking for more input counts as a failure here, because an access unit is expected
    // to yield its picture at once.
    const int recebido = avcodec_receive_frame(c.codec, c.quadro);
    if (recebido == AVERROR(EAGAIN) || recebido == AVERROR_EOF)
        return falha("sem saída do decodificador");
    if (recebido < 0)
        return falha("status " + std::to_string(recebido));
    ImagemDecodificada saida;
    if (c.quadro->decode_error_flags != 0 || (c.quadro->flags & AV_FRAME_FLAG_CORRUPT)) {
        saida = falha("status " + std::to_string(c.quadro->decode_error_flags));
    } else if (!c.quadro->data[0]) {
        saida = falha("plano Y ilegível");
    } else {
        const int w = c.quadro->width;
        const int h = c.quadro->height;
        std::vector<std::uint8_t> y(static_cast<std::size_t>(w) * static_cast<std::size_t>(h));
        // Copied row by row because libav may pad its rows. With a width of 1000 and a linesize of
        // 1024, row 2 starts at byte 2048 in the frame and at byte 2000 in the copy.
        for (int r = 0; r < h; ++r)
            std::memcpy(y.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(w),
                        c.quadro->data[0] + static_cast<std::ptrdiff_t>(r) * c.quadro->linesize[0],
                        static_cast<std::size_t>(w));
        saida = ImagemDecodificada{std::move(y), w, h, std::nullopt};
    }
    av_frame_unref(c.quadro);
    return saida;
}

double psnr(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b, std::int64_t largura,
            std::int64_t altura) {
    const std::int64_t total = largura * altura;
    if (total < 0 || static_cast<std::int64_t>(a.size()) < total ||
        static_cast<std::int64_t>(b.size()) < total)
        return 0;
    double soma = 0;
    std::int64_t amostras = 0;
    // Steps by four in both directions, so an 8x8 plane contributes four samples: columns 0 and 4
    // of rows 0 and 4.
    for (std::int64_t y = 0; y < altura; y += 4)
        for (std::int64_t x = 0; x < largura; x += 4) {
            const auto i = static_cast<std::size_t>(y * largura + x);
            const double d = static_cast<double>(a[i]) - static_cast<double>(b[i]);
            soma += d * d;
            ++amostras;
        }
    // The floor of one avoids dividing by zero for an empty plane, which then scores 99 like an
    // identical one.
    const double mse = soma / static_cast<double>(std::max<std::int64_t>(amostras, 1));
    if (mse == 0)
        return 99;
    // 65025 is 255 squared, the peak of 8-bit luma. If all samples differ by 5, the mean square is
    // 25 and the result is about 34.2 dB.
    return 10 * std::log10(65025.0 / mse);
}

}  // namespace quorveline
