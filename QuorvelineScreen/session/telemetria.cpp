/*
 * Pairs each encoded frame with the statistics the client sends back, and turns the pairs into
 * stage latencies, a line per second, CSV rows and a session summary. A frame enters registros_
 * when encoded, gets its write time in registrarEscrito, and leaves when its statistics arrive or
 * when fecharSegundo finds it too old. Figures go into two sets: the seg_ ones, emptied every
 * second, and the res_ ones, which leave out frames captured during warm-up and feed resumo. One
 * mutex guards this state, while clock reads and file writes stay outside it. iniciarSegundos must
 * come before the first fecharSegundo, or the first interval is measured from zero.
 */
#include "QuorvelineScreen/session/telemetria.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "QuorvelineCore/common/private_directory.h"
#include "QuorvelineScreen/util/numeros.h"

namespace quorveline {

namespace {

// Our own counters cannot wrap in practice; if one ever did, the figures
// would be lies, so stop instead.
void somar(std::int64_t& contador, std::int64_t valor) {
    if (__builtin_add_overflow(contador, valor, &contador))
        std::abort();
}

// The list must already be sorted. The empty case is answered first because the percentile is
// dereferenced without a check.
std::string p5095(const std::vector<double>& ordenados) {
    if (ordenados.empty())
        return "-/-";
    return decimal(*percentil(ordenados, 0.5), 1) + "/" + decimal(*percentil(ordenados, 0.95), 1);
}

ScreenSessionSummary::Stage estagio(const std::vector<double>& ordenados) {
    if (ordenados.empty())
        return {};
    return {*percentil(ordenados, 0.5), *percentil(ordenados, 0.95)};
}

// Absence is passed on, so a missing time never becomes a latency of zero; 2'500'000 ns gives 2.5.
std::optional<double> ms(std::optional<std::int64_t> ns) {
    if (!ns)
        return std::nullopt;
    return static_cast<double>(*ns) / 1e6;
}

// A missing value becomes an empty cell, which keeps the later CSV columns in place.
std::string campo(std::optional<double> v) {
    return v ? decimal(*v, 2) : std::string();
}

}  // namespace

std::string decimal(double valor, int casas) {
    // In fixed notation the largest double needs 309 digits, plus a sign and a point, so 400
    // leaves ample room for the one or two decimals asked for here.
    char buffer[400];
    const auto r =
        std::to_chars(buffer, buffer + sizeof buffer, valor, std::chars_format::fixed, casas);
    return std::string(buffer, r.ptr);
}

std::optional<std::int64_t> diferenca(std::int64_t a, std::int64_t b, std::int64_t c) {
    // Widening a first makes both subtractions run in 128 bits, so only the final result has to
    // fit: INT64_MIN − 1 − (−1) is answered, INT64_MIN − 1 − 0 gives none.
    const __int128 d = static_cast<__int128>(a) - b - c;
    if (d > std::numeric_limits<std::int64_t>::max() ||
        d < std::numeric_limits<std::int64_t>::min())
        return std::nullopt;
    return static_cast<std::int64_t>(d);
}

double memoriaResidenteMb() {
    std::ifstream f("/proc/self/smaps_rollup");
    std::string chave;
    // Reads the first word of each line and skips the rest until the Rss line turns up.
    while (f >> chave) {
        if (chave == "Rss:") {
            long long kb = 0;
            // The kernel reports kB units of 1024 bytes: 204'800 becomes 200.0 MiB.
            if (f >> kb)
                return static_cast<double>(kb) * 1024.0 / 1'048'576.0;
            return 0;
        }
        f.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

// ---------------------------------------------------------------------------

std::filesystem::path ArquivoCSV::pastaPadrao() {
    const char* xdg = std::getenv("XDG_STATE_HOME");
    std::filesystem::path base;
    // A relative XDG_STATE_HOME is ignored in favour of HOME. If neither is absolute the path
    // stays empty, which criar takes as having no folder.
    if (xdg && xdg[0] == '/') {
        base = xdg;
    } else {
        const char* home = std::getenv("HOME");
        if (!home || home[0] != '/')
            return {};
        base = std::filesystem::path(home) / ".local" / "state";
    }
    return base / "Quorveline" / "screen";
}

std::unique_ptr<ArquivoCSV> ArquivoCSV::criar(std::int64_t numero,
                                              std::optional<std::filesystem::path> pasta) {
    const auto dir = pasta ? *pasta : pastaPadrao();
    if (dir.empty())
        return nullptr;
    try {
        ensurePrivateDirectory(dir);
    } catch (const Error&) {
        return nullptr;
    }
    const auto segundos = std::chrono::duration_cast<std::chrono::seconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
    const std::string base = "sessao-" + std::to_string(numero) + "-" + std::to_string(segundos);
    // Session numbers start again at 1 every run: a name already taken gets a
    // suffix rather than overwriting an earlier session's file.
    for (int tentativa = 0; tentativa < 10; ++tentativa) {
        // Session 3 at second 1700000000 tries "sessao-3-1700000000.csv", then the same name with
        // "-2", and so on up to "-10".
        const auto nome =
            base + (tentativa == 0 ? std::string() : "-" + std::to_string(tentativa + 1)) + ".csv";
        const auto caminho = dir / nome;
        // O_EXCL makes the existence test and the creation a single step, so two processes cannot
        // both take one name. Only EEXIST is worth another attempt; other errors would just
        // repeat.
        const int fd =
            ::open(caminho.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return nullptr;
        }
        std::FILE* f = ::fdopen(fd, "w");
        // fdopen takes over the descriptor only when it succeeds, so on failure it has to be
        // closed here.
        if (!f) {
            ::close(fd);
            return nullptr;
        }
        std::fputs(cabecalho, f);
        std::fputs("\n", f);
        // The constructor is private, which rules out std::make_unique.
        return std::unique_ptr<ArquivoCSV>(new ArquivoCSV(caminho, f));
    }
    return nullptr;
}

ArquivoCSV::~ArquivoCSV() {
    fechar();
}

// Once fechar has run, rows are silently dropped. Output is buffered, so a row may reach the file
// only when it is closed.
void ArquivoCSV::escrever(const std::string& linha) {
    std::lock_guard lock(trava_);
    if (!f_)
        return;
    std::fputs(linha.c_str(), f_);
    std::fputs("\n", f_);
}

void ArquivoCSV::fechar() {
    std::lock_guard lock(trava_);
    if (f_)
        std::fclose(f_);
    // Clearing the pointer lets the destructor call fechar again after an explicit close without
    // closing the file twice.
    f_ = nullptr;
}

// Sorts a widened copy, leaving the stored list in arrival order.
std::vector<double> ListaDeLatencias::ordenada() const {
    std::vector<double> out(v_.begin(), v_.end());
    std::sort(out.begin(), out.end());
    return out;
}

// ---------------------------------------------------------------------------

Telemetria::Telemetria(std::int64_t fps, std::unique_ptr<ArquivoCSV> csv,
                       std::shared_ptr<RelogioRemoto> relogio, std::function<std::int64_t()> agora)
    : relogio_(std::move(relogio)), fps_(fps), csv_(std::move(csv)), agora_(std::move(agora)) {}

// The caller must hold trava_. Warm-up runs from the capture time of the first encoded frame: if
// that was 5 s, a frame captured at 7 s counts and one at 6.9 s does not. Until a frame has been
// encoded the answer is false.
bool Telemetria::aposAquecimento(std::int64_t tCap) const {
    if (!tCapPrimeiro_)
        return false;
    const auto d = diferenca(tCap, *tCapPrimeiro_);
    return d && *d >= aquecimentoNs;
}

void Telemetria::registrarCodificado(std::uint32_t frameId, std::int64_t tCap, std::int64_t tCod,
                                     std::int64_t bytes, std::uint16_t flags) {
    std::lock_guard lock(trava_);
    if (!tCapPrimeiro_)
        tCapPrimeiro_ = tCap;
    // A write time of 0 marks a frame as encoded but not yet written. If an id comes round again,
    // the new record replaces the unanswered old one.
    registros_[frameId] = Registro{tCap, tCod, 0, bytes, flags};
}

void Telemetria::registrarEscrito(std::uint32_t frameId, std::int64_t tEnv) {
    std::lock_guard lock(trava_);
    auto it = registros_.find(frameId);
    // The record may already be gone, purged or answered; such a write is not counted at all.
    if (it == registros_.end())
        return;
    it->second.tEnv = tEnv;
    const bool key = (it->second.flags & ScreenFrameFlag::key) != 0;
    somar(seg_.env, 1);
    // Each frame counts 32 bytes beyond its encoded size, so one of 10'000 bytes adds 10'032 to
    // the rate.
    somar(seg_.bytes, it->second.bytes + 32);
    if (key)
        somar(seg_.idr, 1);
    if (aposAquecimento(it->second.tCap)) {
        somar(res_.env, 1);
        if (key)
            somar(res_.idr, 1);
    }
}

void Telemetria::contarDescVT(std::int64_t tCap) {
    std::lock_guard lock(trava_);
    somar(seg_.descVT, 1);
    if (aposAquecimento(tCap))
        somar(res_.descVT, 1);
}

void Telemetria::contarDescRede(std::int64_t tCap) {
    std::lock_guard lock(trava_);
    somar(seg_.descRede, 1);
    if (aposAquecimento(tCap))
        somar(res_.descRede, 1);
}

// There is no capture time to hold against the warm-up, so both sets count from the start.
void Telemetria::contarDescFonte() {
    std::lock_guard lock(trava_);
    somar(seg_.descFonte, 1);
    somar(res_.descFonte, 1);
}

void Telemetria::registrarToque(double valor) {
    std::lock_guard lock(trava_);
    toque_.push_back(valor);
    // The oldest values go first, so the summary's touch latency describes the latest 20'000 at
    // most.
    while (toque_.size() > maxToques)
        toque_.pop_front();
}

std::size_t Telemetria::toques() const {
    std::lock_guard lock(trava_);
    return toque_.size();
}

std::vector<double> Telemetria::toquesOrdenados() const {
    std::lock_guard lock(trava_);
    std::vector<double> v(toque_.begin(), toque_.end());
    std::sort(v.begin(), v.end());
    return v;
}

// The caller must hold trava_. It is separate from semRetorno because std::mutex cannot be locked
// twice by the same thread.
std::int64_t Telemetria::semRetornoSemTrava() const {
    std::int64_t n = 0;
    for (const auto& [id, r] : registros_)
        if (r.tEnv != 0)
            ++n;
    return n;
}

std::int64_t Telemetria::semRetorno() const {
    std::lock_guard lock(trava_);
    return semRetornoSemTrava();
}

void Telemetria::receberStats(const ScreenFrameStats& s) {
    const auto est = relogio_->atual();
    std::string linha;
    {
        std::lock_guard lock(trava_);
        auto it = registros_.find(s.frameId);
        if (it == registros_.end())
            return;
        const Registro r = it->second;
        // Removing the record means a second report for the same frame finds nothing and is
        // ignored, with no count and no CSV row.
        registros_.erase(it);
        const bool warm = aposAquecimento(r.tCap);

        // Stages that cross from this clock to the client's need theta subtracted: tRec 5'030 ms,
        // theta 1'000 ms and tCod 4'010 ms give 20 ms. Without an estimate they stay empty, while
        // stages within one clock are still computed. A client time of 0 means it was not
        // reported.
        const auto capCod = ms(diferenca(r.tCod, r.tCap));
        const auto codRec =
            s.tRec != 0 && est ? ms(diferenca(s.tRec, est->theta, r.tCod)) : std::nullopt;
        const auto recDec =
            s.tRec != 0 && s.tDec != 0 ? ms(diferenca(s.tDec, s.tRec)) : std::nullopt;
        const auto decRen =
            s.tRen != 0 && s.tDec != 0 ? ms(diferenca(s.tRen, s.tDec)) : std::nullopt;
        const auto total =
            s.tRen != 0 && est ? ms(diferenca(s.tRen, est->theta, r.tCap)) : std::nullopt;

        // Frames that were not rendered add no latencies, yet they still get their CSV row.
        if (s.status != ScreenFrameStatsStatus::rendered) {
            somar(seg_.descCli, 1);
            if (warm)
                somar(res_.descCli, 1);
        } else {
            somar(seg_.ren, 1);
            if (warm)
                somar(res_.ren, 1);
            // The pointer to member picks the same stage in both sets, so the per-second and
            // session lists cannot be mixed up.
            auto guardar = [&](std::optional<double> v, ListaDeLatencias Estagios::*lista) {
                if (!v)
                    return;
                (segEstagios_.*lista).adicionar(*v);
                if (warm)
                    (resEstagios_.*lista).adicionar(*v);
            };
            guardar(capCod, &Estagios::capCod);
            guardar(codRec, &Estagios::codRec);
            guardar(recDec, &Estagios::recDec);
            guardar(decRen, &Estagios::decRen);
            guardar(total, &Estagios::total);
        }
        if (csv_) {
            const auto n = [](std::int64_t v) { return std::to_string(v); };
            // The order of the fields must follow ArquivoCSV::cabecalho column by column.
            linha = n(s.frameId) + "," + n(r.flags) + "," + n(r.bytes) + "," + n(s.status) + "," +
                    n(r.tCap) + "," + n(r.tCod) + "," + n(r.tEnv) + "," + n(s.tRec) + "," +
                    n(s.tFila) + "," + n(s.tDec) + "," + n(s.tRen) + "," +
                    (est ? n(est->theta) : "") + "," + (est ? n(est->deltaMin) : "") + "," +
                    campo(capCod) + "," + campo(codRec) + "," + campo(recDec) + "," +
                    campo(decRen) + "," + campo(total);
        }
    }
    // Writing after trava_ is released keeps a slow disk from holding up the threads that record
    // frames; ArquivoCSV has its own lock.
    if (csv_)
        csv_->escrever(linha);
}

// Clears only the per-second figures and sets the start of the first interval. Frames awaiting
// statistics and session totals are kept.
void Telemetria::iniciarSegundos() {
    const auto agora = agora_();
    std::lock_guard lock(trava_);
    seg_ = {};
    segEstagios_.clear();
    tUltimaLinha_ = agora;
}

std::string Telemetria::fecharSegundo() {
    const auto agora = agora_();
    const auto est = relogio_->atual();
    // semRetorno takes trava_ itself, so it must run before the block below. It also counts ahead
    // of the purge, so expired frames appear one last time.
    const auto n = semRetorno();
    Contadores c;
    std::vector<double> capCod, codRec, total;
    double g = 0.001;
    double fpsRen = 0;
    std::int64_t segundos = 0;
    {
        std::lock_guard lock(trava_);
        // Copying and clearing under one lock puts each event in exactly one second.
        c = seg_;
        capCod = segEstagios_.capCod.ordenada();
        codRec = segEstagios_.codRec.ordenada();
        total = segEstagios_.total.ordenada();
        seg_ = {};
        segEstagios_.clear();
        const auto anterior = tUltimaLinha_;
        tUltimaLinha_ = agora;
        somar(segundos_, 1);
        segundos = segundos_;
        const auto d = diferenca(agora, anterior);
        // Rates use the measured interval, not a nominal second: 60 frames in 1.2 s are 50 fps.
        // The floor of 1 ms prevents division by zero when the clock has not advanced.
        g = std::max(d ? static_cast<double>(*d) / 1e9 : 0.0, 0.001);
        fpsRen = static_cast<double>(c.ren) / g;
        // The first two seconds are kept out of the list behind the summary's low frame rate.
        if (segundos_ >= 3)
            fpsRenPorSegundo_.push_back(fpsRen);
        for (auto it = registros_.begin(); it != registros_.end();) {
            // Age counts from the later of the two times, so a frame never written, with tEnv 0,
            // ages from its encoding. One encoded at 10 s goes once the clock passes 15 s; without
            // this, unanswered frames would pile up.
            const auto idade = diferenca(agora, std::max(it->second.tEnv, it->second.tCod));
            if (idade && *idade > expurgoNs)
                it = registros_.erase(it);
            else
                ++it;
        }
    }
    const auto i = [](std::int64_t v) { return std::to_string(v); };
    // The bit rate is in decimal megabits: 1'250'000 bytes in one second print as 10.0.
    return "stats t=" + i(segundos) + " fps_env=" + decimal(static_cast<double>(c.env) / g, 1) +
           " fps_ren=" + decimal(fpsRen, 1) +
           " mbps=" + decimal(static_cast<double>(c.bytes) * 8 / 1'000'000 / g, 1) +
           " idr=" + i(c.idr) + " desc_vt=" + i(c.descVT) + " desc_rede=" + i(c.descRede) +
           " desc_cli=" + i(c.descCli) + " desc_fonte=" + i(c.descFonte) + " sem_retorno=" + i(n) +
           " rtt_ms=" + (est ? decimal(static_cast<double>(est->deltaMin) / 1e6, 2) : "-") +
           " cap_cod=" + p5095(capCod) + " cod_rec=" + p5095(codRec) + " total=" + p5095(total);
}

ScreenSessionSummary Telemetria::resumo(ScreenSessionInfo info, std::int64_t largura,
                                        std::int64_t altura, double duracaoS,
                                        const std::string& motivo) {
    const auto est = relogio_->atual();
    ScreenSessionSummary s;
    {
        std::lock_guard lock(trava_);
        // Frames the client dropped had already been sent, so they join only the numerator. With
        // 90 sent, 6 and 4 dropped before sending and 5 by the client, the result is 15 of 100, or
        // 15 %.
        const auto d = res_.env + res_.descVT + res_.descRede;
        s.droppedPercent = d > 0 ? static_cast<double>(res_.descVT + res_.descRede + res_.descCli) /
                                       static_cast<double>(d) * 100
                                 : 0;
        s.captureToEncoded = estagio(resEstagios_.capCod.ordenada());
        s.encodedToReceived = estagio(resEstagios_.codRec.ordenada());
        s.receivedToDecoded = estagio(resEstagios_.recDec.ordenada());
        s.decodedToRendered = estagio(resEstagios_.decRen.ordenada());
        s.total = estagio(resEstagios_.total.ordenada());
        // Left unset when there were no touches, so the line shows "-" rather than a figure.
        if (!toque_.empty()) {
            std::vector<double> v(toque_.begin(), toque_.end());
            std::sort(v.begin(), v.end());
            s.touchLatency = estagio(v);
        }
        // Sorts a copy, as the stored rates are in time order. The 5th percentile shows how low
        // the rate fell in the worst seconds.
        auto fpsRen = fpsRenPorSegundo_;
        std::sort(fpsRen.begin(), fpsRen.end());
        s.renderedFpsP05 = fpsRen.empty() ? 0 : *percentil(fpsRen, 0.05);
    }
    s.info = std::move(info);
    s.width = largura;
    s.height = altura;
    s.fps = fps_;
    s.durationSeconds = duracaoS;
    s.rttMs = est ? static_cast<double>(est->deltaMin) / 1e6 : 0;
    s.rssMb = memoriaResidenteMb();
    s.endReason = motivo;
    // Must come last, since the line is formatted from the fields filled in above.
    s.linha = linhaDoResumo(s);
    return s;
}

// Statistics may still arrive afterwards; they are counted, but their rows are discarded.
void Telemetria::fecharCSV() {
    if (csv_)
        csv_->fechar();
}

// Each choice tests a single value, so any transport but usb prints as wifi and any mode but
// mirror as extend.
std::string linhaDoResumo(const ScreenSessionSummary& s) {
    const auto S = [](const ScreenSessionSummary::Stage& e) {
        return decimal(e.p50Ms, 1) + "/" + decimal(e.p95Ms, 1);
    };
    return std::string("resumo transporte=") +
           (s.info.transport == ScreenTransportKind::usb ? "usb" : "wifi") +
           " modo=" + (s.info.mode == ScreenMode::mirror ? "mirror" : "extend") +
           " tamanho=" + std::to_string(s.width) + "x" + std::to_string(s.height) +
           " fps=" + std::to_string(s.fps) + " duracao_s=" + decimal(s.durationSeconds, 1) +
           " cap_cod=" + S(s.captureToEncoded) + " cod_rec=" + S(s.encodedToReceived) +
           " rec_dec=" + S(s.receivedToDecoded) + " dec_ren=" + S(s.decodedToRendered) +
           " total=" + S(s.total) + " toque=" + (s.touchLatency ? S(*s.touchLatency) : "-") +
           " desc_pct=" + decimal(s.droppedPercent, 2) +
           " fps_ren_p05=" + decimal(s.renderedFpsP05, 1) + " rtt_ms=" + decimal(s.rttMs, 2) +
           " rss_mb=" + decimal(s.rssMb, 1) + " fim=" + s.endReason;
}

}  // namespace quorveline
