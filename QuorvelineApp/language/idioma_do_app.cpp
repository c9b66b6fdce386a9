/*
 * Decides which language the interface starts in and installs the translators for it. A stored
 * choice, or the system's language list when there is none, is reduced to one of two localization
 * codes. aplicarNoInicio() records that code in a process-wide string, which
 * instalarTraducoesDoQt() and naTela() read afterwards, so it has to run first. The source texts
 * are Portuguese, so only English needs a translator for the application's own texts.
 */
#include "QuorvelineApp/language/idioma_do_app.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "QuorvelineCore/common/defaults.h"

namespace quorveline::app {

namespace {

// A function-local static, so it is ready on first use whatever the initialization order. Only
// aplicarNoInicio() assigns to it.
std::string& naTelaStorage() {
    static std::string value = IdiomaDoApp::kPortugues;
    return value;
}

// A missing key, a value that is not a list, and a list with no known code all end up as sistema.
IdiomaDoApp::Escolha lerDe(const Defaults& defaults) {
    const auto lista = defaults.stringListValue(IdiomaDoApp::kChave);
    return lista ? IdiomaDoApp::escolha(*lista) : IdiomaDoApp::Escolha::sistema;
}

}  // namespace

std::string_view IdiomaDoApp::rawValue(Escolha escolha) {
    switch (escolha) {
        case Escolha::sistema:
            return "sistema";
        case Escolha::portugues:
            return "portugues";
        case Escolha::ingles:
            return "ingles";
    }
    return {};
}

// Inverts rawValue() by trying each entry of todas(), so a new choice must be added there or its
// stored name is not recognized. The match is exact.
std::optional<IdiomaDoApp::Escolha> IdiomaDoApp::fromRawValue(std::string_view raw) {
    for (const Escolha e : todas()) {
        if (rawValue(e) == raw)
            return e;
    }
    return std::nullopt;
}

const std::vector<IdiomaDoApp::Escolha>& IdiomaDoApp::todas() {
    static const std::vector<Escolha> all{Escolha::sistema, Escolha::portugues, Escolha::ingles};
    return all;
}

IdiomaDoApp::Escolha IdiomaDoApp::Preferencia::ler() const {
    return lerDe(*defaults_);
}

// sistema leaves no key behind, so later changes to the system's languages are followed.
void IdiomaDoApp::Preferencia::gravar(Escolha escolha) const {
    switch (escolha) {
        case Escolha::sistema:
            defaults_->remove(kChave);
            break;
        case Escolha::portugues:
            defaults_->setStringList(kChave, {kPortugues});
            break;
        case Escolha::ingles:
            defaults_->setStringList(kChave, {kIngles});
            break;
    }
}

// List order decides, and unknown codes are skipped: {"fr", "en-US", "pt-BR"} gives ingles, while
// {"pt-PT"} gives portugues.
IdiomaDoApp::Escolha IdiomaDoApp::escolha(const std::vector<std::string>& codigos) {
    for (const std::string& codigo : codigos) {
        if (codigo.starts_with("pt"))
            return Escolha::portugues;
        if (codigo.starts_with("en"))
            return Escolha::ingles;
    }
    return Escolha::sistema;
}

std::string IdiomaDoApp::localizacaoDoSistema(const std::vector<std::string>& idiomas) {
    switch (escolha(idiomas)) {
        case Escolha::portugues:
            return kPortugues;
        case Escolha::ingles:
        // Here sistema means that no code in the list was recognized, and English is the fallback.
        case Escolha::sistema:
            break;
    }
    return kIngles;
}

std::vector<std::string> IdiomaDoApp::idiomasDoSistema() {
    std::vector<std::string> out;
    for (const QString& language : QLocale::system().uiLanguages())
        out.push_back(language.toStdString());
    return out;
}

std::string IdiomaDoApp::localizacaoPara(Escolha escolha, const std::vector<std::string>& sistema) {
    switch (escolha) {
        case Escolha::portugues:
            return kPortugues;
        case Escolha::ingles:
            return kIngles;
        case Escolha::sistema:
            break;
    }
    return localizacaoDoSistema(sistema);
}

bool IdiomaDoApp::mudaAoReabrir(Escolha escolha, std::string_view naTela,
                                const std::vector<std::string>& sistema) {
    // Only Portuguese or not is compared. With "en" on screen and a system list of {"de"}, sistema
    // gives "en" again and the answer is false; portugues gives true.
    return localizacaoPara(escolha, sistema).starts_with("pt") != naTela.starts_with("pt");
}

const std::string& IdiomaDoApp::naTela() {
    return naTelaStorage();
}

bool IdiomaDoApp::aplicarNoInicio(const Defaults& defaults,
                                  const std::vector<std::string>& sistema) {
    // Stored before anything is loaded, because naTelaEmPortugues() on the next line reads it.
    naTelaStorage() = localizacaoPara(lerDe(defaults), sistema);
    if (naTelaEmPortugues())
        return true;
    // Kept for the whole run; the application owns it from here.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral(":/i18n/quorveline_en.qm")) ||
        !QCoreApplication::installTranslator(translator)) {
        delete translator;
        // Put back so that naTela() matches what is really shown and instalarTraducoesDoQt() then
        // loads Portuguese for Qt's dialogs.
        naTelaStorage() = kPortugues;
        return false;
    }
    return true;
}

bool IdiomaDoApp::instalarTraducoesDoQt() {
    if (!naTelaEmPortugues())
        return true;
    // Kept for the whole run, like the application's own translation.
    auto* translator = new QTranslator(QCoreApplication::instance());
    const bool instalada =
        translator->load(QLocale(QLocale::Portuguese, QLocale::Brazil), QStringLiteral("qtbase"),
                         QStringLiteral("_"), QLibraryInfo::path(QLibraryInfo::TranslationsPath)) &&
        QCoreApplication::installTranslator(translator);
    if (!instalada)
        delete translator;
    // Qt's Portuguese lacks a few texts its dialogs show (the type of a folder
    // in the file dialog); ours supplies them and is asked first.
    auto* complemento = new QTranslator(QCoreApplication::instance());
    // Qt searches the newest translator first, so this one must be installed after Qt's own.
    // Failing to load it does not change the result.
    if (!complemento->load(QStringLiteral(":/i18n/qtbase_complemento_pt_BR.qm")) ||
        !QCoreApplication::installTranslator(complemento)) {
        delete complemento;
    }
    return instalada;
}

}  // namespace quorveline::app
