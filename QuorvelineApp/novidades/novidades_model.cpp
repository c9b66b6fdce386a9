/*
 * Fetches release notes on a worker thread and publishes the chosen versions to observers on the
 * main thread. decidir asks the plan first and starts the thread only when there is something to
 * show; the outcome returns through the Qt event loop to publicar, which logs it and calls
 * setVersoes. The worker has its own copy of the Novidades object and only a weak reference to the
 * model.
 */
#include "QuorvelineApp/novidades/novidades_model.h"

#include <system_error>
#include <thread>

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>

#include "QuorvelineApp/shell/diagnostic_log.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/novidades/site.h"

namespace quorveline::app {

NovidadesModel::NovidadesModel(std::optional<Novidades> novidades, bool emPortugues,
                               Novidades::UsoAnterior usoAnterior)
    : novidades_(std::move(novidades)),
      emPortugues_(emPortugues),
      usoAnterior_(std::move(usoAnterior)) {}

// Destroying a joinable std::thread ends the process, so the fetch is told to stop first and then
// joined. novidades_ is set whenever busca_ is joinable, because decidir checks it before starting
// the thread.
NovidadesModel::~NovidadesModel() {
    if (!busca_.joinable())
        return;
    novidades_->fonte().encerrar();
    busca_.join();
}

std::optional<std::string> NovidadesModel::copiaEmbutida() {
    QFile file(QStringLiteral(":/novidades/linux.json"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll().toStdString();
}

std::optional<Novidades> NovidadesModel::doApp(const std::string& versaoAtual,
                                               std::shared_ptr<Defaults> defaults) {
    // Without a site root the build stays offline: no address to ask.
    auto carregar =
        site::raiz().empty() ? FonteDasNovidades::semSite() : FonteDasNovidades::daRede();
    FonteDasNovidades fonte(kPlataforma, std::chrono::seconds(3), &NovidadesModel::copiaEmbutida,
                            std::move(carregar));
    return Novidades::criar(versaoAtual, std::move(defaults), std::move(fonte));
}

bool NovidadesModel::decidir(const Novidades::UsoAnterior& usoAnterior) {
    if (!novidades_)
        return false;
    const PlanoDasNovidades plano = novidades_->planejar(usoAnterior);
    // A finished thread stays joinable until it is joined, which happens only in the destructor,
    // so a model starts at most one fetch.
    if (plano.tipo != PlanoDasNovidades::Tipo::mostrar || busca_.joinable())
        return false;

    // The fetch may take the whole time limit: it runs on a thread of the model's
    // own and hands its outcome back to the main thread.
    const std::weak_ptr<NovidadesModel> weak = weak_from_this();
    // The weak pointer is empty unless a shared_ptr owns the model, and the outcome would then be
    // dropped. It is locked only in the queued call, on the application's thread.
    try {
        busca_ = std::thread([novidades = *novidades_, plano, weak] {
            auto escolha = novidades.buscar(plano);
            QCoreApplication* app = QCoreApplication::instance();
            if (app == nullptr)
                return;  // the application has already gone
            QMetaObject::invokeMethod(
                app,
                [weak, escolha = std::move(escolha)] {
                    if (auto self = weak.lock())
                        self->publicar(escolha);
                },
                Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        // The system refused a thread: the empty outcome is logged and published at once, without
        // the event loop.
        publicar(std::nullopt);
    }
    return true;
}

std::string NovidadesModel::linhaDoLog(const VersaoDeMarketing& atual,
                                       const std::optional<NovidadesEscolhidas>& escolha) {
    std::string line = "novidades " + atual.description() + ": ";
    if (!escolha)
        return line + "sem entrada para esta versão";
    line += "[";
    for (std::size_t i = 0; i < escolha->versoes.size(); ++i) {
        if (i > 0)
            line += ", ";
        // The site's document is outside input.
        line += "\"" + escapePeerText(escolha->versoes[i].versao) + "\"";
    }
    return line + "] do " + std::string(rawValue(escolha->origem));
}

void NovidadesModel::publicar(const std::optional<NovidadesEscolhidas>& escolha) {
    DiagnosticLog::write(linhaDoLog(novidades_->atual(), escolha));
    setVersoes(escolha ? escolha->versoes : std::vector<VersaoDasNovidades>{});
}

// An equal list notifies nobody, so clearing an already empty list is silent. Observers added
// during a round are first called at the next change.
void NovidadesModel::setVersoes(std::vector<VersaoDasNovidades> versoes) {
    if (versoes == versoes_)
        return;
    versoes_ = std::move(versoes);
    const auto observers = observers_;  // an observer may add another
    for (const auto& observer : observers)
        observer();
}

void NovidadesModel::observarVersoes(std::function<void()> observer) {
    observers_.push_back(std::move(observer));
}

void NovidadesModel::marcarComoVista() {
    if (novidades_)
        novidades_->marcarComoVista();
}

}  // namespace quorveline::app
