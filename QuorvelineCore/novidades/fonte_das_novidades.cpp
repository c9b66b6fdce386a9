#include "QuorvelineCore/novidades/fonte_das_novidades.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace quorveline {

std::string_view rawValue(OrigemDasNovidades origem) {
    switch (origem) {
        case OrigemDasNovidades::site:
            return "site";
        case OrigemDasNovidades::embutida:
            return "embutida";
    }
    return {};
}

FonteDasNovidades::FonteDasNovidades(std::string plataforma, std::chrono::milliseconds limite,
                                     Embutida embutida, Carregador carregar, std::string_view raiz)
    : plataforma_(std::move(plataforma)),
      endereco_(endereco(plataforma_, raiz)),
      limite_(limite),
      embutida_(std::move(embutida)),
      carregar_(std::move(carregar)) {}

std::string FonteDasNovidades::endereco(std::string_view plataforma, std::string_view raiz) {
    if (raiz.empty())
        return {};
    return std::string(raiz) + "/novidades/" + std::string(plataforma) + ".json";
}

FonteDasNovidades::Carregador FonteDasNovidades::semSite() {
    return [](const std::string&, const std::atomic<bool>&) -> std::string {
        throw ErroDeDownload(ErroDeDownload::Codigo::semConexao, "sem site de novidades");
    };
}

namespace {

// What the download thread and the waiting caller share; the thread may outlive
// the caller.
struct Corrida {
    std::mutex mutex;
    std::condition_variable terminou;
    bool pronto = false;
    std::optional<std::string> bytes;
    std::atomic<bool> cancelado{false};
};

}  // namespace

std::optional<std::string> FonteDasNovidades::doSite() const {
    if (!carregar_)
        return std::nullopt;
    auto corrida = std::make_shared<Corrida>();
    try {
        std::thread([corrida, carregar = carregar_, url = endereco_] {
            std::optional<std::string> bytes;
            try {
                bytes = carregar(url, corrida->cancelado);
            } catch (...) {
                // Any failure of the site means: use the carried copy.
            }
            {
                std::lock_guard lock(corrida->mutex);
                corrida->bytes = std::move(bytes);
                corrida->pronto = true;
            }
            corrida->terminou.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        return std::nullopt;
    }
    std::unique_lock lock(corrida->mutex);
    if (!corrida->terminou.wait_for(lock, limite_, [&] { return corrida->pronto; })) {
        corrida->cancelado = true;
        return std::nullopt;
    }
    return std::move(corrida->bytes);
}

std::optional<ArquivoDeNovidades> FonteDasNovidades::decodificar(std::string_view bytes) const {
    try {
        ArquivoDeNovidades arquivo = ArquivoDeNovidades::decode(bytes);
        if (arquivo.plataforma != plataforma_)
            return std::nullopt;
        return arquivo;
    } catch (const DocumentoDeNovidadesInvalido&) {
        return std::nullopt;
    }
}

std::optional<FonteDasNovidades::Resultado> FonteDasNovidades::arquivo(
    const VersaoDeMarketing& versao) const {
    if (const auto bytes = doSite()) {
        if (auto doc = decodificar(*bytes); doc && doc->tem(versao))
            return Resultado{std::move(*doc), OrigemDasNovidades::site};
    }
    if (embutida_) {
        if (const auto bytes = embutida_()) {
            if (auto doc = decodificar(*bytes); doc && doc->tem(versao))
                return Resultado{std::move(*doc), OrigemDasNovidades::embutida};
        }
    }
    return std::nullopt;
}

}  // namespace quorveline
