/*
 * Decides what one device gets from classified clipboard content, then settles the line of each
 * device as events come in. planejar turns content, capabilities and rules into a plan, and fase
 * turns a refusal into the phase a line shows. Estado then matches acknowledgements, timeouts and
 * transfer results to its lines by correlation id, and changes a phase only when the line is in a
 * state that allows it.
 */
#include "QuorvelineCore/clipboard/envio_avulso.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace quorveline {

namespace {

using Fase = EnvioAvulso::Fase;
using Recusa = EnvioAvulso::Recusa;
using Recusado = EnvioAvulso::Recusado;

// A missing reason, or a value outside the known ones, counts as a failure on the device.
Recusado recusadoDoAck(const ClipboardAckPayload& ack) {
    if (!ack.reason)
        return Recusado::Caso::falhaLa;
    switch (*ack.reason) {
        case ClipboardAckReason::denied:
            return Recusado::Caso::desligadoLa;
        case ClipboardAckReason::tooLarge:
            return Recusado::Caso::grandeDemaisLa;
        case ClipboardAckReason::unsupportedContent:
            return Recusado::Caso::naoAceitoLa;
        case ClipboardAckReason::failed:
            return Recusado::Caso::falhaLa;
    }
    return Recusado::Caso::falhaLa;
}

}  // namespace

// True for a send without lines. A line in semConfirmacao also counts as finished, although
// registrar may still change it afterwards.
bool EnvioAvulso::Estado::terminou() const {
    return std::none_of(linhas.begin(), linhas.end(),
                        [](const Linha& l) { return l.fase.caso == Fase::Caso::enviando; });
}

bool EnvioAvulso::Estado::registrar(const ClipboardAckPayload& ack, const std::string& de) {
    // Id and device must both match, so one device cannot settle the line of another that shares
    // the id. A line with no correlation id or no device never matches, because an empty optional
    // differs from any string.
    const auto it = std::find_if(linhas.begin(), linhas.end(), [&](const Linha& l) {
        return l.correlacao == ack.clipboardId && l.deviceId == de;
    });
    if (it == linhas.end())
        return false;
    // A late acknowledgement still settles a line that stopped waiting.
    if (it->fase.caso != Fase::Caso::enviando && it->fase.caso != Fase::Caso::semConfirmacao)
        return false;
    // The new phase is one the check above rejects, so a repeated acknowledgement changes nothing
    // and returns false.
    it->fase = ack.ok ? Fase::entregue() : Fase::recusado(recusadoDoAck(ack));
    return true;
}

bool EnvioAvulso::Estado::expirar(const std::string& correlacao) {
    // Looks at the first line with this id and ignores the device, so an id shared by several
    // lines reaches only the first of them.
    const auto it = std::find_if(linhas.begin(), linhas.end(),
                                 [&](const Linha& l) { return l.correlacao == correlacao; });
    // An acknowledgement that arrived before the timeout keeps its result.
    if (it == linhas.end() || it->fase.caso != Fase::Caso::enviando)
        return false;
    it->fase = Fase::semConfirmacao(false);
    return true;
}

void EnvioAvulso::Estado::avisarSeCortou(std::string_view textoEnviado) {
    // The size is in bytes, not characters, and a text of exactly maxClipboardBytes gives no
    // notice.
    if (textoEnviado.size() <= maxClipboardBytes)
        return;
    // A text line without a correlation id does not count, so a send whose text lines all lack one
    // adds no notice.
    const bool saiuTexto = std::any_of(linhas.begin(), linhas.end(), [](const Linha& l) {
        return l.tipo.caso == Tipo::Caso::texto && l.correlacao.has_value();
    });
    if (saiuTexto)
        avisos.insert(Aviso::soOComecoDoTexto);
}

