/*
 * Declares the registry's records, limits and calls. The static rules need no instance and take
 * what they judge as arguments, while the instance methods take the mutex themselves and return
 * copies, so nothing handed out points into guarded state. Starts, launches and refusals are found
 * by drag id, transfers by transfer id, and the drag id stored with a transfer links the two. An
 * incoming transfer has to be entered with ofertaAceita before arquivoGravou or chegadaFalhou can
 * report on it.
 */
#pragma once

// A thread-safe registry of edge drags as one host sees them: starts heard,
// launches that open a short window in which a matching offer needs no
// question, refused drags, and the drag transfers coming in and going out.
// Plus the rules around them. Ages are taken on the clock's monotonic time.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/protocol/capability.h"
#include "QuorvelineCore/protocol/drag_messages.h"
#include "QuorvelineCore/protocol/platform.h"
#include "QuorvelineCore/protocol/transfer_messages.h"

namespace quorveline {

class RegistroDoArrasto {
  public:
    struct Lancamento {
        std::string de;
        // Uptime at the launch, comparable only with readings of the same clock.
        Clock::Uptime em{};
        std::int64_t quantos = 1;
        friend bool operator==(const Lancamento&, const Lancamento&) = default;
    };
    struct Progresso {
        std::string de;
        std::string dragId;
        std::int64_t gravados = 0;
        std::int64_t total = 1;
        // The total is at least 1 for progress the registry reports, so this means exactly one
        // file.
        bool sozinho() const { return total < 2; }
        bool fim() const { return gravados >= total; }
        friend bool operator==(const Progresso&, const Progresso&) = default;
    };
    struct Envio {
        std::string para;
        std::string dragId;
        friend bool operator==(const Envio&, const Envio&) = default;
    };

    // How long after a launch a matching offer goes without a question.
    static constexpr std::chrono::seconds janelaDaOferta{15};
    // Past these limits the oldest entries are dropped, so the lists stay bounded however many
    // drags are heard. A refusal pushed out this way is no longer remembered.
    static constexpr std::size_t maxInicios = 16;
    static constexpr std::size_t maxLancamentos = 64;
    static constexpr std::size_t maxRecusados = 64;
    static std::vector<Capability> capacidades();

    // ---- rules ----
    static bool ehComputador(Platform plataforma);
    static std::vector<DragSide> ladosDaSaida(const std::vector<Capability>& capacidadesDoPar,
                                              Platform plataforma);
    static bool aceitaLado(DragSide lado, const std::vector<Capability>& capacidadesDoPar);
    static std::optional<DragRefuseReason> recusaDoInicio(Platform plataforma);
    static bool dispensaPergunta(std::optional<TransferPurpose> purpose,
                                 const std::optional<std::string>& dragId, const std::string& de,
                                 const std::optional<Lancamento>& lancamento, bool recusado,
                                 Clock::Uptime agora, std::int64_t arquivos);
    static std::optional<std::string> destino(const std::vector<std::string>& entre,
                                              const std::optional<std::string>& ultimo);
    static bool pcFalaArrasto(Platform plataforma, const std::optional<std::string>& appVersion);

    // The clock is used without a null check, so it must be set before launches or offers are
    // handled.
    explicit RegistroDoArrasto(std::shared_ptr<const Clock> relogio);

    void iniciou(const DragStartPayload& inicio, const std::string& de);
    std::optional<DragStartPayload> inicio(const std::string& dragId, const std::string& de) const;
    void lancou(const std::string& de, const std::string& dragId, std::int64_t quantos);
    void recusou(const std::string& dragId);
    bool recusado(const std::string& dragId) const;
    void cancelou(const std::string& dragId, const std::string& de);
    // Not a pure query: a true answer spends the launch, so ask once per offer. It does not enter
    // the transfer; that takes ofertaAceita.
    bool aceitaSemPerguntar(const std::string& de, std::optional<TransferPurpose> purpose,
                            const std::optional<std::string>& dragId, std::int64_t arquivos);
    void ofertaAceita(const std::string& transferId, const std::string& dragId,
                      const std::string& de, std::int64_t arquivos);
    // Call once per file written; absent when the transfer id is not being tracked.
    std::optional<Progresso> arquivoGravou(const std::string& transferId);
    std::optional<Progresso> chegadaFalhou(const std::string& transferId);
    void envioOferecido(const std::string& transferId, const std::string& dragId,
                        const std::string& para);
    std::optional<Envio> envioTerminou(const std::string& transferId);
    void esquecerTransferencias();

  private:
    struct Chegando {
        std::string de;
        std::string dragId;
        std::int64_t total = 1;
        // Files still to be written; starts equal to total, and the entry is erased instead of
        // being stored at 0.
        std::int64_t faltam = 1;
    };

    // These two do not lock; call them with trava_ held.
    void podarLancamentos(Clock::Uptime agora);
    void esquecerInicios(const std::string& de, const std::string& dragId);

    std::shared_ptr<const Clock> relogio_;
    // Mutable so that the const lookups can lock it too.
    mutable std::mutex trava_;
    // The first of each pair is the sending peer here, but the drag id in lancamentos_.
    std::vector<std::pair<std::string, DragStartPayload>> inicios_;
    std::vector<std::pair<std::string, Lancamento>> lancamentos_;
    std::vector<std::string> recusados_;
    std::map<std::string, Chegando> chegando_;
    std::map<std::string, Envio> saindo_;
};

}  // namespace quorveline
