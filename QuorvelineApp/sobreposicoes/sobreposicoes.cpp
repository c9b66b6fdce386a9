/*
 * Turns a screen, a wall side, a screen name or a drag id into an overlay, with the display number
 * as the key between the two. The display server's list, the screen-to-number map and the walls
 * are read on first use and shared by the lookups until reposicionar() drops them together. Screen
 * signals only schedule that re-reading, so a burst of changes costs one pass. Only naTela()
 * creates overlays; the clean-ups and the search by drag id walk over those that already exist.
 */
#include "QuorvelineApp/sobreposicoes/sobreposicoes.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include "QuorvelineApp/shell/telas_x11.h"

namespace quorveline::app {

Sobreposicoes::Sobreposicoes(Ambiente ambiente, QObject* parent)
    : QObject(parent), ambiente_(std::move(ambiente)) {
    if (!ambiente_.telas)
        ambiente_.telas = [] { return telasDoX11(); };
    if (qGuiApp) {
        connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* tela) {
            seguirTela(tela);
            agendar();
        });
        connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this] { agendar(); });
        connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, [this] { agendar(); });
        // Screens present at start send no screenAdded, so their signals are connected here.
        for (QScreen* tela : QGuiApplication::screens())
            seguirTela(tela);
    }
}

Sobreposicoes::~Sobreposicoes() = default;

// Qt ends these connections with the screen or with this object, whichever goes first, so a
// removed screen needs no undoing.
void Sobreposicoes::seguirTela(QScreen* tela) {
    connect(tela, &QScreen::geometryChanged, this, [this] { agendar(); });
    connect(tela, &QScreen::availableGeometryChanged, this, [this] { agendar(); });
}

void Sobreposicoes::agendar() {
    if (agendado_)
        return;
    agendado_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the re-reading, so that a change signalled during it schedules another
        // pass instead of being swallowed.
        agendado_ = false;
        reposicionar();
    });
}

void Sobreposicoes::lerTelas() {
    if (telas_)
        return;
    telas_ = ambiente_.telas();
    numeros_.clear();
    for (const TelaDaMesa& t : *telas_) {
        // An entry that matches no Qt screen is left out of the map. When two entries resolve to
        // the same screen, emplace keeps the number of the first.
        if (QScreen* q = telaDe(t))
            numeros_.emplace(q, t.numero);
    }
}

QScreen* Sobreposicoes::telaDe(const TelaDaMesa& t) const {
    const QList<QScreen*> telas = QGuiApplication::screens();
    const QString nome = QString::fromStdString(t.nome);
    for (QScreen* q : telas) {
        if (q->name() == nome)
            return q;
    }
    // Used only when no name matches. The position counts as well as the size, so two equal
    // monitors side by side stay distinct.
    const QRect quadro(int(t.quadro.x), int(t.quadro.y), int(t.quadro.largura),
                       int(t.quadro.altura));
    for (QScreen* q : telas) {
        if (q->geometry() == quadro)
            return q;
    }
    return nullptr;
}

std::uint32_t Sobreposicoes::numero(QScreen* tela) {
    lerTelas();
    if (const auto it = numeros_.find(tela); it != numeros_.end())
        return it->second;
    QScreen* primaria = QGuiApplication::primaryScreen();
    if (primaria != tela) {
        if (const auto it = numeros_.find(primaria); it != numeros_.end())
            return it->second;
    }
    // Neither the screen nor the primary has a number, as when the list is empty; reposicionar()
    // has a rule for this key.
    return 0;
}

QScreen* Sobreposicoes::telaDoArrasto() {
    lerTelas();
    if (!telas_->empty()) {
        // telaPreferida() yields an index into the list, hence the check for an empty list before
        // it.
        if (QScreen* q = telaDe((*telas_)[static_cast<std::size_t>(telaPreferida(*telas_))]))
            return q;
    }
    const QList<QScreen*> telas = QGuiApplication::screens();
    return telas.isEmpty() ? nullptr : telas.front();
}

