// What the user or a support person reads of the model: the menu's warnings,
// whether the set-up window is needed, the session summary line and the
// diagnostic file.
#include <unistd.h>
#include <QDateTime>
#include <QLocale>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "QuorvelineApp/monitor/screen_model.h"
#include "QuorvelineApp/views/display_text.h"

namespace quorveline::app {

namespace {

// printf in the C locale whatever the process's locale is.
std::string formatar(const char* pattern, double a, double b) {
    // snprintf ends the text inside the buffer, so a result longer than 63 characters is cut
    // instead of running over.
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, a, b);
    std::string out(buffer);
    // The application may run under a locale with a decimal comma.
    for (char& c : out)
        if (c == ',')
            c = '.';
    // The replacement covers the pattern's own text as well, so a pattern passed here cannot keep
    // a literal comma.
    return out;
}

// Median and 95th percentile in milliseconds, one decimal each: 12.34 and 40 become "12.3/40.0".
std::string etapa(const ScreenSessionSummary::Stage& s) {
    return formatar("%.1f/%.1f", s.p50Ms, s.p95Ms);
}

}  // namespace

// A failed phase takes the place of the missing-capture line, so those two never appear together;
// the other three conditions are tested on their own. The result therefore has at most four lines,
// in this fixed order, and is empty when nothing is wrong.
std::vector<std::string> ScreenModel::linhasDeAlerta() const {
    std::vector<std::string> linhas;
    if (estado_.phase.kind == ScreenPhase::Kind::failed)
        linhas.push_back(estado_.summary(partes_.clock->now()));
    else if (faltando_.contains(ScreenPermission::screenRecording))
        linhas.push_back(traduzir("Sem cópia da tela: o servidor X não oferece a extensão MIT-SHM")
                             .toStdString());
    // A missing XTEST is reported only while touch is switched on and there is a session; with
    // touch off, nobody is waiting for it to work.
    if (estado_.temSessao() && toqueLigado_ && !acessibilidadeConcedida_)
        linhas.push_back(
            traduzir("Toque desligado: o servidor X não oferece a extensão XTEST").toStdString());
    if (erroDoConvite_)
        linhas.push_back(*erroDoConvite_);
    if (avisoDeOcupado_)
        linhas.push_back(*avisoDeOcupado_);
    return linhas;
}

// Capture is needed in every case, touch access only while touch is on. With capture available,
// XTEST missing and touch off, this returns false.
bool ScreenModel::precisaPreparar() const {
    return !gravacaoConcedida_ || (toqueLigado_ && !acessibilidadeConcedida_);
}

// Builds one line of space-separated fields. Transport, mode and size come first without keys, as
// in "usb mirror 1920x1200@60 dur=75s", and the rest are key=value pairs.
std::string ScreenModel::linhaDoResumo(const ScreenSessionSummary& s) {
    std::string l;
    l += s.info.transport == motor::ScreenTransportKind::usb ? "usb" : "wifi";
    l += ' ';
    l += s.info.mode == motor::ScreenMode::mirror ? "mirror" : "extend";
    l += ' ';
    l += std::to_string(s.width) + "x" + std::to_string(s.height) + "@" + std::to_string(s.fps);
    l += " dur=";
    // The cast drops the fraction instead of rounding: 59.9 seconds is written as "59s".
    l += std::to_string(static_cast<long long>(s.durationSeconds)) + "s";
    l += " total=" + etapa(s.total);
    l += " cap_cod=" + etapa(s.captureToEncoded);
    l += " cod_rec=" + etapa(s.encodedToReceived);
    l += " rec_dec=" + etapa(s.receivedToDecoded);
    l += " dec_ren=" + etapa(s.decodedToRendered);
    // A session without a touch measurement gets "-", so the key is present in every line.
    l += " toque=" + (s.touchLatency ? etapa(*s.touchLatency) : std::string("-"));
    l += ' ';
    l += formatar("desc_pct=%.2f fps_ren_p05=%.1f ", s.droppedPercent, s.renderedFpsP05);
    l += formatar("rtt=%.1f rss_mb=%.0f ", s.rttMs, s.rssMb);
    l += "fim=" + s.endReason;
    return l;
}

