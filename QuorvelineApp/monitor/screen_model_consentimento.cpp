// Consent, Wi-Fi invitations, per-device choices and the quit handshake.
#include <QCoreApplication>
#include <QPointer>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "QuorvelineApp/monitor/screen_model.h"
#include "QuorvelineApp/views/display_text.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/identity/trust_store.h"
#include "QuorvelineCore/screen/screen_invite_messages.h"
#include "QuorvelineCore/screen/screen_mode.h"
#include "QuorvelineCore/session/control_server.h"

namespace quorveline::app {

// ---- consent -----------------------------------------------------------------------

ScreenModel::PerguntarConsentimento ScreenModel::perguntador() {
    // The function returned here runs on the engine's threads, so it touches no model state
    // directly. It takes the weak pointer and the shared life flag, and posts everything else to
    // the main thread.
    QPointer<ScreenModel> self(this);
    auto vivo = vivo_;
    return
        [self, vivo](const ScreenConsentRequest& pedido,
                     std::function<void(ScreenConsentAnswer)> responder) -> std::function<void()> {
            // The engine's answer is delivered once, whoever ends the prompt.
            auto entregue = std::make_shared<std::atomic<bool>>(false);
            auto continuacao = std::make_shared<std::function<void(ScreenConsentAnswer)>>(
                [entregue, responder = std::move(responder)](ScreenConsentAnswer resposta) {
                    // The exchange lets the first answer through and drops later ones. If the user
                    // allows and the engine then withdraws the prompt, the withdrawal's decline
                    // finds the flag already true and does nothing.
                    if (!entregue->exchange(true) && responder)
                        responder(resposta);
                });
            // With the model gone there is nobody to ask, so the engine gets its decline at once
            // and a withdrawal function that does nothing.
            if (!vivo->load()) {
                (*continuacao)(ScreenConsentAnswer::decline);
                return [] {};
            }
            // The id is made here, before the prompt is posted, so that the withdrawal function
            // can name a prompt that has not opened yet.
            const Uuid id = Uuid::random();
            auto cancelado = std::make_shared<std::atomic<bool>>(false);
            // Work is posted to the application object, which lives on the main thread, and the
            // model pointer is tested there just before the work runs. Work queued for a model
            // that has since been destroyed is dropped.
            auto noLaco = [self](std::function<void()> work) {
                QMetaObject::invokeMethod(
                    QCoreApplication::instance(),
                    [self, work = std::move(work)] {
                        if (self)
                            work();
                    },
                    Qt::QueuedConnection);
            };
            noLaco([self, id, pedido, continuacao, cancelado, vivo] {
                if (!vivo->load()) {
                    (*continuacao)(ScreenConsentAnswer::decline);
                    return;
                }
                // The flag is read when the queued work runs, not when it was posted. A withdrawal
                // made in between is therefore seen here, and the prompt ends without its window
                // opening.
                self->abrirConsentimento(id, pedido, continuacao, cancelado->load());
            });
            return [self, id, cancelado, noLaco] {
                // Stored before the closing work is queued. If the prompt is still waiting in the
                // queue, it opens and ends as cancelled, and the closing work that follows finds
                // no prompt with this id.
                cancelado->store(true);
                noLaco([self, id] {
                    self->encerrarConsentimento(id, ScreenConsentAnswer::decline,
                                                "prazo ou conexão caiu");
                });
            };
        };
}

void ScreenModel::abrirConsentimento(
    const Uuid& id, const ScreenConsentRequest& pedido,
    std::shared_ptr<std::function<void(ScreenConsentAnswer)>> continuacao, bool cancelado) {
    // A newer request replaces the one shown; the replaced one is declined.
    if (consentimento_)
        (*consentimento_->continuacao)(ScreenConsentAnswer::decline);
    // The new id takes the place of the old one, so a late answer or withdrawal for the replaced
    // prompt no longer matches and cannot end this one.
    consentimento_ = PedidoDeConsentimento{id, pedido, std::move(continuacao)};
    registrar("screen.audit M20 aberto para " + escapePeerText(pedido.deviceId) + " (" +
              std::string(json::enumToString(pedido.mode)) + ", " +
              (pedido.transport == motor::ScreenTransportKind::usb ? "usb" : "wifi") + ")");
    notificar();
    // An already cancelled request is still recorded first, because encerrarConsentimento acts
    // only on the current prompt. This way it leaves the same log lines and delivers its answer by
    // the same route.
    if (cancelado)
        encerrarConsentimento(id, ScreenConsentAnswer::decline, "cancelado antes de abrir");
    else
        abrirJanela("screen-consent");
}

void ScreenModel::encerrarConsentimento(const Uuid& id, ScreenConsentAnswer resposta,
                                        const std::string& motivo) {
    // User answers and engine withdrawals both end here, and whichever comes second finds the
    // prompt gone or another id in place and stops.
    if (!consentimento_ || consentimento_->id != id)
        return;
    // The copy keeps the request and its continuation alive past the reset. The continuation is
    // called last, so if it leads back into the model, it finds the prompt already cleared.
    const PedidoDeConsentimento encerrado = *consentimento_;
    consentimento_.reset();
    registrar("screen.audit M20 " + escapePeerText(encerrado.pedido.deviceId) + ": " + motivo);
    notificar();
    fecharJanela("screen-consent");
    (*encerrado.continuacao)(resposta);
}

void ScreenModel::responderConsentimento(const Uuid& id, ScreenConsentAnswer resposta) {
    if (!consentimento_ || consentimento_->id != id)
        return;
    encerrarConsentimento(id, resposta,
                          resposta == ScreenConsentAnswer::allow ? "Permitir" : "Recusar");
}

// ---- invitations -------------------------------------------------------------------

void ScreenModel::usarPeloWiFi(const std::string& deviceId) {
    // An invitation starts only from idle or after a failure; in any other phase the call does
    // nothing.
    const auto k = estado_.phase.kind;
    if (k != ScreenPhase::Kind::idle && k != ScreenPhase::Kind::failed)
        return;
    erroDoConvite_.reset();
    atualizarPermissoes();
    if (precisaPreparar())
        abrirJanela("screen-setup");
    // An empty optional is not equal to mirror, so a tablet with no saved mode is invited to
    // extend.
    const auto gravado = modoGravado(deviceId);
    const motor::ScreenMode modo =
        gravado == ScreenMode::mirror ? motor::ScreenMode::mirror : motor::ScreenMode::extend;
    registrar("screen.audit convite pelo Wi-Fi para " + deviceId + " (" +
              std::string(json::enumToString(modo)) + ")");
    notificar();
    QPointer<ScreenModel> self(this);
    // This callback may run on any thread, so it only posts. Null means the invitation was sent,
    // not that it was accepted; the tablet's answer comes through respostaAoConvite.
    partes_.convidar(deviceId, modo, [self, deviceId](std::exception_ptr erro) {
        if (!erro)
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, deviceId, erro] {
                if (!self)
                    return;
                std::string descricao;
                // An exception_ptr can be read only by throwing it again. The second catch covers
                // exceptions that do not derive from std::exception and so have no message.
                try {
                    std::rethrow_exception(erro);
                } catch (const std::exception& e) {
                    descricao = e.what();
                } catch (...) {
                    descricao = "?";
                }
                self->registrar("screen convite para " + deviceId + " falhou: " + descricao);
                self->erroDoConvite_ = textoDoErroDoConvite(erro);
                self->notificar();
            },
            Qt::QueuedConnection);
    });
}

