#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "QuorvelineCore/common/error.h"
#include "QuorvelineCore/novidades/arquivo_de_novidades.h"
#include "QuorvelineCore/novidades/site.h"

namespace quorveline {

enum class OrigemDasNovidades { site, embutida };
std::string_view rawValue(OrigemDasNovidades origem);

// Why a download gave no document.
class ErroDeDownload : public Error {
  public:
    enum class Codigo {
        semConexao,    // no site, or the network could not be reached
        respostaRuim,  // a status other than 200
        grandeDemais,  // the body went over the limit
        cancelado,     // the caller gave up
        transporte     // any other failure of the transfer
    };
    ErroDeDownload(Codigo codigo, const std::string& message) : Error(message), codigo_(codigo) {}
    Codigo codigo() const { return codigo_; }

  private:
    Codigo codigo_;
};

// Where the what's-new document comes from: the product site's copy, raced
// against a time limit, else the copy the application carries. A document is
// taken only when it decodes, names this platform and has an entry for the
// version asked about. Writes no log lines. Copies share their downloads: a
// download left running at the limit belongs to them all, and is stopped and
// joined when the last copy goes.
class FonteDasNovidades {
  public:
    // Downloads `url`; returns the body or throws ErroDeDownload. Must give up
    // soon after `cancelado` turns true. Called on a worker thread.
    using Carregador =
        std::function<std::string(const std::string& url, const std::atomic<bool>& cancelado)>;
    // Reads the carried copy; nothing when it is missing or unreadable.
    using Embutida = std::function<std::optional<std::string>()>;

    struct Resultado {
        ArquivoDeNovidades arquivo;
        OrigemDasNovidades origem;
        bool operator==(const Resultado&) const = default;
    };

    // The largest document the network loader accepts.
    static constexpr std::size_t kMaximoDeBytes = 1024 * 1024;
    // The network loader's own time-out.
    static constexpr std::chrono::milliseconds kTempoDaRequisicao{3000};

    // `raiz`: the product site's root; the document lives at endereco(plataforma, raiz).
    FonteDasNovidades(std::string plataforma, std::chrono::milliseconds limite, Embutida embutida,
                      Carregador carregar, std::string_view raiz = site::raiz());

    // raiz + "/novidades/" + plataforma + ".json"; empty without a root.
    static std::string endereco(std::string_view plataforma, std::string_view raiz = site::raiz());

    // An HTTPS GET through libcurl: the system's CAs (or `caFile`), the request
    // time-out above, no extra header fields, status 200 only, at most
    // kMaximoDeBytes of body.
    static Carregador daRede(std::optional<std::filesystem::path> caFile = std::nullopt);
    // Never touches the network: always fails as not connected.
    static Carregador semSite();

    // The document to use for `versao`, with where it came from.
    std::optional<Resultado> arquivo(const VersaoDeMarketing& versao) const;

    // Tells every download of this source and its copies to stop, makes a caller
    // waiting for one return at once, and makes every later request fail at once.
    // For an owner that goes away while a request may hang.
    void encerrar() const;

    // Decoding and the platform check; nothing when either fails.
    std::optional<ArquivoDeNovidades> decodificar(std::string_view bytes) const;

    const std::string& plataforma() const { return plataforma_; }
    const std::string& endereco() const { return endereco_; }
    std::chrono::milliseconds limite() const { return limite_; }

  private:
    struct Downloads;

    // The download under the time limit. A download still running at the limit is
    // told to stop and left to end on its own thread, which the source owns: the
    // caller never waits for it.
    std::optional<std::string> doSite() const;

    std::string plataforma_;
    std::string endereco_;
    std::chrono::milliseconds limite_;
    Embutida embutida_;
    Carregador carregar_;
    std::shared_ptr<Downloads> downloads_;
};

}  // namespace quorveline
