// The app model's clipboard: the half-second poll that pushes new texts to the
// connected devices, the answers to their requests, one-shot sends by menu, hot
// key or link with their acknowledgement waits, and the hot key's switch.

#include <algorithm>
#include <system_error>

#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include "QuorvelineApp/language/traduzir.h"
#include "QuorvelineApp/model/alvo_do_clipboard.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/model/envio_avulso_frases.h"
#include "QuorvelineApp/ports/notificacoes_port.h"
#include "QuorvelineCore/clipboard/pasteboard.h"
#include "QuorvelineCore/common/log.h"

namespace quorveline::app {

namespace {

// A hot key that cannot register: builds without a display have none.
class AtalhoAusente final : public AtalhoPort {
  public:
    // aplicarAtalho treats a returned code as a failure and nullopt as success, so this fixed code
    // makes each attempt to switch the key on end in the error text.
    std::optional<int> ligar() override { return -9868; }
    void desligar() override {}
    bool registrado() const override { return false; }
};

// Gives the log a short tag for the kind of content, with a count for files: three files give
// "arquivos(3)". The copied text and the file paths stay out of the tag.
std::string descricao(const ConteudoDoClipboard& c) {
    using Caso = ConteudoDoClipboard::Caso;
    switch (c.caso()) {
        case Caso::arquivos:
            return "arquivos(" + std::to_string(c.urls().size()) + ")";
        case Caso::imagem:
            return "imagem(" + std::string(ConteudoDoClipboard::rawValue(c.tipoDaImagem())) +
                   (c.varias() ? ", varias" : "") + ")";
        case Caso::texto:
            return c.sensivel() ? "texto(sensivel)" : "texto";
        case Caso::soPastas:
            return "soPastas";
        case Caso::vazio:
            return "vazio";
        case Caso::naoSuportado:
            return "naoSuportado";
    }
    // The switch has no default, so a compiler with switch warnings can point at a Caso added
    // later. This line only covers a value outside the enum.
    return "?";
}

}  // namespace

// aplicarAtalho calls atalho_ without a null check, so a build with no key to register still needs
// an object to hand over.
std::shared_ptr<AtalhoPort> AppModel::semAtalho() {
    return std::make_shared<AtalhoAusente>();
}

// Carries the worker's outcome back to imagemPreparada. Either pronta is set, or grandeDemais is
// set, or neither is and erro holds the reason, which goes to the log while the line shows "not
// supported".
struct AppModel::ImagemPreparada {
    std::optional<Pasteboard::ImagemPronta> pronta;
    std::optional<std::int64_t> grandeDemais;  // bytes, when the image was too large
    std::string erro;                          // any other failure
};

// ---- automatic sync -------------------------------------------------------------

void AppModel::ligarObservadorDeClipboard() {
    // The timer pointer doubles as the "already running" mark: a second call finds it set and
    // leaves, so two polls can't run side by side.
    if (relogioDoClipboard_ || !clipboardUniversal_)
        return;
    relogioDoClipboard_ = new QTimer(this);
    relogioDoClipboard_->setInterval(parts_.intervaloDoClipboard);
    // A coarse timer may drift by about five percent, which lets the system group wake-ups. The
    // poll doesn't depend on exact ticks.
    relogioDoClipboard_->setTimerType(Qt::CoarseTimer);
    connect(relogioDoClipboard_, &QTimer::timeout, this, [this] { verificarClipboard(); });
    relogioDoClipboard_->start();
}

// One tick of the poll: collect the connected ids, let clipboard_ decide whether there is a text
// to push and to whom, then send it.
void AppModel::verificarClipboard() {
    if (!parts_.pasteboard)
        return;
    std::vector<std::string> conectados;
    for (const PeerRow& row : peers_)
        if (row.isConnected)
            conectados.push_back(row.peer.deviceId);
    const ClipboardUniversal regras{clipboardUniversal_, clipboardDesligado_};
    // This runs on the member itself, not on a copy, so what clipboard_ remembers between ticks is
    // kept. No value means there is nothing to push on this tick.
    const auto envio = clipboard_.verificar(conectados, regras, *parts_.pasteboard);
    if (!envio || !server_)
        return;
    // Both flags are false here, while a one-shot send passes true and the plan's sensitive mark.
    // The returned id is dropped because the automatic sync waits for no acknowledgement.
    for (const std::string& id : envio->para)
        server_->sendClipboard(id, envio->texto, false, false);
}

void AppModel::setClipboardUniversal(bool ligado) {
    if (clipboardUniversal_ == ligado)
        return;
    clipboardUniversal_ = ligado;
    parts_.defaults->setBool(kChaveClipboardAutomatico, ligado);
    if (ligado) {
        // clipboard_ gets the current change count before the timer starts, so it knows where the
        // pasteboard stood at the moment sync came back on.
        if (parts_.pasteboard)
            clipboard_.religou(parts_.pasteboard->changeCount());
        ligarObservadorDeClipboard();
    } else if (relogioDoClipboard_) {
        // Stopping ends the ticks at once, while the object itself goes later, from the event
        // loop. The pointer must be cleared too, or ligarObservadorDeClipboard would take the poll
        // for running and never start it again.
        relogioDoClipboard_->stop();
        relogioDoClipboard_->deleteLater();
        relogioDoClipboard_ = nullptr;
    }
    Q_EMIT clipboardUniversalChanged();
}

// The set holds the devices that are switched off, so turning one on erases it and an unknown
// device counts as on. With {A} stored, switching B off gives {A, B}, and switching A on then
// leaves {B}.
void AppModel::definirClipboard(const std::string& deviceId, bool ligado) {
    std::set<std::string> next = clipboardDesligado_;
    if (ligado)
        next.erase(deviceId);
    else
        next.insert(deviceId);
    // Compared before the move below, which empties next. The list is stored either way, but the
    // signal goes out only when the set really differs.
    const bool changed = next != clipboardDesligado_;
    clipboardDesligado_ = std::move(next);
    parts_.defaults->setStringList(
        kChaveClipboardDesligado,
        Defaults::StringList(clipboardDesligado_.begin(), clipboardDesligado_.end()));
    if (changed)
        Q_EMIT clipboardDesligadoChanged();
}

void AppModel::responderClipboard(const std::string& deviceId, const std::string& clipboardId) {
    if (!parts_.pasteboard || !server_)
        return;
    const ClipboardUniversal regras{clipboardUniversal_, clipboardDesligado_};
    // The answer is worked out on a copy, so a device's request can't change what the poll's
    // clipboard_ remembers.
    const ClipboardDoMac copia = clipboard_;
    const auto resposta = copia.responder(deviceId, regras, *parts_.pasteboard);
    // A reply carries either the text or the refusal, with nullopt in the other place.
    if (resposta.caso == ClipboardDoMac::Resposta::Caso::texto)
        server_->respondToClipboard(deviceId, clipboardId, resposta.texto, std::nullopt);
    else
        server_->respondToClipboard(deviceId, clipboardId, std::nullopt, resposta.recusa);
}

// ---- the hot key --------------------------------------------------------------------

void AppModel::setAtalhoDoClipboard(bool ligado) {
    if (atalhoDoClipboard_ == ligado)
        return;
    atalhoDoClipboard_ = ligado;
    // The user's choice is stored and signalled before registration is tried. If the system then
    // refuses the key, the switch stays on and the reason shows through erroDoAtalho_.
    parts_.defaults->setBool(kChaveAtalho, ligado);
    Q_EMIT atalhoDoClipboardChanged();
    aplicarAtalho();
}

// Brings the registration in line with atalhoDoClipboard_ and keeps the outcome in erroDoAtalho_.
void AppModel::aplicarAtalho() {
    QPointer<AppModel> self(this);
    auto diagnostico = parts_.diagnostico;
    // Set before ligar, so a press right after registration already finds its handler. The
    // diagnostic callback is held by value, and the QPointer reads null once the model is gone, so
    // the handler needs nothing from a dead model.
    atalho_->aoDisparar = [self, diagnostico] {
        diagnostico("atalho ⌃⌥⌘C");
        if (self)
            self->enviarAreaDeTransferenciaDeFora(std::nullopt, OrigemDoEnvio::atalho);
    };
    // Stays empty when the key is off or registers well, so the comparison below also clears a
    // message left by an earlier failure.
    std::optional<std::string> erro;
    if (!atalhoDoClipboard_) {
        atalho_->desligar();
    } else if (const auto codigo = atalho_->ligar()) {
        log("atalho ⌃⌥⌘C não registrado: " + std::to_string(*codigo));
        erro =
            traduzir(
                "O sistema não registrou Ctrl+Alt+Super+C (código %1). Outro app pode estar usando a combinação.")
                .arg(*codigo)
                .toStdString();
    }
    if (erroDoAtalho_ != erro) {
        erroDoAtalho_ = std::move(erro);
        Q_EMIT erroDoAtalhoChanged();
    }
}

// ---- one-shot sends ---------------------------------------------------------------

void AppModel::avisar(const std::string& frase) {
    QPointer<AppModel> self(this);
    // Queued, so the notice is raised from the event loop after the caller has finished, not in
    // the middle of a state change such as the one in mostrar.
    QMetaObject::invokeMethod(
        this,
        [self, frase] {
            if (self)
                self->notif_->avisarEnvioAvulso(frase);
        },
        Qt::QueuedConnection);
}

// A folder set in parts_ wins over the default one. An empty path means there is none, and callers
// pass it on without testing it.
std::filesystem::path AppModel::pastaDasImagens() const {
    if (!parts_.pastaDasImagens.empty())
        return parts_.pastaDasImagens;
    try {
        return Pasteboard::pastaDasImagens();
    } catch (const std::exception&) {
        // No private folder: image sends fail on their own, nothing else stops.
        return {};
    }
}

std::optional<std::int64_t> AppModel::tamanho(const std::filesystem::path& file) const {
    std::error_code error;
    // The overload with an error code is used so that a missing or unreadable file gives nullopt
    // instead of an exception in the middle of planning a send.
    const auto size = std::filesystem::file_size(file, error);
    if (error)
        return std::nullopt;
    return static_cast<std::int64_t>(size);
}

// Builds only the question; nothing is sent or stored. Ids not found in peers_ add no line: with
// two ids and one known, the items are one "Para:" and the closing "Conteúdo:".
PedidoDeEnvio AppModel::pedidoDoClipboard(const std::vector<std::string>& ids) const {
    PedidoDeEnvio pedido;
    pedido.pergunta = traduzir("Enviar a área de transferência?").toStdString();
    for (const auto& id : ids) {
        for (const PeerRow& row : peers_)
            if (row.peer.deviceId == id) {
                pedido.itens.push_back(traduzir("Para: %1")
                                           .arg(QString::fromStdString(row.peer.displayName))
                                           .toStdString());
                break;
            }
    }
    // Without a general pasteboard the content counts as empty, and the question says that nothing
    // was copied.
    const auto conteudo = parts_.geral ? Pasteboard::lerParaEnvio(*parts_.geral).conteudo
                                       : ConteudoDoClipboard::vazio();
    using Caso = ConteudoDoClipboard::Caso;
    QString tipo;
    switch (conteudo.caso()) {
        case Caso::texto:
            // Only the kind of content is named, and a sensitive text is announced as hidden
            // content.
            tipo = conteudo.sensivel() ? traduzir("conteúdo oculto") : traduzir("texto");
            break;
        case Caso::imagem:
            tipo = traduzir("imagem");
            break;
        case Caso::arquivos:
            tipo = conteudo.urls().size() == 1
                       ? traduzir("1 arquivo")
                       : traduzir("%1 arquivos").arg(conteudo.urls().size());
            break;
        case Caso::soPastas:
            tipo = traduzir("pastas");
            break;
        case Caso::vazio:
            tipo = traduzir("nada copiado");
            break;
        case Caso::naoSuportado:
            tipo = traduzir("conteúdo que não atravessa");
            break;
    }
    pedido.itens.push_back(traduzir("Conteúdo: %1").arg(tipo).toStdString());
    return pedido;
}

void AppModel::enviarAreaDeTransferenciaDeFora(const std::optional<std::string>& aparelho,
                                               OrigemDoEnvio origem) {
    const auto ultimo = parts_.defaults->stringValue(kChaveUltimoDestino);
    // Only a link can name a device. For the hot key, aparelho is ignored and the target comes
    // from the peers, the switched-off set and the last menu choice.
    const auto escolha = origem == OrigemDoEnvio::url
                             ? AlvoDoClipboard::daURL(aparelho, peers_, clipboardDesligado_, ultimo)
                             : AlvoDoClipboard::doAtalho(peers_, clipboardDesligado_, ultimo);
    using Caso = AlvoDoClipboard::ForaDoMenu::Caso;
    switch (escolha.caso) {
        case Caso::enviar:
            if (origem == OrigemDoEnvio::url && parts_.confirmarEnvio) {
                // A link may come from anywhere: the user says yes first.
                QPointer<AppModel> self(this);
                // The ids are copied into the callback because escolha is local and the answer may
                // come after this method has returned.
                parts_.confirmarEnvio(pedidoDoClipboard(escolha.ids), [self, ids = escolha.ids] {
                    if (self)
                        self->enviarAreaDeTransferencia(ids, OrigemDoEnvio::url);
                });
                return;
            }
            enviarAreaDeTransferencia(escolha.ids, origem);
            return;
        case Caso::nenhum:
            avisar(traduzir(AlvoDoClipboard::ajuda(escolha.motivo).c_str()).toStdString());
            return;
        case Caso::naoConectado:
            // The requested name comes from outside, so it is escaped for the log and left out of
            // the notice.
            log("quorveline://clipboard: " + escapePeerText(escolha.aparelho) +
                " não está conectado");
            avisar(traduzir("O aparelho pedido não está conectado").toStdString());
            return;
        case Caso::escolherNoMenu:
            avisar(traduzir("Escolha o aparelho no menu uma vez").toStdString());
            return;
    }
}

// Reads the clipboard once and builds one line per device. Texts and files leave inside the loop;
// an image that needs preparing leaves its lines waiting for imagemPreparada. The result goes
// through mostrar.
void AppModel::enviarAreaDeTransferencia(const std::vector<std::string>& para,
                                         OrigemDoEnvio origem) {
    if (para.empty())
        return;
    // Only a menu choice becomes the remembered target for the hot key and links: {"A"} stores
    // "A", while {"A", "B"} stores kTodos.
    if (origem == OrigemDoEnvio::menu)
        parts_.defaults->setString(kChaveUltimoDestino,
                                   para.size() == 1 ? para.front() : AlvoDoClipboard::kTodos);
    // Kept in a member because a send often ends long after this method returns, and mostrar then
    // needs the origin to decide whether to raise a notice.
    origemDoEnvio_ = origem;
    Pasteboard::limparImagensAntigas(pastaDasImagens(), 3600, parts_.clock->now());

    Pasteboard::ParaEnvio leitura;
    std::int64_t changeCount = 0;
    if (parts_.geral) {
        // One reading serves all the devices, so each plan starts from the same content. With no
        // general pasteboard the reading stays at its defaults and the count at 0.
        leitura = Pasteboard::lerParaEnvio(*parts_.geral);
        changeCount = parts_.geral->changeCount();
    }
    const ClipboardUniversal regras{clipboardUniversal_, clipboardDesligado_};
    const EnvioAvulso::Tipo tipo = EnvioAvulso::tipo(leitura.conteudo);
    // The fresh id is what late timers and the image worker compare against, to tell whether their
    // send is still the one on show.
    EnvioAvulso::Estado estado{Uuid::random(), parts_.clock->now(), {}, {}};

    std::string ids;
    for (const auto& id : para)
        ids += (ids.empty() ? "" : ", ") + escapePeerText(id);
    log("envio avulso para " + ids + ": " + descricao(leitura.conteudo));

    // For these three kinds a refusal doesn't depend on the device, so one line without a device
    // id stands for the whole send. Any other refusal falls through, and planejar decides device
    // by device.
    if (const auto recusa = EnvioAvulso::recusaDoConteudo(leitura.conteudo);
        recusa && (leitura.conteudo.caso() == ConteudoDoClipboard::Caso::soPastas ||
                   leitura.conteudo.caso() == ConteudoDoClipboard::Caso::vazio ||
                   leitura.conteudo.caso() == ConteudoDoClipboard::Caso::naoSuportado)) {
        estado.linhas.push_back({std::nullopt, "", Platform::unknown, EnvioAvulso::Tipo::texto(),
                                 std::nullopt, EnvioAvulso::fase(*recusa)});
        mostrar(std::move(estado));
        return;
    }

    auto tamanhoDoArquivo = [this](const std::filesystem::path& f) { return tamanho(f); };
    for (const std::string& id : para) {
        const auto row = std::find_if(peers_.begin(), peers_.end(),
                                      [&](const PeerRow& r) { return r.peer.deviceId == id; });
        // An id that isn't in peers_ has no name or platform to show, so it gets no line.
        if (row == peers_.end())
            continue;
        EnvioAvulso::Linha linha{id,   row->peer.displayName, row->peer.platform,
                                 tipo, std::nullopt,          EnvioAvulso::Fase::enviando()};
        // The failed device still gets its line, and the loop goes on with the others.
        if (!row->isConnected || !server_) {
            linha.fase = EnvioAvulso::Fase::falhou("o aparelho não está conectado");
            estado.linhas.push_back(std::move(linha));
            continue;
        }
        const auto plano = EnvioAvulso::planejar(leitura.conteudo, id, server_->capabilities(id),
                                                 regras, tamanhoDoArquivo);
        using P = EnvioAvulso::Plano::Caso;
        switch (plano.caso) {
            case P::texto: {
                if (!leitura.texto || !parts_.pasteboard)
                    continue;
                // clipboard_ has to accept the text before it leaves. On false, nothing is sent to
                // this device and no line is added.
                if (!clipboard_.enviarAvulso(*leitura.texto, id, regras, changeCount,
                                             *parts_.pasteboard))
                    continue;
                const std::string clip =
                    server_->sendClipboard(id, *leitura.texto, true, plano.sensivel);
                linha.tipo = EnvioAvulso::Tipo::texto();
                linha.correlacao = clip;
                // When the plan expects no acknowledgement the line is settled at once; otherwise
                // it stays in "sending" until registrarAck or the wait below ends it.
                linha.fase = plano.confirma ? EnvioAvulso::Fase::enviando()
                                            : EnvioAvulso::Fase::semConfirmacao(true);
                estado.linhas.push_back(std::move(linha));
                // The wait may start before mostrar stores this state, because its timer fires
                // from the event loop, after envioAvulso_ is in place.
                if (plano.confirma)
                    esperarAck(clip, estado.id);
                break;
            }
            case P::imagemDoArquivo:
                linha.tipo = EnvioAvulso::Tipo::imagem();
                linha.correlacao =
                    server_->sendFiles(id, plano.urls, TransferPurpose::clipboard, std::nullopt);
                // No id means no transfer began, so no later callback could end this line. It has
                // to fail here.
                if (!linha.correlacao)
                    linha.fase = EnvioAvulso::Fase::falhou("o aparelho não está conectado");
                estado.linhas.push_back(std::move(linha));
                break;
            case P::arquivos:
                linha.tipo = EnvioAvulso::Tipo::deArquivos(static_cast<long>(plano.urls.size()));
                // Unlike the image case above, no clipboard purpose is passed, so these go out as
                // plain files.
                linha.correlacao = server_->sendFiles(id, plano.urls, std::nullopt, std::nullopt);
                if (!linha.correlacao)
                    linha.fase = EnvioAvulso::Fase::falhou("o aparelho não está conectado");
                estado.linhas.push_back(std::move(linha));
                break;
            case P::imagem:
                // The line is left in "sending" with no correlation. That pair is the mark
                // imagemPreparada looks for, so a new kind of image line must not reuse it by
                // accident.
                linha.tipo = EnvioAvulso::Tipo::imagem();
                estado.linhas.push_back(std::move(linha));
                break;
            case P::recusa:
                linha.fase = EnvioAvulso::fase(*plano.recusa);
                estado.linhas.push_back(std::move(linha));
                break;
        }
    }

    if (leitura.conteudo.caso() == ConteudoDoClipboard::Caso::imagem && leitura.imagem) {
        // The image is prepared once, and only if some line waits for it. With one device offline
        // and one waiting, the work runs; if both are refused, it is skipped.
        const bool aguarda = std::any_of(
            estado.linhas.begin(), estado.linhas.end(), [](const EnvioAvulso::Linha& l) {
                return l.tipo.caso == EnvioAvulso::Tipo::Caso::imagem &&
                       l.fase.caso == EnvioAvulso::Fase::Caso::enviando && !l.correlacao;
            });
        if (aguarda) {
            if (leitura.conteudo.varias())
                estado.avisos.insert(EnvioAvulso::Aviso::soAPrimeiraImagem);
            // The job starts before mostrar runs, but its result returns as a queued call, so it
            // meets the state stored below.
            prepararImagem(*leitura.imagem, leitura.conteudo.tipoDaImagem(), estado.id);
        }
    }
    if (leitura.texto)
        estado.avisarSeCortou(*leitura.texto);
    mostrar(std::move(estado));
}

void AppModel::prepararImagem(Bytes bytes, ConteudoDoClipboard::Imagem formato, const Uuid& envio) {
    const std::string nome =
        EnvioAvulso::nomeDaImagem("Área de transferência", parts_.clock->now(), "");
    QPointer<AppModel> self(this);
    // The clock, folder and codec are read here, on the calling thread, and captured by value, so
    // the worker doesn't reach into parts_.
    runInBackground([self, bytes = std::move(bytes), formato, nome, envio,
                     pasta = pastaDasImagens(), codec = parts_.imageCodec] {
        ImagemPreparada resultado;
        try {
            // A missing codec is reported like an unreadable image, so it follows the same path to
            // the user as any other failure.
            if (!codec)
                throw Pasteboard::FalhaDaImagem::ilegivel();
            resultado.pronta = Pasteboard::prepararImagem(bytes, formato, pasta, nome,
                                                          Pasteboard::tetoDaImagem, *codec);
        } catch (const Pasteboard::FalhaDaImagem& falha) {
            if (falha.caso() == Pasteboard::FalhaDaImagem::Caso::grandeDemais)
                resultado.grandeDemais = falha.bytes();
            else
                resultado.erro = falha.what();
        } catch (const std::exception& error) {
            // Failures become data instead of leaving the worker, because the waiting lines end
            // only when imagemPreparada gets a result.
            resultado.erro = error.what();
        }
        // The lines belong to the model's thread, so the result is posted there instead of being
        // applied from the worker.
        if (self)
            QMetaObject::invokeMethod(
                self.data(),
                [self, resultado, envio] {
                    if (self)
                        self->imagemPreparada(resultado, envio);
                },
                Qt::QueuedConnection);
    });
}

void AppModel::imagemPreparada(const ImagemPreparada& resultado, const Uuid& envio) {
    // By now another send may have replaced this one, or its display time may have run out.
    // Applying the result anyway would change lines it wasn't made for.
    if (!envioAvulso_ || envioAvulso_->id != envio) {
        log("imagem do envio avulso descartada: outro envio começou");
        return;
    }
    // Changes are made on a copy, because mostrar compares it with the stored state to decide
    // whether to signal.
    EnvioAvulso::Estado copia = *envioAvulso_;
    if (!resultado.pronta && !resultado.grandeDemais)
        log("imagem do envio avulso não preparada: " + resultado.erro);
    if (resultado.pronta && resultado.pronta->comoJPEG)
        copia.avisos.insert(EnvioAvulso::Aviso::enviadaComoJPEG);
    for (auto& linha : copia.linhas) {
        // Lines already refused, failed or tied to a transfer are left as they are.
        if (linha.tipo.caso != EnvioAvulso::Tipo::Caso::imagem ||
            linha.fase.caso != EnvioAvulso::Fase::Caso::enviando || linha.correlacao)
            continue;
        if (resultado.grandeDemais) {
            linha.fase = EnvioAvulso::Fase::recusado(
                EnvioAvulso::Recusado::grandeDemais(*resultado.grandeDemais));
        } else if (!resultado.pronta) {
            linha.fase = EnvioAvulso::Fase::naoSuportado();
        } else if (linha.deviceId && server_) {
            // The same prepared file goes to each waiting device, and each line gets its own
            // transfer id, so they end independently.
            linha.correlacao = server_->sendFiles(*linha.deviceId, {resultado.pronta->url},
                                                  TransferPurpose::clipboard, std::nullopt);
            if (!linha.correlacao)
                linha.fase = EnvioAvulso::Fase::falhou("o aparelho não está conectado");
        } else {
            // The server went away while the image was prepared: nothing will
            // ever end this line otherwise.
            linha.fase = EnvioAvulso::Fase::falhou("o aparelho não está conectado");
        }
    }
    mostrar(std::move(copia));
}

void AppModel::registrarAck(const ClipboardAckPayload& ack, const std::string& deviceId) {
    if (envioAvulso_) {
        EnvioAvulso::Estado copia = *envioAvulso_;
        // registrar says whether the acknowledgement belonged to a line of the current send. If
        // not, it falls through to the folded log entry.
        if (copia.registrar(ack, deviceId)) {
            mostrar(std::move(copia));
            return;
        }
    }
    // The phone sends these as often as it likes.
    logFolded("clipboard.ack sem envio",
              "clipboard.ack de " + escapePeerText(deviceId) +
                  " sem envio correspondente: " + escapePeerText(ack.clipboardId));
}

// The timer isn't cancelled when an acknowledgement arrives. It fires anyway, and the state is
// shown again only if expirar reports a change.
void AppModel::esperarAck(const std::string& correlacao, const Uuid& envio) {
    QTimer::singleShot(parts_.esperaDoAck, this, [this, correlacao, envio] {
        if (!envioAvulso_ || envioAvulso_->id != envio)
            return;
        EnvioAvulso::Estado copia = *envioAvulso_;
        if (copia.expirar(correlacao))
            mostrar(std::move(copia));
    });
}

void AppModel::envioAvulsoTerminou(const std::string& transferId) {
    if (!envioAvulso_)
        return;
    EnvioAvulso::Estado copia = *envioAvulso_;
    // Updates the copy and also tells whether the device still owes an acknowledgement. A finished
    // transfer is then not yet the end of its line.
    const bool aguardaAck = copia.transferenciaTerminou(transferId);
    // Taken before the copy is moved into mostrar, since the wait below still needs it.
    const Uuid id = copia.id;
    if (copia != *envioAvulso_)
        mostrar(std::move(copia));
    if (aguardaAck)
        esperarAck(transferId, id);
}

void AppModel::envioAvulsoFalhou(const std::string& transferId, const std::string& frase) {
    if (!envioAvulso_)
        return;
    EnvioAvulso::Estado copia = *envioAvulso_;
    // False means the transfer isn't one this send has to update, so the state on show stays
    // untouched.
    if (copia.transferenciaFalhou(transferId, frase))
        mostrar(std::move(copia));
}

// Every new state of a send passes through here: store it, signal if it differs, and on the first
// finished state log the sentence, raise the notice if due, and start the display countdown.
void AppModel::mostrar(EnvioAvulso::Estado estado) {
    const bool changed = envioAvulso_ != estado;
    envioAvulso_ = std::move(estado);
    if (changed)
        Q_EMIT envioAvulsoChanged();
    // envioEncerrado_ makes the ending run once per send. If a finished send changes again, the
    // new state is stored and signalled, but there is no second log entry, notice or countdown.
    if (!envioAvulso_->terminou() || envioEncerrado_ == envioAvulso_->id)
        return;
    envioEncerrado_ = envioAvulso_->id;
    const std::string frase = FrasesDoEnvio::frase(*envioAvulso_);
    log("envio avulso: " + escapePeerText(frase));
    // A send from the menu gets no notice. Hot key and link sends do, worded in the on-screen
    // language, while the log keeps the default wording.
    if (origemDoEnvio_ != OrigemDoEnvio::menu)
        avisar(FrasesDoEnvio::frase(*envioAvulso_, FrasesDoEnvio::Idioma::naTela));
    const Uuid id = envioAvulso_->id;
    // The countdown holds the id, not the state. If send B replaced send A meanwhile, A's timer
    // finds B's id and leaves it on show.
    QTimer::singleShot(parts_.exibicaoDoEnvio, this, [this, id] {
        if (envioAvulso_ && envioAvulso_->id == id) {
            envioAvulso_.reset();
            Q_EMIT envioAvulsoChanged();
        }
    });
}

// ---- window opening and mirror requests ------------------------------------------

bool AppModel::espelhoOcupado() const {
    // This and the next three methods only forward to ext_, which must exist by then; no mirror
    // state is kept here.
    return ext_->espelhoEmAndamento();
}

void AppModel::startMirror(const std::string& deviceId, MirrorQuality quality, MirrorSource source,
                           std::optional<MirrorFacing> facing) {
    ext_->startMirror(deviceId, quality, source, facing);
}

void AppModel::startControl() {
    ext_->startControl();
}

void AppModel::escolherFonteDaJanela(MirrorSource source) {
    ext_->escolherFonteDaJanela(source);
}

// ---- files from the desktop ----------------------------------------------------------

void AppModel::setArquivosDoFinder(std::vector<std::filesystem::path> urls) {
    // Setting the same list again raises no signal. Order counts in the comparison, so [a, b]
    // after [b, a] is a change.
    if (arquivosDoFinder_ == urls)
        return;
    arquivosDoFinder_ = std::move(urls);
    Q_EMIT arquivosDoFinderChanged();
}

}  // namespace quorveline::app