// Returns the final path only once the finished file stands under it. Having no folder to write to
// returns nullopt without a log line; the later failures are logged through registrar first.
std::optional<std::filesystem::path> ScreenModel::gerarDiagnostico(
    const std::optional<std::filesystem::path>& pedida) {
    std::optional<std::filesystem::path> pasta = pedida;
    if (!pasta && partes_.downloads)
        pasta = partes_.downloads();
    if (!pasta)
        return std::nullopt;
    // Has to come before the text is built, because the permission fields below are read from the
    // members this call refreshes.
    atualizarPermissoes();

    // The count is taken as milliseconds since the Unix epoch, so the injected clock must count
    // from there.
    const QDateTime agora =
        QDateTime::fromMSecsSinceEpoch(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           partes_.clock->now().time_since_epoch())
                                           .count());
    const std::string carimbo =
        QLocale::c().toString(agora, QStringLiteral("yyyy-MM-dd-HHmmss")).toStdString();
    const std::filesystem::path arquivo = *pasta / ("Quorveline-monitor-" + carimbo + ".txt");

    std::string texto;
    if (partes_.relatorioDoMotor) {
        texto = partes_.relatorioDoMotor();
        // Keeps "[app]" at the start of its own line when the engine's report does not end in a
        // newline.
        if (!texto.empty() && texto.back() != '\n')
            texto += '\n';
    }
    texto += "[app]\n";
    texto += std::string("permissões: gravação de tela=") + (gravacaoConcedida_ ? "sim" : "não") +
             " acessibilidade=" + (acessibilidadeConcedida_ ? "sim" : "não") +
             " toque=" + (toqueLigado_ ? "ligado" : "desligado") + "\n";
    texto += "fase: " + descricao(estado_.phase) + "\n";
    std::string seriais;
    for (const OfertaDeCabo& o : ofertas_)
        seriais += (seriais.empty() ? "" : ", ") + o.serial;
    texto += "ofertas do cabo: " + seriais + "\n";
    texto += "\neventos do app:\n";
    for (const std::string& linha : anel_)
        texto += linha + "\n";

    std::error_code error;
    // The overload with an error code reports failure without throwing, and a folder that already
    // exists is no error.
    std::filesystem::create_directories(*pasta, error);
    if (error) {
        registrar("screen diagnóstico não salvo: " + error.message());
        return std::nullopt;
    }
    // Written beside the final name and renamed over it: a reader never sees
    // half a file, and two exports in one second leave the later one.
    const std::filesystem::path temporario =
        *pasta / ("." + arquivo.filename().string() + "." + std::to_string(::getpid()) + ".tmp");
    {
        // The inner block destroys the stream, and so closes the file, before the rename below.
        std::ofstream out(temporario, std::ios::binary | std::ios::trunc);
        out << texto;
        // Pushes buffered text out now so that a failed write shows in the test below; left to the
        // destructor, the error would go unnoticed and a short file would be renamed into place.
        out.flush();
        if (!out) {
            out.close();
            std::filesystem::remove(temporario, error);
            registrar("screen diagnóstico não salvo: não foi possível gravar " +
                      temporario.string());
            return std::nullopt;
        }
    }
    std::filesystem::rename(temporario, arquivo, error);
    if (error) {
        // A separate code keeps the clean-up from overwriting the rename's error, whose message is
        // logged next.
        std::error_code ignored;
        std::filesystem::remove(temporario, ignored);
        registrar("screen diagnóstico não salvo: " + error.message());
        return std::nullopt;
    }
    registrar("screen diagnóstico salvo em " + arquivo.string());
    return arquivo;
}

}  // namespace quorveline::app