bool EnvioAvulso::Estado::transferenciaTerminou(const std::string& transferId) {
    const auto it = std::find_if(linhas.begin(), linhas.end(),
                                 [&](const Linha& l) { return l.correlacao == transferId; });
    if (it == linhas.end() || it->fase.caso != Fase::Caso::enviando)
        return false;
    // The result tells the caller whether to go on waiting, not whether the line changed. An image
    // line stays in enviando, which lets registrar or expirar settle it later.
    switch (it->tipo.caso) {
        case Tipo::Caso::imagem:
            // The device acknowledges, with the transfer id, once the image is on
            // its clipboard.
            return true;
        case Tipo::Caso::texto:
            return false;
        case Tipo::Caso::arquivos:
            // Files wait for no acknowledgement, so the end of the transfer is the delivery; the
            // line changes although the result is false.
            it->fase = Fase::entregue();
            return false;
    }
    return false;
}

bool EnvioAvulso::Estado::transferenciaFalhou(const std::string& transferId,
                                              const std::string& motivo) {
    const auto it = std::find_if(linhas.begin(), linhas.end(),
                                 [&](const Linha& l) { return l.correlacao == transferId; });
    // A failure reported after the line was settled is ignored, so it cannot undo a delivery.
    if (it == linhas.end() || it->fase.caso != Fase::Caso::enviando)
        return false;
    it->fase = Fase::falhou(motivo);
    return true;
}

EnvioAvulso::Plano EnvioAvulso::planejar(const ConteudoDoClipboard& conteudo,
                                         const std::string& para,
                                         const std::set<Capability>& capacidades,
                                         const ClipboardUniversal& regras,
                                         const TamanhoDoArquivo& tamanhoDoArquivo) {
    using C = ConteudoDoClipboard::Caso;
    // The order of the checks decides which refusal is reported: content first, then the device
    // being switched off, then missing capabilities. Empty content for a switched-off device
    // therefore gives vazio.
    if (auto recusa = recusaDoConteudo(conteudo))
        return Plano::recusada(*recusa);
    if (regras.desligados.contains(para))
        return Plano::recusada(Recusa::Caso::desligadoAqui);
    const bool aceitaImagem = capacidades.contains(Capability::clipboardImage);
    switch (conteudo.caso()) {
        case C::imagem:
            return aceitaImagem ? Plano::imagem()
                                : Plano::recusada(Recusa::Caso::semImagemNoDestino);
        case C::texto: {
            // Only sensitive text requires this capability. Other text still goes to a device
            // without it, with confirma false in the plan.
            const bool confirma = capacidades.contains(Capability::clipboardManual);
            if (conteudo.sensivel() && !confirma)
                return Plano::recusada(Recusa::Caso::semSenhaNoDestino);
            return Plano::texto(conteudo.sensivel(), confirma);
        }
        case C::arquivos: {
            const auto& urls = conteudo.urls();
            if (urls.size() == 1) {
                // A single file becomes a clipboard image only if the device takes images, the
                // extension fits and the size is known and within tetoDaImagem. A file of exactly
                // 33,554,432 bytes qualifies; one byte more, or an unknown size, sends it as an
                // ordinary file. The size callback runs last, so it is called only when the other
                // two tests pass.
                if (aceitaImagem && imagemQueAtravessa(urls.front())) {
                    const auto tamanho = tamanhoDoArquivo(urls.front());
                    if (tamanho && *tamanho <= tetoDaImagem)
                        return Plano::imagemDoArquivo(urls.front());
                }
                return Plano::arquivos(urls);
            }
            // Keeps the first files in their order: 1,200 urls give a plan with 1,000. The
            // comparison also keeps begin() + maxArquivos inside the vector.
            if (urls.size() > maxArquivos)
                return Plano::arquivos({urls.begin(), urls.begin() + maxArquivos});
            return Plano::arquivos(urls);
        }
        // soPastas, vazio and naoSuportado have already returned through recusaDoConteudo.
        default:
            return Plano::recusada(Recusa::Caso::naoSuportado);
    }
}

std::optional<EnvioAvulso::Recusa> EnvioAvulso::recusaDoConteudo(
    const ConteudoDoClipboard& conteudo) {
    switch (conteudo.caso()) {
        case ConteudoDoClipboard::Caso::soPastas:
            return Recusa::Caso::pastas;
        case ConteudoDoClipboard::Caso::vazio:
            return Recusa::Caso::vazio;
        case ConteudoDoClipboard::Caso::naoSuportado:
            return Recusa::Caso::naoSuportado;
        default:
            return std::nullopt;
    }
}

