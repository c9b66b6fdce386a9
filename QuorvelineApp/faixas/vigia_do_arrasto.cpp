/*
 * Runs the press, move and release machine that decides whether files are in the air. `estado_`
 * describes the current press, while `noAr_` is what was last announced; the two differ while the
 * timer holds the strips after a release. Changes go out through `publicar`, which calls `aoMudar`
 * only when the value differs.
 */
#include "QuorvelineApp/faixas/vigia_do_arrasto.h"

#include <QTimer>

namespace quorveline::app {

VigiaDoArrasto::VigiaDoArrasto(std::unique_ptr<Fonte> fonte, QObject* parent)
    : QObject(parent), fonte_(std::move(fonte)), recolher_(new QTimer(this)) {
    recolher_->setSingleShot(true);
    recolher_->setTimerType(Qt::PreciseTimer);
    recolher_->setInterval(esperaNaFaixa);
    connect(recolher_, &QTimer::timeout, this, [this] { publicar(false); });
}

VigiaDoArrasto::~VigiaDoArrasto() {
    if (ligado_ && fonte_)
        fonte_->desligar();
}

void VigiaDoArrasto::ligar() {
    if (ligado_ || !fonte_)
        return;
    // A source that refuses leaves the watcher off, so a later call tries again.
    ligado_ = fonte_->ligar(*this);
}

void VigiaDoArrasto::desligar() {
    if (ligado_ && fonte_)
        fonte_->desligar();
    ligado_ = false;
    estado_ = {};
    recolher_->stop();
    publicar(false);
}

void VigiaDoArrasto::publicar(bool noAr) {
    if (noAr_ == noAr)
        return;
    noAr_ = noAr;
    if (aoMudar)
        aoMudar(noAr);
}

void VigiaDoArrasto::tratar(Evento evento) {
    switch (evento) {
        case Evento::apertou:
            // A new press also ends a delay still running from the previous drop.
            estado_ = {fonte_->contagem(), 0, false};
            recolher_->stop();
            publicar(false);
            return;
        case Evento::arrastou:
            // The selection can outlive an earlier drag, so only a changed count is worth reading:
            // pressed at 7, moves at 7 read nothing, and at 8 they do.
            if (estado_.noAr || !estado_.contagemNoClique || estado_.leituras >= maximoDeLeituras ||
                fonte_->contagem() == *estado_.contagemNoClique)
                return;
            ++leiturasFeitas_;
            estado_.noAr = fonte_->temArquivo();
            if (!estado_.noAr) {
                ++estado_.leituras;
                return;
            }
            recolher_->stop();
            publicar(true);
            return;
        case Evento::soltou: {
            const bool tinhaArquivo = estado_.noAr;
            // Without a count, moves before the next press are ignored.
            estado_ = {};
            if (!tinhaArquivo)
                return;
            recolher_->stop();
            const auto onde = fonte_->ondeEsta();
            // With no pointer position or no callback the release counts as on a strip, and the
            // delay applies.
            if (onde && soltouForaDasFaixas && soltouForaDasFaixas(onde->first, onde->second)) {
                publicar(false);
                return;
            }
            recolher_->start();
            return;
        }
    }
}

}  // namespace quorveline::app