// Only peerNotScreenClient gets its own text, asking for an update on the tablet. A null pointer,
// another kind of invitation error or a foreign exception all reach the general text at the end.
std::string ScreenModel::textoDoErroDoConvite(std::exception_ptr erro) {
    try {
        if (erro)
            std::rethrow_exception(erro);
    } catch (const ControlServer::ScreenInviteError& e) {
        if (e.kind == ControlServer::ScreenInviteError::Kind::peerNotScreenClient)
            return traduzir("Atualize o Quorveline no tablet para usar o monitor").toStdString();
    } catch (...) {
    }
    return traduzir("Não foi possível chamar o tablet. Abra o Quorveline nele e tente de novo.")
        .toStdString();
}

void ScreenModel::respostaAoConvite(const std::string& deviceId,
                                    const ScreenInviteResponsePayload& r) {
    // Used for the log line only, and left empty when the tablet gave no reason.
    std::string motivo;
    if (r.reason) {
        switch (*r.reason) {
            case ScreenInviteDeclineReason::declined:
                motivo = "declined";
                break;
            case ScreenInviteDeclineReason::busy:
                motivo = "busy";
                break;
            case ScreenInviteDeclineReason::unsupported:
                motivo = "unsupported";
                break;
        }
    }
    anotar("convite " + r.screenId + ": aceito=" + (r.accepted ? "true" : "false") + " " + motivo);
    if (r.accepted) {
        erroDoConvite_.reset();
        notificar();
        return;
    }
    // The device id stands in for the name when the tablet is no longer among the connected ones.
    std::string nome = deviceId;
    for (const TabletDoMonitor& t : tabletsConectados()) {
        if (t.deviceId == deviceId) {
            nome = t.nome;
            break;
        }
    }
    const QString qnome = QString::fromStdString(nome);
    // Comparing the optional directly also covers a missing reason: it matches neither case and,
    // like declined, ends in the refusal text.
    if (r.reason == ScreenInviteDeclineReason::busy)
        erroDoConvite_ = traduzir("%1 está ocupado agora").arg(qnome).toStdString();
    else if (r.reason == ScreenInviteDeclineReason::unsupported)
        erroDoConvite_ =
            traduzir("Não foi possível chamar o tablet. Abra o Quorveline nele e tente de novo.")
                .toStdString();
    else
        erroDoConvite_ = traduzir("%1 recusou o convite").arg(qnome).toStdString();
    notificar();
}

