#include "QuorvelineCore/novidades/fonte_das_novidades.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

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
      carregar_(std::move(carregar)),
      downloads_(std::make_shared<Downloads>()) {}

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

// What a download thread and the waiting caller share.
struct Corrida {
    std::mutex mutex;
    std::condition_variable terminou;
    bool pronto = false;
    std::optional<std::string> bytes;
    std::atomic<bool> cancelado{false};

    void cancelar() {
        {
            std::lock_guard lock(mutex);
            cancelado = true;
        }
        terminou.notify_all();
    }
};

}  // namespace

// The download threads of a source and its copies. A thread is joined by the
// caller that sees it finish in time, else by the next request or by the last
// copy of the source, which first tells it to stop: none outlives the source.
struct FonteDasNovidades::Downloads {
    struct Linha {
        std::thread thread;
        std::shared_ptr<Corrida> corrida;
    };

    std::mutex mutex;
    bool encerrado = false;
    std::vector<Linha> linhas;

    ~Downloads() {
        encerrar();
        for (Linha& linha : linhas)
            linha.thread.join();
    }

    void encerrar() {
        std::lock_guard lock(mutex);
        encerrado = true;
        for (Linha& linha : linhas)
            linha.corrida->cancelar();
    }

    // Takes out the threads that are done (or, with `so`, only that one's) to
    // be joined outside the lock.
    std::vector<std::thread> retirar(const Corrida* so) {
        std::vector<std::thread> prontas;
        std::erase_if(linhas, [&](Linha& linha) {
            if (so ? linha.corrida.get() != so : !terminou(*linha.corrida))
                return false;
            prontas.push_back(std::move(linha.thread));
            return true;
        });
        return prontas;
    }

    static bool terminou(Corrida& corrida) {
        std::lock_guard lock(corrida.mutex);
        return corrida.pronto;
    }
};

void FonteDasNovidades::encerrar() const {
    if (downloads_)
        downloads_->encerrar();
}

std::optional<std::string> FonteDasNovidades::doSite() const {
    if (!carregar_ || !downloads_)
        return std::nullopt;
    auto corrida = std::make_shared<Corrida>();
    std::vector<std::thread> prontas;
    {
        std::lock_guard lock(downloads_->mutex);
        if (downloads_->encerrado)
            return std::nullopt;
        prontas = downloads_->retirar(nullptr);
        try {
            std::thread thread([corrida, carregar = carregar_, url = endereco_] {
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
            });
            downloads_->linhas.push_back({std::move(thread), corrida});
        } catch (const std::system_error&) {
            corrida.reset();
        }
    }
    for (std::thread& thread : prontas)
        thread.join();
    if (!corrida)
        return std::nullopt;

    std::optional<std::string> bytes;
    {
        std::unique_lock lock(corrida->mutex);
        corrida->terminou.wait_for(lock, limite_,
                                   [&] { return corrida->pronto || corrida->cancelado; });
        // A source ended meanwhile takes nothing, even a document that came in
        // as it was told to stop.
        if (!corrida->pronto || corrida->cancelado) {
            corrida->cancelado = true;
            return std::nullopt;
        }
        bytes = std::move(corrida->bytes);
    }
    // Done in time: its thread is at its very end.
    {
        std::lock_guard lock(downloads_->mutex);
        prontas = downloads_->retirar(corrida.get());
    }
    for (std::thread& thread : prontas)
        thread.join();
    return bytes;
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
