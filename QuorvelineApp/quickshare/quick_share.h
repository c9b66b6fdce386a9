#pragma once

#include <QObject>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvelineApp/ports/quick_share_port.h"
#include "QuorvelineApp/quickshare/quick_share_engine.h"
#include "QuorvelineCore/common/folded_log_lines.h"
#include "QuorvelineCore/common/log.h"

namespace quorveline::app {

// The application's side of the Quick Share receiver: makes this computer
// visible through the engine, turns each incoming request into the one offer
// the confirmation window shows, hands the user's answer back and keeps the
// ids of accepted transfers still running. Lives on the Qt main thread; the
// engine's calls may come from any thread and are queued onto it in order.
class QuickShare final : public QObject, public QuickSharePort {
    Q_OBJECT

  public:
    // `engine` null: the real engine, started at the first ficarVisivel().
    explicit QuickShare(std::shared_ptr<QuickShareEngine> engine = nullptr,
                        QObject* parent = nullptr);
    ~QuickShare() override;

    void ficarVisivel() override;
    void ficarInvisivel() override;
    bool visivel() const override { return visivel_; }
    std::optional<OfertaQuickShare> pendente() const override { return pendente_; }
    std::set<std::string> recebendo() const override { return recebendo_; }
    void responder(bool aceitar) override;
    void observar(std::function<void()> aoMudar) override;

    // Main thread: a request the engine made (after the hop from its thread).
    void receber(OfertaQuickShare oferta);
    // Main thread: the end of a receiving connection, whatever the outcome.
    void concluir(const std::string& id, const std::optional<nearby::NearbyError>& erro);

    static OfertaQuickShare ofertaDe(const nearby::TransferMetadata& transfer,
                                     const nearby::RemoteDeviceInfo& device);

  Q_SIGNALS:
    void changed();

  private:
    class Delegate;
    void setPendente(std::optional<OfertaQuickShare> oferta);
    // Writes a line of a kind strangers can repeat at will: one in each
    // interval, the rest counted in a summary.
    void escreverDobrada(const std::string& tipo, LogLevel nivel, std::string linha);

    std::shared_ptr<QuickShareEngine> engine_;
    std::shared_ptr<Delegate> delegate_;
    Log logger_{"dev.quorveline", "quickshare"};
    std::optional<OfertaQuickShare> pendente_;
    bool visivel_ = false;
    std::set<std::string> recebendo_;
    // Ids of offers shown to the user whose end has not been reported yet:
    // the end of any other connection (a stranger's, most often, or an offer
    // declined unasked) is logged folded by outcome.
    std::set<std::string> mostradas_;
    std::map<std::string, FoldedLogLines> dobradas_;
};

}  // namespace quorveline::app