// Opens the cable offer that belongs to this tablet. With serial A bound to it and offers B and A,
// A is chosen. With nothing bound, a single offer B is taken as the likely one, but B and C
// together are ambiguous, so only the log line is written.
void ScreenModel::dicaDoCabo(const std::string& deviceId) {
    std::vector<std::string> seriais;
    if (trustStore_) {
        if (auto peer = trustStore_->peerForDeviceId(deviceId); peer && peer->usbSerials)
            seriais = *peer->usbSerials;
    }
    std::optional<std::string> escolhido;
    for (const OfertaDeCabo& o : ofertas_) {
        if (std::find(seriais.begin(), seriais.end(), o.serial) != seriais.end()) {
            escolhido = o.serial;
            break;
        }
    }
    if (!escolhido && ofertas_.size() == 1)
        escolhido = ofertas_.front().serial;
    anotar("dica do cabo de " + deviceId + ": " + escolhido.value_or("sem oferta única"));
    if (escolhido)
        abrirJanelaDeOferta(*escolhido);
}

// ---- per-device choices --------------------------------------------------------------

std::vector<TrustedPeer> ScreenModel::tablets() const {
    std::vector<TrustedPeer> out;
    if (!trustStore_)
        return out;
    for (const TrustedPeer& peer : trustStore_->peers())
        if (peer.platform == Platform::android)
            out.push_back(peer);
    return out;
}

// The choice is saved whether or not an engine is attached, and a running engine is told at once.
// The two words written here are the ones modoGravado understands.
void ScreenModel::definirModo(ScreenMode mode, const std::string& deviceId) {
    partes_.defaults->setString("screen.mode." + deviceId,
                                mode == ScreenMode::mirror ? "mirror" : "extend");
    ++revisao_;
    if (host_)
        host_->setMode(
            mode == ScreenMode::mirror ? motor::ScreenMode::mirror : motor::ScreenMode::extend,
            deviceId);
    notificar();
}

void ScreenModel::definirPosicao(ScreenPlacement placement, const std::string& deviceId) {
    partes_.defaults->setString("screen.placement." + deviceId,
                                placement == ScreenPlacement::left ? "left" : "right");
    ++revisao_;
    if (host_)
        host_->setPlacement(placement == ScreenPlacement::left ? motor::ScreenPlacement::left
                                                               : motor::ScreenPlacement::right,
                            deviceId);
    notificar();
}

// A missing key or an unknown word gives nullopt, which leaves the default to the caller.
std::optional<ScreenMode> ScreenModel::modoGravado(const std::string& deviceId) const {
    const auto v = partes_.defaults->stringValue("screen.mode." + deviceId);
    if (v == "extend")
        return ScreenMode::extend;
    if (v == "mirror")
        return ScreenMode::mirror;
    return std::nullopt;
}

std::optional<ScreenPlacement> ScreenModel::posicaoGravada(const std::string& deviceId) const {
    const auto v = partes_.defaults->stringValue("screen.placement." + deviceId);
    if (v == "left")
        return ScreenPlacement::left;
    if (v == "right")
        return ScreenPlacement::right;
    return std::nullopt;
}

void ScreenModel::esquecerAparelho(const std::string& deviceId) {
    // Copied while the peer can still be looked up; the serials are needed further down to clear
    // what the defaults remember about its cables. This method does not remove the peer from the
    // trust store.
    std::vector<std::string> seriais;
    if (trustStore_) {
        if (auto peer = trustStore_->peerForDeviceId(deviceId); peer && peer->usbSerials)
            seriais = *peer->usbSerials;
    }
    if (host_)
        host_->revoke(deviceId);
    forgetOpenedSerials(seriais, *partes_.defaults);
    partes_.defaults->remove("screen.mode." + deviceId);
    partes_.defaults->remove("screen.placement." + deviceId);
    ++revisao_;
    registrar("screen.audit aparelho " + deviceId +
              " esquecido: sessão, modo, posição e cabos apagados");
    notificar();
}

void ScreenModel::trazerJanelas() {
    if (host_)
        host_->bringWindowsBack();
    if (avisosCriados_)
        avisosCriados_->retirarPausa();
}

void ScreenModel::desconectar() {
    registrar("screen.audit Desconectar o monitor");
    if (host_)
        host_->disconnect();
}

// ---- quit ------------------------------------------------------------------------------

