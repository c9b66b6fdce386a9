#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorveline {
class Defaults;
}

namespace quorveline::app {

// The language of the interface: the system's, Portuguese or English. The choice
// is stored in our settings and applied when the application starts; nothing is
// translated while it runs, so a change shows after a relaunch.
class IdiomaDoApp {
  public:
    enum class Escolha { sistema, portugues, ingles };

    // The settings key, a list of language codes; absent means the system's.
    static constexpr const char* kChave = "AppleLanguages";
    // The application's two localizations.
    static constexpr const char* kPortugues = "pt-BR";
    static constexpr const char* kIngles = "en";

    static std::string_view rawValue(Escolha escolha);
    static std::optional<Escolha> fromRawValue(std::string_view raw);
    // In the picker's order.
    static const std::vector<Escolha>& todas();

    // Reads and writes the stored choice.
    class Preferencia {
      public:
        explicit Preferencia(std::shared_ptr<Defaults> defaults) : defaults_(std::move(defaults)) {}
        // The stored list as a choice; anything but a list of texts is the system's.
        Escolha ler() const;
        // portugues and ingles store a one-code list; sistema removes the key.
        void gravar(Escolha escolha) const;

      private:
        std::shared_ptr<Defaults> defaults_;
    };

    // The first code beginning "pt" gives portugues, the first beginning "en"
    // ingles (case-sensitive, as stored); otherwise sistema.
    static Escolha escolha(const std::vector<std::string>& codigos);
    // The localization the system's preferences pick: the first code beginning
    // "pt" or "en" decides; "en" when none does.
    static std::string localizacaoDoSistema(const std::vector<std::string>& idiomas);
    // The system's preferred languages (QLocale::system().uiLanguages()).
    static std::vector<std::string> idiomasDoSistema();
    // The localization a choice gives at start.
    static std::string localizacaoPara(Escolha escolha, const std::vector<std::string>& sistema);

    // Whether `escolha` would show the interface in another language after a
    // relaunch than `naTela` shows now: exactly one of the two is Portuguese. The
    // settings window offers a relaunch when it does.
    static bool mudaAoReabrir(Escolha escolha, std::string_view naTela,
                              const std::vector<std::string>& sistema = idiomasDoSistema());

    // The language the interface shows in this run: set once at start by
    // aplicarNoInicio(); "pt-BR" until then.
    static const std::string& naTela();
    static bool naTelaEmPortugues() { return naTela().starts_with("pt"); }

    // Sets naTela from the stored choice and, for English, installs the English
    // translation into the running application. Call once, after the
    // QApplication exists and before any window is built. False when the English
    // translation could not be loaded (the interface stays in Portuguese).
    static bool aplicarNoInicio(const Defaults& defaults,
                                const std::vector<std::string>& sistema = idiomasDoSistema());

    // Installs Qt's own translation for naTela(), so the standard dialogs, buttons
    // and context menus speak the interface's language. Qt's texts are English, so
    // English needs nothing; the few texts Qt's Portuguese lacks come from a
    // file of ours. Call after aplicarNoInicio(). False when Qt's Portuguese
    // file could not be loaded (qt6-translations-l10n missing).
    static bool instalarTraducoesDoQt();
};

}  // namespace quorveline::app
