// An X11 file batched before this one leaves Xlib's `Status` macro behind; it
// would rewrite the link's own Status constants.
#ifdef Status
#undef Status
#endif

#include "QuorvelineScreen/usb/enlace_aoa.h"

#include <asio/post.hpp>

#include "QuorvelineCore/common/log.h"

namespace quorveline {

namespace {

const Log& logEnlace() {
    static const Log log("dev.quorveline.mac", "screen");
    return log;
}

}  // namespace

EnlaceAOA::EnlaceAOA(std::string serial, UsbOrigin origem, std::shared_ptr<CanalUSB> canal,
                     asio::any_io_executor fila, DependenciasDoRepasse dependencias,
                     Observador observador)
    : serial_(std::move(serial)),
      origem_(std::move(origem)),
      canal_(std::move(canal)),
      fila_(std::move(fila)),
      filaEscrita_(std::make_unique<FilaDeEscrita>("qrvl-aoa-tx")),
      dependencias_(std::move(dependencias)),
      observador_(std::move(observador)) {}

// The constructor is private so that a link starts life in a shared_ptr: weak_from_this() in
// iniciar(), abrirRepasse() and escrever() yields nothing usable otherwise.
std::shared_ptr<EnlaceAOA> EnlaceAOA::criar(std::string serial, UsbOrigin origem,
                                            std::shared_ptr<CanalUSB> canal,
                                            asio::any_io_executor fila,
                                            DependenciasDoRepasse dependencias,
                                            Observador observador) {
    return std::shared_ptr<EnlaceAOA>(
        new EnlaceAOA(std::move(serial), std::move(origem), std::move(canal), std::move(fila),
                      std::move(dependencias), std::move(observador)));
}

// The channel may call back on a thread of its own, so both callbacks only post to fila_ and the
// real work runs on the strand. They hold the link weakly: the link owns the channel and the
// channel keeps the callbacks, so a strong pointer would form a cycle.
void EnlaceAOA::iniciar() {
    auto fraco = weak_from_this();
    auto fila = fila_;
    canal_->iniciar(
        [fraco, fila](Bytes bytes) {
            if (fraco.expired())
                return;
            asio::post(fila, [fraco, bytes = std::move(bytes)] {
                if (auto self = fraco.lock())
                    self->receber(bytes);
            });
        },
        [fraco, fila](std::string texto) {
            if (fraco.expired())
                return;
            asio::post(fila, [fraco, texto = std::move(texto)] {
                auto self = fraco.lock();
                // An end that was posted before encerrar() ran must still stay silent.
                if (!self || self->encerrado_)
                    return;
                self->fecharRepasse();
                self->observador_.terminou(texto);
            });
        });
}

void EnlaceAOA::encerrar() {
    if (encerrado_)
        return;
    // Set before anything is closed, so that records, write results and end reports still waiting
    // on the strand find the link closed and return without calling the observer.
    encerrado_ = true;
    fecharRepasse();
    canal_->encerrar();
}

void EnlaceAOA::receber(const Bytes& bytes) {
    if (encerrado_)
        return;
    auto registros = decodificador_.push(bytes);
    for (auto& registro : registros) {
        // Checked again for each record, because an observer called by tratar() may close the link
        // in the middle of a batch.
        if (encerrado_)
            return;
        tratar(registro);
    }
}

void EnlaceAOA::tratar(AoaRecord& registro) {
    if (std::holds_alternative<AoaRecord::Open>(registro.value)) {
        ++aberturas_;
        // An OPEN while a relay is still up replaces it; no CLOSE goes back for the old one.
        fecharRepasse();
        abrirRepasse();
        observador_.abriu();
    } else if (auto* data = std::get_if<AoaRecord::Data>(&registro.value)) {
        if (repasse_) {
            // Held here: the relay may end inside enviar and be dropped by its report.
            auto repasse = repasse_;
            repasse->enviar(std::move(data->bytes));
            return;
        }
        // Logs only while the count is zero, and abrirRepasse() resets the count: blocks of 100
        // and then 50 bytes give one log line and a count of 150.
        if (descartadosForaDeConexao_ == 0)
            logEnlace().debug("aoa " + escapePeerText(serial_) +
                              " DATA fora de conexão descartado");
        descartadosForaDeConexao_ += data->bytes.size();
    } else if (const auto* close = std::get_if<AoaRecord::Close>(&registro.value)) {
        // A CLOSE is answered only when a relay was open, so a CLOSE that merely answers ours does
        // not start another round.
        if (repasse_) {
            fecharRepasse();
            escrever({AoaLink::encodeClose(AoaLink::CloseReason::normal)}, [] {});
        }
        if (close->reason == AoaLink::CloseReason::error)
            observador_.falhou("CLOSE 1 do tablet (TLS ou protocolo)");
    } else if (const auto* status = std::get_if<AoaRecord::Status>(&registro.value)) {
        observador_.status(status->code);
    } else if (const auto* resync = std::get_if<AoaRecord::Resync>(&registro.value)) {
        logEnlace().notice("aoa " + escapePeerText(serial_) + " ressincronia, " +
                           std::to_string(resync->discarded) + " bytes descartados");
        // Lost bytes leave a hole in the tunnelled stream, so an open relay cannot go on. Between
        // connections the resync is only logged.
        if (repasse_) {
            fecharRepasse();
            observador_.falhou("lixo no meio de uma conexão (" + std::to_string(resync->discarded) +
                               " bytes)");
        }
    }
}

void EnlaceAOA::abrirRepasse() {
    descartadosForaDeConexao_ = 0;
    auto fraco = weak_from_this();
    repasse_ = RepasseLoopback::criar(
        origem_, fila_, dependencias_.porta, dependencias_.registrar, dependencias_.desregistrar,
        [fraco](Bytes bytes, RepasseLoopback::Pronto pronto) {
            auto self = fraco.lock();
            if (!self) {
                // With the link gone there is nothing to write to, but the relay still gets its
                // completion call.
                pronto();
                return;
            }
            self->escrever(AoaLink::encodeDataChunks(bytes), std::move(pronto));
        },
        [fraco](RepasseLoopback::Fim fim) {
            if (auto self = fraco.lock())
                self->repasseTerminou(fim);
        });
    repasse_->iniciar();
}

void EnlaceAOA::fecharRepasse() {
    if (!repasse_)
        return;
    // Moved out first, so that repasse_ is already null if encerrar() leads back into this object.
    auto repasse = std::move(repasse_);
    repasse_.reset();
    repasse->encerrar();
}

void EnlaceAOA::escrever(std::vector<Bytes> registros, RepasseLoopback::Pronto pronto) {
    // Nothing will be written in these cases, so completion is signalled at once, on the caller's
    // thread.
    if (encerrado_ || sujo_ || registros.empty()) {
        pronto();
        return;
    }
    // The job keeps the channel alive but not the link, and reports back through the strand. The
    // first failed record stops the rest of the batch.
    filaEscrita_->executar([fraco = weak_from_this(), canal = canal_, fila = fila_,
                            registros = std::move(registros), pronto = std::move(pronto)] {
        auto resultado = ResultadoDaEscrita::sucesso();
        for (const auto& registro : registros) {
            resultado = canal->escrever(registro);
            if (!resultado.ok)
                break;
        }
        asio::post(fila, [fraco, resultado, pronto] {
            auto self = fraco.lock();
            if (!self)
                return;
            pronto();
            self->escreveu(resultado);
        });
    });
}

// A failure with nothing partly sent leaves the tablet at a record boundary, so only the relay
// ends and the link can carry a new one. After a partial write the tablet would take the next
// record for the rest of the cut one, so sujo_ blocks further writes until limparSujo().
void EnlaceAOA::escreveu(ResultadoDaEscrita resultado) {
    if (encerrado_ || resultado.ok)
        return;
    if (!resultado.parcial) {
        fecharRepasse();
        observador_.falhou("escrita para o tablet presa (o app parou de ler)");
        return;
    }
    // Batches queued before the cut can still fail afterwards; only the first is reported.
    if (sujo_)
        return;
    sujo_ = true;
    fecharRepasse();
    observador_.desalinhou("escrita para o tablet cortada no meio");
}

void EnlaceAOA::repasseTerminou(const RepasseLoopback::Fim& fim) {
    // The relay ended by itself, so it is dropped without encerrar() and the tablet is told how it
    // ended.
    repasse_.reset();
    escrever({AoaLink::encodeClose(fim.normal ? AoaLink::CloseReason::normal
                                              : AoaLink::CloseReason::error)},
             [] {});
}

}  // namespace quorveline
