#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvelineCore/novidades/arquivo_de_novidades.h"
#include "QuorvelineCore/novidades/fonte_das_novidades.h"
#include "QuorvelineCore/novidades/versao_de_marketing.h"

namespace quorveline {

class Defaults;

// What to do about release notes at launch.
struct PlanoDasNovidades {
    enum class Tipo {
        mostrar,        // show the versions after `desde`, or only the running one
        nada,           // nothing to show
        instalacaoNova  // first run of a new installation: nothing to show
    };
    Tipo tipo = Tipo::nada;
    std::optional<VersaoDeMarketing> desde;  // mostrar only

    static PlanoDasNovidades mostrar(std::optional<VersaoDeMarketing> desde) {
        return {Tipo::mostrar, std::move(desde)};
    }
    static PlanoDasNovidades nada() { return {Tipo::nada, std::nullopt}; }
    static PlanoDasNovidades instalacaoNova() { return {Tipo::instalacaoNova, std::nullopt}; }

    bool operator==(const PlanoDasNovidades&) const = default;
};

// The versions to show, newest first, never empty, and where the document came from.
struct NovidadesEscolhidas {
    std::vector<VersaoDasNovidades> versoes;
    OrigemDasNovidades origem = OrigemDasNovidades::embutida;

    bool operator==(const NovidadesEscolhidas&) const = default;
};

// Decides once per launch whether the user should see what is new, fetches and
// picks the versions, and records the last version whose news were seen. A copy
// may be used on any thread; the store is thread-safe.
class Novidades {
  public:
    static constexpr const char* kChaveUltimaVista = "novidades.ultimaVista";
    static constexpr std::size_t kMaximoDeVersoes = 3;

    using UsoAnterior = std::function<bool()>;

    // Nothing when `versaoAtual` is not a marketing version.
    static std::optional<Novidades> criar(std::string_view versaoAtual,
                                          std::shared_ptr<Defaults> defaults,
                                          FonteDasNovidades fonte);

    const VersaoDeMarketing& atual() const { return atual_; }
    const FonteDasNovidades& fonte() const { return fonte_; }

    std::optional<std::string> ultimaVista() const;
    // The decision at launch; on a new installation it records the running version.
    PlanoDasNovidades planejar(const UsoAnterior& usoAnterior) const;
    // The same decision without the store.
    static PlanoDasNovidades plano(const std::optional<VersaoDeMarketing>& ultimaVista,
                                   const VersaoDeMarketing& atual, const UsoAnterior& usoAnterior);
    void marcarComoVista() const;

    // Fetches and picks; blocks for at most the source's limit plus a local read.
    // Call it off the main thread.
    std::optional<NovidadesEscolhidas> buscar(const PlanoDasNovidades& plano) const;

    static std::vector<VersaoDasNovidades> escolher(const ArquivoDeNovidades& arquivo,
                                                    const std::optional<VersaoDeMarketing>& desde,
                                                    const VersaoDeMarketing& atual);

    // Whether a localization identifier selects the Portuguese texts.
    static bool emPortugues(const std::optional<std::string>& localizacao);

  private:
    Novidades(VersaoDeMarketing atual, std::shared_ptr<Defaults> defaults, FonteDasNovidades fonte)
        : atual_(std::move(atual)), defaults_(std::move(defaults)), fonte_(std::move(fonte)) {}

    VersaoDeMarketing atual_;
    std::shared_ptr<Defaults> defaults_;
    FonteDasNovidades fonte_;
};

}  // namespace quorveline