EnvioAvulso::Tipo EnvioAvulso::tipo(const ConteudoDoClipboard& conteudo) {
    switch (conteudo.caso()) {
        case ConteudoDoClipboard::Caso::arquivos:
            // Counts all urls in the content, before planejar applies its limit.
            return Tipo::deArquivos(static_cast<long>(conteudo.urls().size()));
        case ConteudoDoClipboard::Caso::imagem:
            return Tipo::imagem();
        default:
            return Tipo::texto();
    }
}

// vazio and naoSuportado have phases of their own, while the other refusals are wrapped in
// recusado. Only grandeDemais carries a byte count across.
EnvioAvulso::Fase EnvioAvulso::fase(const Recusa& recusa) {
    switch (recusa.caso) {
        case Recusa::Caso::grandeDemais:
            return Fase::recusado(Recusado::grandeDemais(recusa.bytes));
        case Recusa::Caso::vazio:
            return Fase::vazio();
        case Recusa::Caso::naoSuportado:
            return Fase::naoSuportado();
        case Recusa::Caso::pastas:
            return Fase::recusado(Recusado::Caso::pastas);
        case Recusa::Caso::desligadoAqui:
            return Fase::recusado(Recusado::Caso::desligadoAqui);
        case Recusa::Caso::semImagemNoDestino:
            return Fase::recusado(Recusado::Caso::semImagemNoDestino);
        case Recusa::Caso::semSenhaNoDestino:
            return Fase::recusado(Recusado::Caso::semSenhaNoDestino);
    }
    return Fase::naoSuportado();
}

// Uses the same inclusive limit as cabe: with a teto of 100, a PNG of 100 bytes stays PNG and one
// of 101 is redone as JPEG.
EnvioAvulso::Formato EnvioAvulso::formato(std::int64_t bytesPNG, std::int64_t teto) {
    return bytesPNG > teto ? Formato::refazerComoJPEG : Formato::png;
}

bool EnvioAvulso::cabe(std::int64_t bytes, std::int64_t teto) {
    return bytes <= teto;
}

std::string EnvioAvulso::nomeDaImagem(std::string_view base, Clock::WallTime em,
                                      std::string_view fuso) {
    // The length is passed explicitly because a string_view need not end in a null. ICU answers an
    // unknown zone id with a zone that behaves like GMT, not with an error.
    std::unique_ptr<icu::TimeZone> zona(
        fuso.empty() ? icu::TimeZone::createDefault()
                     : icu::TimeZone::createTimeZone(icu::UnicodeString::fromUTF8(
                           icu::StringPiece(fuso.data(), static_cast<int32_t>(fuso.size())))));
    // ICU functions do nothing when handed a failed status, so it has to start as U_ZERO_ERROR.
    UErrorCode status = U_ZERO_ERROR;
    // The fixed locale keeps digits and calendar independent of the system's settings, and the
    // pattern puts neither a slash nor a colon into the name.
    icu::SimpleDateFormat formatador(icu::UnicodeString("yyyy-MM-dd HH.mm.ss"),
                                     icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status))
        throw std::runtime_error("ICU: formatador de datas indisponível");
    // The formatter takes ownership of the zone and deletes it, hence release().
    formatador.adoptTimeZone(zona.release());
    icu::UnicodeString data;
    formatador.format(static_cast<UDate>(epochMillis(em)), data);
    std::string out(base);
    out.push_back(' ');
    // Appends to out, so the base and the space stay in front.
    data.toUTF8String(out);
    return out;
}

bool EnvioAvulso::imagemQueAtravessa(const std::filesystem::path& url) {
    std::string ext = url.extension().string();
    // A name such as ".png" has no extension for std::filesystem, so it ends here with false.
    if (ext.empty())
        return false;
    ext.erase(0, 1);
    // Folds only ASCII letters, whatever the process locale: "foto.PNG" has become "PNG" by now
    // and turns into "png".
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
        return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    return ext == "png" || ext == "jpg" || ext == "jpeg" || ext == "jpe";
}

}  // namespace quorveline
