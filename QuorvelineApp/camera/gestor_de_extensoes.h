#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorveline::app {

// The system side of installing the camera provider: activating the copy the
// application carries, reading what is active, asking a running provider to
// quit, and whether this process sees the camera. Callbacks come on the Qt loop.
class GestorDeExtensoes {
  public:
    // The error domain of activation failures; codes as below.
    static constexpr const char* kDominio = "dev.quorveline.camera.extensoes";
    enum Codigo {
        localNaoSuportado = 3,
        extensaoNaoEncontrada = 4,
        validacaoFalhou = 9,
        pedidoCancelado = 11,
        autorizacaoNecessaria = 13,
    };

    struct Propriedades {
        std::string versao;
        bool ativa = true;
        bool desinstalando = false;
    };
    enum class Resultado { concluida, depoisDeReiniciar };
    struct Erro {
        std::string dominio;
        int codigo = 0;
        std::string descricao;
    };
    struct Delegado {
        std::function<void()> precisaDeAprovacao;
        std::function<void(Resultado, const std::string& descricao)> terminou;
        std::function<void(const Erro&)> falhou;
    };

    virtual ~GestorDeExtensoes() = default;

    // Activates the carried provider, replacing whatever runs.
    virtual void ativar(Delegado delegado) = 0;
    // The providers the system knows as installed.
    virtual void propriedades(std::function<void(std::vector<Propriedades>)> aoEncontrar) = 0;
    // Asks a running provider to quit so that another version can take its place.
    virtual void pedirParaSair() = 0;
    // This process sees the camera device.
    virtual bool existe() = 0;
    // The version of the provider the application carries, if it carries one.
    virtual std::optional<std::string> versaoEmbutida() = 0;
    // The application sits where the system lets it install the provider.
    virtual bool noLugarCerto() = 0;
};

}  // namespace quorveline::app
