#include "QuorvelineApp/quickshare/quick_share.h"

#include <QPointer>
#include <QTimer>
#include <limits>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "QuorvelineApp/quickshare/nearby_engine.h"

namespace quorveline::app {

// The engine holds its delegate strongly and may outlive the bridge: this
// holds the bridge weakly and queues every call onto the bridge's thread, so
// calls take effect in the order the engine made them.
class QuickShare::Delegate final : public nearby::MainAppDelegate {
  public:
    explicit Delegate(QuickShare* bridge) : bridge_(bridge) {}

    void obtainUserConsent(const nearby::TransferMetadata& transfer,
                           const nearby::RemoteDeviceInfo& device) override {
        post([oferta = ofertaDe(transfer, device)](QuickShare& b) mutable {
            b.receber(std::move(oferta));
        });
    }
    void incomingTransfer(const std::string& id,
                          const std::optional<nearby::NearbyError>& error) override {
        post([id, error](QuickShare& b) { b.concluir(id, error); });
    }

  private:
    template <typename F>
    void post(F work) {
        QPointer<QuickShare> bridge = bridge_;
        if (!bridge)
            return;
        QMetaObject::invokeMethod(
            bridge.data(),
            [bridge, work = std::move(work)]() mutable {
                if (bridge)
                    work(*bridge);
            },
            Qt::QueuedConnection);
    }

    QPointer<QuickShare> bridge_;

  public:
    // The bridge's timer that gives freed memory back once an offer is over.
    QPointer<QTimer> devolucao;
};

namespace {

// An offer of many files leaves megabytes of small blocks freed on the heap
// (names, the list's rows, the engine's records) that glibc keeps for reuse.
// A moment after an offer ends, once its window has gone, the free pages go
// back to the system.
constexpr std::chrono::milliseconds kDevolucaoAposOferta{500};

void devolverMemoriaLivre() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace

QuickShare::QuickShare(std::shared_ptr<QuickShareEngine> engine, QObject* parent)
    : QObject(parent),
      engine_(engine ? std::move(engine) : std::make_shared<NearbyEngine>()),
      delegate_(std::make_shared<Delegate>(this)) {
    auto* devolucao = new QTimer(this);
    devolucao->setSingleShot(true);
    devolucao->setInterval(kDevolucaoAposOferta);
    connect(devolucao, &QTimer::timeout, this, &devolverMemoriaLivre);
    delegate_->devolucao = devolucao;
}

QuickShare::~QuickShare() = default;

OfertaQuickShare QuickShare::ofertaDe(const nearby::TransferMetadata& transfer,
                                      const nearby::RemoteDeviceInfo& device) {
    OfertaQuickShare oferta;
    oferta.id = transfer.id;
    oferta.deQuem = device.name;
    oferta.codigo = transfer.pinCode;
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    std::vector<std::string> nomes;
    nomes.reserve(transfer.files.size());
    for (const auto& file : transfer.files) {
        nomes.push_back(file.name);
        // Sizes come from the sender: negative ones count as nothing and the
        // total stops at the largest value instead of wrapping.
        const std::int64_t size = file.size > 0 ? file.size : 0;
        oferta.bytes = size > kMax - oferta.bytes ? kMax : oferta.bytes + size;
    }
    oferta.arquivos = std::move(nomes);
    if (transfer.files.empty() && transfer.textDescription)
        oferta.link = *transfer.textDescription;
    return oferta;
}

void QuickShare::observar(std::function<void()> aoMudar) {
    if (aoMudar)
        connect(this, &QuickShare::changed, this, std::move(aoMudar));
}

void QuickShare::ficarVisivel() {
    if (visivel_)
        return;
    // Set before the listener starts, so the first request already finds us.
    engine_->setMainAppDelegate(delegate_);
    engine_->becomeVisible();
    visivel_ = true;
    logger_.notice("Quick Share visível na rede");
    Q_EMIT changed();
}

void QuickShare::ficarInvisivel() {
    if (!visivel_)
        return;
    // The engine declines the waiting offer itself; its end report follows.
    engine_->becomeInvisible();
    visivel_ = false;
    logger_.notice("Quick Share invisível na rede");
    pendente_.reset();
    Q_EMIT changed();
}

void QuickShare::receber(OfertaQuickShare oferta) {
    if (pendente_) {
        // Nobody sees it: strangers can make such offers as fast as they
        // connect, so these lines, and those of their ends, are folded.
        escreverDobrada(
            "ofertas recusadas: já há uma esperando resposta", LogLevel::notice,
            "oferta " + escapePeerText(oferta.id) + " recusada: já há uma esperando resposta");
        engine_->submitUserConsent(oferta.id, false);
        return;
    }
    mostradas_.insert(oferta.id);
    logger_.notice("oferta de " + escapePeerText(oferta.deQuem) + ": " +
                   std::to_string(oferta.arquivos.size()) + " arquivo(s), " +
                   std::to_string(oferta.bytes) + " bytes");
    // The PIN both screens show, so a diagnostic log tells which phone offered.
    if (oferta.codigo)
        logger_.notice("oferta " + escapePeerText(oferta.id) + ": PIN " +
                       escapePeerText(*oferta.codigo));
    setPendente(std::move(oferta));
}

void QuickShare::responder(bool aceitar) {
    if (!pendente_)
        return;
    const std::string id = pendente_->id;
    const std::string deQuem = pendente_->deQuem;
    pendente_.reset();
    logger_.notice("oferta " + escapePeerText(id) + " de " + escapePeerText(deQuem) + ": " +
                   (aceitar ? "aceita" : "recusada"));
    engine_->submitUserConsent(id, aceitar);
    if (aceitar)
        recebendo_.insert(id);
    Q_EMIT changed();
}

void QuickShare::concluir(const std::string& id, const std::optional<nearby::NearbyError>& erro) {
    const std::string linha =
        erro ? "transferência " + escapePeerText(id) + " falhou: " + erro->message()
             : "transferência " + escapePeerText(id) + " concluída";
    const LogLevel nivel = erro ? LogLevel::error : LogLevel::notice;
    if (mostradas_.erase(id) > 0) {
        logger_.write(nivel, linha);
        if (delegate_->devolucao)
            delegate_->devolucao->start();
    } else {
        // A connection whose offer nobody saw, or that made none: strangers
        // end them as fast as they connect.
        escreverDobrada(erro ? "conexões sem oferta mostrada que falharam"
                             : "conexões sem oferta mostrada concluídas",
                        nivel, linha);
    }
    bool mudou = recebendo_.erase(id) > 0;
    if (pendente_ && pendente_->id == id) {
        pendente_.reset();
        mudou = true;
    }
    if (mudou)
        Q_EMIT changed();
}

void QuickShare::escreverDobrada(const std::string& tipo, LogLevel nivel, std::string linha) {
    auto linhas = dobradas_.find(tipo);
    if (linhas == dobradas_.end())
        linhas = dobradas_.try_emplace(tipo, std::chrono::seconds{10}, 1, tipo).first;
    for (const auto& texto : linhas->second.take(std::move(linha), Log::clock()->uptime()))
        logger_.write(nivel, texto);
}

void QuickShare::setPendente(std::optional<OfertaQuickShare> oferta) {
    if (pendente_ == oferta)
        return;
    pendente_ = std::move(oferta);
    Q_EMIT changed();
}

}  // namespace quorveline::app
