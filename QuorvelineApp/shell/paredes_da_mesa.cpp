/*
 * Keeps a cached list of screens and the walls measured from it. Screen signals go through
 * agendar(), which queues at most one reler() for the next event loop turn, while the constructor
 * and outside callers run reler() directly. The callback hears of a reading only if it differs
 * from the cached one.
 */
#include "QuorvelineApp/shell/paredes_da_mesa.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

namespace quorveline::app {

ParedesDaMesa::ParedesDaMesa(Leitor ler, AoMudar aoMudar, QObject* parent)
    : QObject(parent), ler_(std::move(ler)), aoMudar_(std::move(aoMudar)) {
    if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        connect(app, &QGuiApplication::screenAdded, this, [this](QScreen* tela) {
            vigiar(tela);
            agendar();
        });
        connect(app, &QGuiApplication::screenRemoved, this, [this] { agendar(); });
        connect(app, &QGuiApplication::primaryScreenChanged, this, [this] { agendar(); });
        for (QScreen* tela : QGuiApplication::screens())
            vigiar(tela);
    }
    reler();
}

void ParedesDaMesa::vigiar(QScreen* tela) {
    connect(tela, &QScreen::geometryChanged, this, [this] { agendar(); });
    connect(tela, &QScreen::physicalSizeChanged, this, [this] { agendar(); });
}

void ParedesDaMesa::agendar() {
    if (agendado_)
        return;
    agendado_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before reading, so a signal raised during reler() can queue another turn.
        agendado_ = false;
        reler();
    });
}

void ParedesDaMesa::reler() {
    std::vector<TelaDaMesa> telas = ler_ ? ler_() : std::vector<TelaDaMesa>{};
    ++leituras_;
    // The first reading is reported even when it finds no screens and so equals the empty initial
    // list.
    if (leituras_ > 1 && telas == telas_)
        return;
    telas_ = std::move(telas);
    atual_ = medirParedes(telas_);
    if (aoMudar_)
        aoMudar_(atual_);
}

}  // namespace quorveline::app
