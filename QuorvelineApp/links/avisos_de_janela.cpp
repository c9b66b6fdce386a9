/*
 * Carries named requests from code that knows no windows to whoever subscribed to that name. The
 * centre keeps only weak references, so the token returned by assinar() is what keeps a
 * subscription alive, and dropping it ends the subscription.
 */
#include "QuorvelineApp/links/avisos_de_janela.h"

#include <algorithm>

namespace quorveline::app {

std::optional<std::string> AvisoDeJanela::texto(const std::string& chave) const {
    const auto found = info.find(chave);
    // A value of the other type counts as absent, so std::get below cannot throw.
    if (found == info.end() || !std::holds_alternative<std::string>(found->second))
        return std::nullopt;
    return std::get<std::string>(found->second);
}

std::optional<bool> AvisoDeJanela::booleano(const std::string& chave) const {
    const auto found = info.find(chave);
    if (found == info.end() || !std::holds_alternative<bool>(found->second))
        return std::nullopt;
    return std::get<bool>(found->second);
}

CentroDeAvisos& CentroDeAvisos::padrao() {
    static CentroDeAvisos centro;
    return centro;
}

CentroDeAvisos::Inscricao CentroDeAvisos::assinar(std::string nome, Acao acao) {
    auto assinante = std::make_shared<Assinante>(Assinante{std::move(nome), std::move(acao)});
    // Dead subscriptions are swept out here, when a new one arrives; postar() merely skips them.
    std::erase_if(assinantes_, [](const auto& weak) { return weak.expired(); });
    assinantes_.push_back(assinante);
    return assinante;
}

void CentroDeAvisos::postar(const AvisoDeJanela& aviso) {
    // A subscriber may subscribe or drop others while it runs: work on a copy.
    std::vector<std::shared_ptr<Assinante>> alvos;
    // The strong references last through the whole post: a subscriber dropped by an earlier one
    // still runs this time, and one added meanwhile waits for the next post.
    for (const auto& weak : assinantes_)
        if (auto a = weak.lock(); a && a->nome == aviso.nome)
            alvos.push_back(std::move(a));
    for (const auto& a : alvos)
        a->acao(aviso);
}

}  // namespace quorveline::app