void ScreenModel::guardarRetomadas(const std::map<std::string, Instante>& grants) {
    // With no grants the key is removed, so that the next run does not pick up an older list.
    if (grants.empty()) {
        partes_.defaults->remove("screen.retomadas");
        return;
    }
    Defaults::DoubleMap map;
    std::string ids;
    for (const auto& [id, ate] : grants) {
        // Each deadline is stored as seconds since the epoch of its clock, the form
        // retomadasGuardadas turns back into an Instante.
        map[id] = std::chrono::duration<double>(ate.time_since_epoch()).count();
        ids += (ids.empty() ? "" : ", ") + id;
    }
    partes_.defaults->setDoubleMap("screen.retomadas", map);
    registrar("screen retomada guardada para a próxima execução: " + ids);
}

std::map<std::string, Instante> ScreenModel::retomadasGuardadas(Defaults& defaults,
                                                                Instante agora) {
    const auto map = defaults.doubleMapValue("screen.retomadas");
    // Removed as soon as it is read, before any entry is checked, so saved grants serve one start
    // at most.
    defaults.remove("screen.retomadas");
    std::map<std::string, Instante> out;
    if (!map)
        return out;
    for (const auto& [id, segundos] : *map) {
        // NaN and infinity have no integer duration, and converting them would be undefined
        // behaviour.
        if (!std::isfinite(segundos))
            continue;
        const Instante ate{std::chrono::duration_cast<Instante::duration>(
            std::chrono::duration<double>(segundos))};
        // Keeps deadlines still ahead, by at most 60 seconds. With agora at 1000 s, 1045 and 1060
        // are kept, while 1000 has expired and 1061 is too far off, as after a change of the clock
        // or a damaged value.
        if (ate > agora && ate - agora <= std::chrono::seconds(60))
            out[id] = ate;
    }
    return out;
}

// The quit handshake's view of the engine and the cable link. Shutting either
// down blocks, so each runs on a thread of its own and reports back on the
// main thread; the deadline answers for a hung one, which is waited for only
// when the model goes.
class ScreenModel::Saida final : public QuitEngine {
  public:
    explicit Saida(ScreenModel& model) : model_(model) {}
    // Destroying a thread that is still joinable ends the process, so each one is joined here.
    // This can block until a slow shutdown returns.
    ~Saida() override {
        for (std::thread& linha : linhas_)
            linha.join();
    }

    // Relies on host_ being set, which respostaParaSair checks before it creates this object.
    void guardarRetomadas() override { model_.guardarRetomadas(model_.host_->quitResumeGrants()); }
    bool livre() const override {
        const auto k = model_.estado_.phase.kind;
        return k == ScreenPhase::Kind::idle || k == ScreenPhase::Kind::failed;
    }
    std::size_t cabosTocados() const override {
        // Without a cable link there is nothing to give back, so the count is zero whatever the
        // set holds.
        return model_.usb_ ? model_.caboTocado_.size() : 0;
    }
    void encerrar(std::function<void()> done) override {
        // The shared pointer is copied on the calling thread. The worker then holds the engine
        // itself and never reads the model's fields.
        emSegundoPlano([host = model_.host_] { host->shutdown(); }, std::move(done));
    }
    void devolverCabos(std::function<void()> done) override {
        // Needs a cable link: usb_ is used without a null check, and cabosTocados reports zero
        // when there is none.
        emSegundoPlano([usb = model_.usb_] { usb->stop(); }, std::move(done));
    }

  private:
    void emSegundoPlano(std::function<void()> work, std::function<void()> done) {
        linhas_.emplace_back([work = std::move(work), done = std::move(done)]() mutable {
            try {
                work();
            } catch (const std::exception&) {
                // the deadline answers for a shutdown that failed
            }
            // Reached after a std::exception too, so done is reported for a failed shutdown as
            // well as a finished one. Posting to the application object makes it run on the main
            // thread.
            QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(done),
                                      Qt::QueuedConnection);
        });
    }

    ScreenModel& model_;
    std::vector<std::thread> linhas_;
};

ScreenModel::~ScreenModel() {
    // The destructor's body runs before the members are destroyed, so the flag is already false
    // while saida_ joins its threads. Engine requests arriving in that time are declined.
    vivo_->store(false);
}

// Without an engine there is nothing to shut down, and the application may quit at once.
TerminateReply ScreenModel::respostaParaSair(std::function<void()> responder) {
    if (!host_)
        return TerminateReply::terminateNow;
    // Made once and kept by the model, so its threads outlive this call and are joined only when
    // the model is destroyed.
    if (!saida_)
        saida_ = std::make_unique<Saida>(*this);
    // The app:: prefix is needed: the bare name would find this member function instead of the
    // free one.
    return app::respostaParaSair(saida_.get(), std::move(responder), partes_.agendar,
                                 [this](const std::string& line) { registrar(line); });
}

}  // namespace quorveline::app
