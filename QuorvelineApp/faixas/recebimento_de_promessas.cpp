/*
 * Receives the promised files of one drop: it makes a folder, notes its name as in use, and queues
 * one pool job per promise. Each answer is recorded on the worker, which then posts a check to the
 * main thread. The first check that finds the collection complete, or else the timer, hands the
 * files over. The jobs, checks and timer share one `Recebimento`, which lives until the last of
 * them lets go.
 */
#include "QuorvelineApp/faixas/recebimento_de_promessas.h"

#include <cstdlib>
#include <memory>
#include <set>

#include <QMetaObject>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include "QuorvelineApp/edge/promessas_do_arrasto.h"
#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/common/private_directory.h"

namespace quorveline::app::RecebimentoDePromessas {
namespace {

// Folder names of the drops still receiving (main thread only).
std::set<std::string>& recebendo() {
    static std::set<std::string> nomes;
    return nomes;
}

struct Recebimento {
    Recebimento(std::size_t prometidos, Entao e)
        : coleta(prometidos, SystemClock::shared()->uptime()), entao(std::move(e)) {}
    PromessasDoArrasto::Coleta coleta;
    Entao entao;
    std::string pasta;
    // Set by the first delivery; answers that arrive after the time limit still post checks, and
    // this stops them from calling `entao` again.
    bool entregue = false;

    // Main thread.
    void talvezEntregar(bool prazoVencido) {
        if (entregue || (!prazoVencido && !coleta.completa(SystemClock::shared()->uptime())))
            return;
        entregue = true;
        // Once the name is out of the set, a later purge no longer sees this folder as receiving.
        recebendo().erase(pasta);
        entao(coleta.arquivos());
    }
};

}  // namespace

std::filesystem::path base() {
    return PromessasDoArrasto::pastaBase(std::getenv("XDG_CACHE_HOME"), std::getenv("HOME"));
}

void receber(const std::vector<PromiseReceiver>& promessas, const std::filesystem::path& base,
             QObject* contexto, Entao entao, const Registrar& registrar) {
    PromessasDoArrasto::limparAntigas(base, SystemClock::shared()->now(), recebendo());
    std::filesystem::path pasta;
    try {
        pasta = PromessasDoArrasto::novaPasta(base);
    } catch (const std::exception& e) {
        registrar(std::string("arrasto: sem pasta para o arquivo prometido: ") + e.what());
        return;
    }
    std::size_t prometidos = 0;
    // One answer is expected per promised type, not per promise: two promises with 2 and 1 types
    // make 3.
    for (const PromiseReceiver& p : promessas)
        prometidos += p.fileTypes().size();
    auto r = std::make_shared<Recebimento>(prometidos, std::move(entao));
    r->pasta = pasta.filename().string();
    recebendo().insert(r->pasta);
    QPointer<QObject> ctx(contexto);
    // Whatever a stuck source still owes, the drop completes with what arrived.
    QTimer::singleShot(PromessasDoArrasto::prazoDaColeta, contexto,
                       [r] { r->talvezEntregar(true); });
    for (const PromiseReceiver& promessa : promessas) {
        // The job outlives this call, so it captures copies; the reader inside may capture by
        // reference because `receive` blocks until its last answer.
        QThreadPool::globalInstance()->start([promessa, pasta, r, ctx] {
            promessa.receive(pasta, [&](const std::filesystem::path& arquivo,
                                        const std::optional<std::string>& erro) {
                // A failure is recorded as an empty path, so a failed file also counts as an
                // answer.
                r->coleta.respondeu(erro ? std::filesystem::path() : arquivo);
                if (ctx)
                    QMetaObject::invokeMethod(
                        ctx.data(), [r] { r->talvezEntregar(false); }, Qt::QueuedConnection);
            });
        });
    }
}

}  // namespace quorveline::app::RecebimentoDePromessas