QScreen* Sobreposicoes::telaChamada(const std::string& nome, double larguraPt, double alturaPt) {
    // Asked on every pointer move: the last answer is kept while it holds.
    if (telaVista_ && nome == nomeVisto_)
        return telaVista_;
    QScreen* achada = nullptr;
    const QList<QScreen*> telas = QGuiApplication::screens();
    for (QScreen* q : telas) {
        if (q->name().toStdString() == nome) {
            achada = q;
            break;
        }
    }
    if (!achada) {
        // By size alone the first match wins, even if several screens are equally large.
        for (QScreen* q : telas) {
            if (q->geometry().width() == larguraPt && q->geometry().height() == alturaPt) {
                achada = q;
                break;
            }
        }
    }
    if (!achada)
        achada = telaDoArrasto();
    // A fallback answer is kept under the requested name too. A later call with that name gets it
    // without comparing the size again.
    nomeVisto_ = nome;
    telaVista_ = achada;
    return achada;
}

const TelaDaMesa* Sobreposicoes::daMesa(std::uint32_t n) const {
    if (!telas_)
        return nullptr;
    for (const TelaDaMesa& t : *telas_) {
        if (t.numero == n)
            return &t;
    }
    return nullptr;
}

Sobreposicao& Sobreposicoes::naTela(QScreen* tela) {
    // Also loads telas_, which daMesa() needs below and does not load itself.
    const std::uint32_t n = numero(tela);
    auto& palco = palcos_[n];
    if (!palco) {
        palco = std::make_unique<Sobreposicao>(tela, n, ambiente_.relogio, ambiente_.abrirAviso);
        // Measured in mm as the walls are, from the display server's own sizes.
        if (const TelaDaMesa* t = daMesa(n))
            palco->usarMilimetros(t->larguraMm, t->alturaMm);
    }
    return *palco;
}

Sobreposicao* Sobreposicoes::naParede(DragSide lado) {
    if (!paredes_) {
        lerTelas();
        paredes_.emplace();
        for (const ParedeDeFora& p : medirParedes(*telas_).paredes) {
            const auto i = static_cast<std::size_t>(p.tela);
            // A negative index would wrap to a huge value in the cast, so this one test covers
            // both ends.
            if (i < telas_->size()) {
                if (QScreen* q = telaDe((*telas_)[i]))
                    paredes_->emplace_back(p, q);
            }
        }
    }
    for (const auto& [parede, tela] : *paredes_) {
        if (parede.lado == lado)
            return &naTela(tela);
    }
    return nullptr;
}

Sobreposicao* Sobreposicoes::naPreferida() {
    QScreen* tela = telaDoArrasto();
    return tela ? &naTela(tela) : nullptr;
}

Sobreposicao* Sobreposicoes::dona(const std::string& dragId) {
    for (auto& [n, palco] : palcos_) {
        // A drag belongs to an overlay that draws it or merely holds its picture; the lowest
        // display number wins.
        if (palco->temDesenho(dragId) || palco->cena().foto(dragId))
            return palco.get();
    }
    return nullptr;
}

void Sobreposicoes::descarta(const std::string& dragId) {
    for (auto& [n, palco] : palcos_)
        palco->descarta(dragId);
}

void Sobreposicoes::ficaSoNa(Sobreposicao& o, const std::string& dragId) {
    for (auto& [n, palco] : palcos_) {
        if (palco.get() != &o)
            palco->ficaSoNaOutra(dragId);
    }
}

// With a null `exceto` the glow goes out on every overlay.
void Sobreposicoes::apagaBrilho(Sobreposicao* exceto) {
    for (auto& [n, palco] : palcos_) {
        if (palco.get() != exceto)
            palco->apagaBrilho();
    }
}

void Sobreposicoes::reposicionar() {
    // The caches go first: lerTelas() returns at once while telas_ is set, and the kept pointers
    // may name a screen that is gone.
    paredes_.reset();
    telas_.reset();
    telaVista_ = nullptr;
    nomeVisto_.clear();
    lerTelas();
    for (auto it = palcos_.begin(); it != palcos_.end();) {
        QScreen* tela = nullptr;
        for (const TelaDaMesa& t : *telas_) {
            if (t.numero == it->first) {
                tela = telaDe(t);
                break;
            }
        }
        // A display without a number shares the primary's overlay; it stays
        // while there is a screen at all.
        if (!tela && it->first == 0 && telas_->empty())
            tela = QGuiApplication::primaryScreen();
        // Fails for a null screen, and the overlay is then erased. erase() already yields the next
        // entry, so only the kept branch advances.
        if (it->second->reposicionar(tela)) {
            if (const TelaDaMesa* t = daMesa(it->first))
                it->second->usarMilimetros(t->larguraMm, t->alturaMm);
            ++it;
        } else
            it = palcos_.erase(it);
    }
}

}  // namespace quorveline::app
