/*
 * Carries bytes both ways between the tablet's side and a local TCP connection, as a chain of
 * callbacks on one strand. iniciar asks for the port, conectar binds and connects, and conectou
 * registers the local port, flushes what enviar held back and starts reading. Writes leave saida_
 * one block at a time; the next read waits until the receiver of the previous block calls its
 * Pronto, so a slow tablet slows the listener down. Handlers hold weak references, and a
 * completion that arrives after the end does nothing.
 */
#include "QuorvelineScreen/usb/repasse_loopback.h"

#include <asio/connect.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>

#include "QuorvelineCore/common/log.h"

namespace quorveline {

namespace {

const Log& logRepasse() {
    static const Log log("dev.quorveline.mac", "screen");
    return log;
}

// Rethrowing is how the content of an exception_ptr is reached; erro must not be null, which
// conectar checks first.
std::string descricaoDe(std::exception_ptr erro) {
    try {
        std::rethrow_exception(erro);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "erro desconhecido";
    }
}

bool recusado(const std::error_code& erro) {
    return erro == asio::error::connection_refused || erro == asio::error::host_unreachable ||
           erro == asio::error::network_unreachable || erro == asio::error::timed_out;
}

}  // namespace

RepasseLoopback::RepasseLoopback(UsbOrigin origem, asio::any_io_executor fila)
    : origem_(std::move(origem)), fila_(std::move(fila)) {}

// The relay must belong to a shared_ptr before iniciar runs, or weak_from_this would give an empty
// reference and the answers would be lost.
std::shared_ptr<RepasseLoopback> RepasseLoopback::criar(
    UsbOrigin origem, asio::any_io_executor fila, ProvedorDePorta porta, Registrar registrar,
    Desregistrar desregistrar, AoReceber aoReceber, AoTerminar aoTerminar) {
    std::shared_ptr<RepasseLoopback> repasse(new RepasseLoopback(std::move(origem), fila));
    repasse->porta_ = std::move(porta);
    repasse->registrar_ = std::move(registrar);
    repasse->desregistrar_ = std::move(desregistrar);
    repasse->aoReceber_ = std::move(aoReceber);
    repasse->aoTerminar_ = std::move(aoTerminar);
    return repasse;
}

void RepasseLoopback::iniciar() {
    auto fila = fila_;
    auto fraco = weak_from_this();
    // Posting to the strand lets porta_ answer from another thread or from inside the call. The
    // weak reference lets the relay be destroyed while the answer is pending.
    auto resposta = [fila, fraco](std::uint16_t porta, std::exception_ptr erro) {
        asio::post(fila, [fraco, porta, erro] {
            if (auto self = fraco.lock())
                self->conectar(porta, erro);
        });
    };
    try {
        porta_(resposta);
    } catch (...) {
        resposta(0, std::current_exception());
    }
}

void RepasseLoopback::conectar(std::uint16_t porta, std::exception_ptr erro) {
    // encerrar may have run while the port was being looked up.
    if (terminado_)
        return;
    if (erro) {
        terminar(Fim::comErro("sem listener de loopback: " + descricaoDe(erro)));
        return;
    }
    if (porta == 0) {
        terminar(Fim::comErro("porta de loopback inválida " + std::to_string(porta)));
        return;
    }
    // Opened by hand because bind has to come before async_connect. Local port 0 lets the system
    // choose one, which conectou reads back.
    conexao_.emplace(fila_);
    std::error_code falha;
    conexao_->open(asio::ip::tcp::v4(), falha);
    if (!falha)
        conexao_->set_option(asio::ip::tcp::no_delay(true), falha);
    // The loopback listener lets in this source address only.
    if (!falha)
        conexao_->bind({asio::ip::address_v4::loopback(), 0}, falha);
    if (falha) {
        terminar(Fim::comErro("loopback: " + falha.message()));
        return;
    }
    conexao_->async_connect({asio::ip::address_v4::loopback(), porta},
                            [fraco = weak_from_this()](const std::error_code& e) {
                                if (auto self = fraco.lock())
                                    self->conectou(e);
                            });
}

void RepasseLoopback::conectou(const std::error_code& erro) {
    if (terminado_ || !conexao_)
        return;
    if (erro) {
        terminar(
            Fim::comErro((recusado(erro) ? "loopback recusado: " : "loopback: ") + erro.message()));
        return;
    }
    std::error_code falha;
    const auto local = conexao_->local_endpoint(falha);
    if (falha || local.port() == 0) {
        terminar(Fim::comErro("conexão de loopback sem porta local"));
        return;
    }
    // Registered before the first tablet byte goes out: the listener may ask
    // for the origin as soon as the hello arrives.
    portaLocal_ = local.port();
    registrar_(*portaLocal_, origem_);
    // The held blocks move to saida_ in arrival order within this same handler, so a later enviar
    // cannot get ahead of them.
    pronto_ = true;
    auto pendentes = std::move(pendente_);
    pendente_.clear();
    bytesPendentes_ = 0;
    for (auto& bloco : pendentes)
        enviarAgora(std::move(bloco));
    // registrar_ is a callback and may have ended the relay, leaving no socket to read.
    if (!terminado_ && conexao_)
        ler();
}

void RepasseLoopback::enviar(Bytes bloco) {
    if (terminado_ || bloco.empty())
        return;
    if (pronto_) {
        enviarAgora(std::move(bloco));
        return;
    }
    // The count includes the new block: exactly 1048576 waiting bytes are kept, and one more ends
    // the relay.
    bytesPendentes_ += bloco.size();
    if (bytesPendentes_ > limiteAntesDePronto) {
        terminar(Fim::comErro("tablet mandou " + std::to_string(bytesPendentes_) +
                              " bytes antes de o loopback abrir"));
        return;
    }
    pendente_.push_back(std::move(bloco));
}

void RepasseLoopback::enviarAgora(Bytes bloco) {
    if (!conexao_)
        return;
    saida_.push_back(std::move(bloco));
    // A running write reaches the new block through its completion handler; a second async_write
    // on the same socket could mix the bytes of both.
    if (!escrevendo_)
        escreverProximo();
}

void RepasseLoopback::escreverProximo() {
    if (saida_.empty() || !conexao_) {
        escrevendo_ = false;
        return;
    }
    escrevendo_ = true;
    // The buffer points into saida_.front(), so the block stays there until its write completes.
    // Adding at the end of a deque does not move the existing elements.
    asio::async_write(
        *conexao_, asio::buffer(saida_.front()),
        [fraco = weak_from_this()](const std::error_code& erro, std::size_t) {
            auto self = fraco.lock();
            if (!self || self->terminado_)
                return;
            if (erro) {
                self->terminar(Fim::comErro("escrita no loopback: " + erro.message()));
                return;
            }
            self->saida_.pop_front();
            self->escreverProximo();
        });
}

void RepasseLoopback::ler() {
    leitura_.resize(maximoPorLeitura);
    conexao_->async_read_some(
        asio::buffer(leitura_),
        [fraco = weak_from_this()](const std::error_code& erro, std::size_t lidos) {
            auto self = fraco.lock();
            if (!self || self->terminado_)
                return;
            if (lidos > 0) {
                Bytes bytes(self->leitura_.begin(),
                            self->leitura_.begin() + static_cast<std::ptrdiff_t>(lidos));
                // The receiver must call this once per block: without it reading stops, and two
                // calls could start two reads into the same leitura_. It only posts, so the call
                // need not come from the strand.
                auto pronto = [fraco = self->weak_from_this(), fila = self->fila_] {
                    asio::post(fila, [fraco] {
                        auto repasse = fraco.lock();
                        if (repasse && !repasse->terminado_ && repasse->conexao_)
                            repasse->ler();
                    });
                };
                self->aoReceber_(std::move(bytes), std::move(pronto));
                // Bytes that came with an error are handed on before the relay ends; an end of
                // stream is left for the next read to find.
                if (erro && erro != asio::error::eof)
                    self->terminar(Fim::comErro("leitura do loopback: " + erro.message()));
                return;
            }
            // The listener closed its side: the port is unregistered and the socket closed before
            // aoTerminar_ runs, with no log line.
            if (erro == asio::error::eof) {
                self->terminado_ = true;
                self->limpar();
                self->aoTerminar_(Fim::semErro());
                return;
            }
            if (erro) {
                self->terminar(Fim::comErro("leitura do loopback: " + erro.message()));
                return;
            }
            self->ler();
        });
}

void RepasseLoopback::encerrar() {
    if (terminado_)
        return;
    terminado_ = true;
    limpar();
}

void RepasseLoopback::terminar(Fim fim) {
    if (terminado_)
        return;
    // Set before any callback, so a call back into the relay from desregistrar_ or aoTerminar_
    // finds it already ended.
    terminado_ = true;
    if (!fim.normal)
        logRepasse().notice("repasse " + escapePeerText(origem_.serial) + " terminou: " + fim.erro);
    limpar();
    aoTerminar_(std::move(fim));
}

void RepasseLoopback::limpar() {
    // The port is forgotten before the socket closes, so a later connection
    // that reuses the port inherits nothing.
    if (portaLocal_) {
        desregistrar_(*portaLocal_);
        portaLocal_.reset();
    }
    // Closed before its buffers go: no operation of the socket outlives them.
    if (conexao_) {
        std::error_code ignorado;
        conexao_->close(ignorado);
        conexao_.reset();
    }
    pendente_.clear();
    bytesPendentes_ = 0;
    saida_.clear();
}

RepasseLoopback::~RepasseLoopback() {
    // Members are destroyed in reverse order, which would free leitura_ and saida_ before the
    // socket; resetting it here closes it while those buffers still exist.
    conexao_.reset();
}

}  // namespace quorveline
