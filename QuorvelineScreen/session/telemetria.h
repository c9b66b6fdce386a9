#pragma once

// Per-frame timing of one screen session: what went out, what the tablet
// rendered, the stage latencies, a statistics line every second, the summary
// at the end and, on request, one CSV row per answered frame.

#include <cstdint>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelineCore/screen/screen_records.h"
#include "QuorvelineScreen/host/relogio_remoto.h"
#include "QuorvelineScreen/host/screen_types.h"

namespace quorveline {

// The per-frame CSV of one session, in a folder only this user can enter.
class ArquivoCSV {
  public:
    static constexpr const char* cabecalho =
        "frame_id,flags,bytes,status,t_cap_ns,t_cod_ns,t_env_ns,t_rec_cli_ns,t_fila_cli_ns,"
        "t_dec_cli_ns,t_ren_cli_ns,theta_ns,rtt_ns,cap_cod_ms,cod_rec_ms,rec_dec_ms,dec_ren_ms,"
        "total_ms";

    // "sessao-<numero>-<epoch seconds>.csv" in `pasta` (by default
    // $XDG_STATE_HOME/Quorveline/screen), created new with mode 0600 and
    // never through a symbolic link; none when that fails.
    static std::unique_ptr<ArquivoCSV> criar(std::int64_t numero,
                                             std::optional<std::filesystem::path> pasta = {});
    ~ArquivoCSV();
    ArquivoCSV(const ArquivoCSV&) = delete;
    ArquivoCSV& operator=(const ArquivoCSV&) = delete;

    const std::filesystem::path& caminho() const { return caminho_; }
    void escrever(const std::string& linha);
    void fechar();
    static std::filesystem::path pastaPadrao();

  private:
    ArquivoCSV(std::filesystem::path caminho, std::FILE* f) : caminho_(std::move(caminho)), f_(f) {}
    std::filesystem::path caminho_;
    std::mutex trava_;
    std::FILE* f_;
};

// Latencies in ms kept for the whole session: four bytes each, in blocks, so
// an hour at 60 fps stays a few megabytes.
class ListaDeLatencias {
  public:
    void adicionar(double ms) { v_.push_back(static_cast<float>(ms)); }
    std::size_t size() const { return v_.size(); }
    bool empty() const { return v_.empty(); }
    void clear() { v_.clear(); }
    std::vector<double> ordenada() const;

  private:
    std::deque<float> v_;
};

class Telemetria {
  public:
    struct Contadores {
        std::int64_t env = 0;
        std::int64_t bytes = 0;
        std::int64_t ren = 0;
        std::int64_t idr = 0;
        std::int64_t descVT = 0;
        std::int64_t descRede = 0;
        std::int64_t descCli = 0;
        std::int64_t descFonte = 0;
    };

    static constexpr std::size_t maxToques = 20'000;
    static constexpr std::int64_t aquecimentoNs = 2'000'000'000;
    static constexpr std::int64_t expurgoNs = 5'000'000'000;

    Telemetria(std::int64_t fps, std::unique_ptr<ArquivoCSV> csv,
               std::shared_ptr<RelogioRemoto> relogio, std::function<std::int64_t()> agora);

    void registrarCodificado(std::uint32_t frameId, std::int64_t tCap, std::int64_t tCod,
                             std::int64_t bytes, std::uint16_t flags);
    void registrarEscrito(std::uint32_t frameId, std::int64_t tEnv);
    void contarDescVT(std::int64_t tCap);
    void contarDescRede(std::int64_t tCap);
    void contarDescFonte();
    void registrarToque(double ms);
    // Frames written whose statistics have not come back.
    std::int64_t semRetorno() const;
    void receberStats(const ScreenFrameStats& stats);
    void iniciarSegundos();
    // Closes the current second and answers its "stats …" line.
    std::string fecharSegundo();
    ScreenSessionSummary resumo(ScreenSessionInfo info, std::int64_t largura, std::int64_t altura,
                                double duracaoS, const std::string& motivo);
    void fecharCSV();

    // For tests: touch values kept.
    std::size_t toques() const;
    std::vector<double> toquesOrdenados() const;

  private:
    struct Registro {
        std::int64_t tCap = 0;
        std::int64_t tCod = 0;
        std::int64_t tEnv = 0;
        std::int64_t bytes = 0;
        std::uint16_t flags = 0;
    };
    struct Estagios {
        ListaDeLatencias capCod, codRec, recDec, decRen, total;
        void clear() {
            capCod.clear();
            codRec.clear();
            recDec.clear();
            decRen.clear();
            total.clear();
        }
    };

    bool aposAquecimento(std::int64_t tCap) const;
    std::int64_t semRetornoSemTrava() const;

    const std::shared_ptr<RelogioRemoto> relogio_;
    const std::int64_t fps_;
    const std::unique_ptr<ArquivoCSV> csv_;
    const std::function<std::int64_t()> agora_;

    mutable std::mutex trava_;
    std::map<std::uint32_t, Registro> registros_;
    Contadores seg_;
    Estagios segEstagios_;
    std::int64_t tUltimaLinha_ = 0;
    std::vector<double> fpsRenPorSegundo_;
    std::int64_t segundos_ = 0;
    std::optional<std::int64_t> tCapPrimeiro_;
    Contadores res_;
    Estagios resEstagios_;
    std::deque<double> toque_;
};

// The summary as the event log's one line.
std::string linhaDoResumo(const ScreenSessionSummary& s);

// A number with `casas` decimals and a full stop whatever the process locale.
std::string decimal(double valor, int casas);

// The process's resident memory in MiB (from /proc/self/smaps_rollup); 0 when unreadable.
double memoriaResidenteMb();

// a − b − c of 64-bit times computed in 128 bits; none when the result does
// not fit 64 bits (a tablet's clock may say anything).
std::optional<std::int64_t> diferenca(std::int64_t a, std::int64_t b, std::int64_t c = 0);

}  // namespace quorveline
