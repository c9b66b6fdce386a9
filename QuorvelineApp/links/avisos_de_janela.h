#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quorveline::app {

// A request, posted by code that has no access to the windows, to open one.
struct AvisoDeJanela {
    using Valor = std::variant<std::string, bool>;
    std::string nome;
    std::map<std::string, Valor> info;

    // An entry of that type; none when absent or of another type.
    std::optional<std::string> texto(const std::string& chave) const;
    std::optional<bool> booleano(const std::string& chave) const;
};

// The application's window-opening requests.
struct NomesDeAviso {
    static constexpr const char* openPairing = "dev.quorveline.openPairing";
    static constexpr const char* openMirror = "dev.quorveline.openMirror";
    static constexpr const char* startControl = "dev.quorveline.startControl";
    static constexpr const char* openAbout = "dev.quorveline.openAbout";
    static constexpr const char* enviarArquivos = "dev.quorveline.enviarArquivos";
};

// A main-thread publish/subscribe centre: a post runs every subscriber of its
// name at once, in subscription order. A subscription lasts as long as its token.
class CentroDeAvisos {
  public:
    using Acao = std::function<void(const AvisoDeJanela&)>;
    using Inscricao = std::shared_ptr<void>;

    // The process's one centre.
    static CentroDeAvisos& padrao();

    [[nodiscard]] Inscricao assinar(std::string nome, Acao acao);
    void postar(const AvisoDeJanela& aviso);

  private:
    struct Assinante {
        std::string nome;
        Acao acao;
    };
    std::vector<std::weak_ptr<Assinante>> assinantes_;
};

}  // namespace quorveline::app
