/*
 * Compares the running version with the one kept in the store and picks the release notes to show.
 * planejar reads the store and leaves the comparison to plano; its result goes to buscar, which
 * asks the source for a document and has escolher filter and order the entries. buscar does not
 * touch the store, so notes count as seen only once marcarComoVista has run.
 */
#include "QuorvelineCore/novidades/novidades.h"

#include <algorithm>
#include <cctype>

#include "QuorvelineCore/common/defaults.h"

namespace quorveline {

std::optional<Novidades> Novidades::criar(std::string_view versaoAtual,
                                          std::shared_ptr<Defaults> defaults,
                                          FonteDasNovidades fonte) {
    auto atual = VersaoDeMarketing::parse(versaoAtual);
    if (!atual)
        return std::nullopt;
    return Novidades(std::move(*atual), std::move(defaults), std::move(fonte));
}

std::optional<std::string> Novidades::ultimaVista() const {
    return defaults_->stringValue(kChaveUltimaVista);
}

PlanoDasNovidades Novidades::plano(const std::optional<VersaoDeMarketing>& ultimaVista,
                                   const VersaoDeMarketing& atual, const UsoAnterior& usoAnterior) {
    // An equal or newer stored version gives nada, so going back from 1.5 to 1.4 shows nothing.
    if (ultimaVista)
        return *ultimaVista < atual ? PlanoDasNovidades::mostrar(*ultimaVista)
                                    : PlanoDasNovidades::nada();
    // usoAnterior is called only here, when there is no stored version to compare with.
    return usoAnterior() ? PlanoDasNovidades::mostrar(std::nullopt)
                         : PlanoDasNovidades::instalacaoNova();
}

PlanoDasNovidades Novidades::planejar(const UsoAnterior& usoAnterior) const {
    std::optional<VersaoDeMarketing> vista;
    // Stored text that does not parse leaves vista empty and is handled like a missing value.
    if (const auto texto = ultimaVista())
        vista = VersaoDeMarketing::parse(*texto);
    const PlanoDasNovidades decisao = plano(vista, atual_, usoAnterior);
    // Recorded at once: without it the next launch would ask usoAnterior again and could take this
    // installation for an update.
    if (decisao.tipo == PlanoDasNovidades::Tipo::instalacaoNova)
        defaults_->setString(kChaveUltimaVista, atual_.description());
    return decisao;
}

void Novidades::marcarComoVista() const {
    defaults_->setString(kChaveUltimaVista, atual_.description());
}

std::optional<NovidadesEscolhidas> Novidades::buscar(const PlanoDasNovidades& plano) const {
    if (plano.tipo != PlanoDasNovidades::Tipo::mostrar)
        return std::nullopt;
    auto resultado = fonte_.arquivo(atual_);
    if (!resultado)
        return std::nullopt;
    auto versoes = escolher(resultado->arquivo, plano.desde, atual_);
    if (versoes.empty())
        return std::nullopt;
    return NovidadesEscolhidas{std::move(versoes), resultado->origem};
}

std::vector<VersaoDasNovidades> Novidades::escolher(const ArquivoDeNovidades& arquivo,
                                                    const std::optional<VersaoDeMarketing>& desde,
                                                    const VersaoDeMarketing& atual) {
    if (!arquivo.tem(atual))
        return {};
    struct Candidata {
        VersaoDeMarketing versao;
        // Points into arquivo.versoes, so a Candidata must not outlive arquivo; the chosen entries
        // are copied at the end.
        const VersaoDasNovidades* entrada;
    };
    std::vector<Candidata> tomadas;
    std::vector<VersaoDeMarketing> vistas;
    for (const VersaoDasNovidades& entrada : arquivo.versoes) {
        auto v = VersaoDeMarketing::parse(entrada.versao);
        // The first entry for a version wins; 1.2.0 after 1.2 compares equal and is dropped.
        if (!v || std::find(vistas.begin(), vistas.end(), *v) != vistas.end())
            continue;
        vistas.push_back(*v);
        // With desde 1.2 and atual 1.4, 1.3 and 1.4 stay while 1.2 and 1.5 go; without desde only
        // 1.4 stays.
        const bool fica = desde ? (*v <= atual && *desde < *v) : *v == atual;
        if (fica)
            tomadas.push_back({std::move(*v), &entrada});
    }
    std::stable_sort(tomadas.begin(), tomadas.end(),
                     [](const Candidata& a, const Candidata& b) { return a.versao > b.versao; });
    std::vector<VersaoDasNovidades> escolhidas;
    for (const Candidata& c : tomadas) {
        // Cutting after the sort drops the oldest versions.
        if (escolhidas.size() == kMaximoDeVersoes)
            break;
        escolhidas.push_back(*c.entrada);
    }
    return escolhidas;
}

bool Novidades::emPortugues(const std::optional<std::string>& localizacao) {
    if (!localizacao || localizacao->size() < 2)
        return false;
    // The cast matters because tolower is undefined for negative char values other than EOF.
    return std::tolower(static_cast<unsigned char>((*localizacao)[0])) == 'p' &&
           std::tolower(static_cast<unsigned char>((*localizacao)[1])) == 't';
}

}  // namespace quorveline
