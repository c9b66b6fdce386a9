/*
 * A strip sorts each drag when it enters and keeps the verdict in two flags until the drag leaves
 * or is dropped. An accepted drag is reported as it enters, moves and leaves, and a drop also
 * needs the consent of podeSoltar. Dropped files are handed over at once, while promised ones are
 * received first and reported later from a callback. A refused drag sets recusado_, which silences
 * further enter events until a leave or drop seen by the strip or its window clears it.
 */
#include "QuorvelineApp/faixas/borda.h"

#include <QDragEnterEvent>
#include <QMimeData>
#include <QPointer>
#include <QUrl>
#include <QWindow>

#include "QuorvelineApp/edge/faixa_da_borda.h"
#include "QuorvelineApp/faixas/recebimento_de_promessas.h"
#include "QuorvelineApp/faixas/receptor_de_promessas.h"
#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/protocol/edge_vocabulary.h"

namespace quorveline::app {
namespace {

constexpr int limiteDeItens = maxDragCount;

std::string nomeDoLado(DragSide lado) {
    return std::string(json::enumToString(lado));
}

// The dragged URLs that name an existing item that is not a folder, in order.
Borda::Arquivos arquivosComuns(const QMimeData* mime) {
    Borda::Arquivos arquivos;
    if (!mime || !mime->hasUrls())
        return arquivos;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile())
            continue;
        const std::string caminho = url.toLocalFile().toStdString();
        std::error_code erro;
        const auto estado = std::filesystem::status(caminho, erro);
        // status() follows links, so a link to a folder is left out like the folder itself. A path
        // that gives an error is skipped and the remaining ones still count.
        if (!erro && std::filesystem::exists(estado) && !std::filesystem::is_directory(estado))
            arquivos.push_back(caminho);
    }
    return arquivos;
}

// What a drag carries: either files or a promise, never both. A count of 0 means there is nothing
// to take.
struct Contagem {
    Borda::Arquivos arquivos;
    std::optional<PromiseReceiver> promessa;
    int quantos = 0;
};

// Files win over promises; with files the promises are ignored.
Contagem contar(const QMimeData* mime) {
    Contagem c;
    c.arquivos = arquivosComuns(mime);
    if (!c.arquivos.empty()) {
        c.quantos = static_cast<int>(c.arquivos.size());
        return c;
    }
    c.promessa = PromiseReceiver::of(mime);
    if (c.promessa)
        c.quantos = static_cast<int>(c.promessa->fileTypes().size());
    return c;
}

QRect retangulo(const Quadro& q) {
    return QRect(qRound(q.x), qRound(q.y), qRound(q.largura), qRound(q.altura));
}

}  // namespace

Borda::Borda(DragSide lado, const Tela& tela, Trecho trecho)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                           Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus | Qt::Tool),
      lado_(lado) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setFocusPolicy(Qt::NoFocus);
    setAcceptDrops(true);
    // Practically invisible where a compositor blends it.
    setWindowOpacity(0.01);
    setWindowTitle(
        QStringLiteral("Quorveline: borda %1").arg(QString::fromStdString(nomeDoLado(lado))));
    // Comes before create(), so the native window is made with its place already set.
    posicionar(tela, trecho);
    // A refused drag reaches the window, not the strip, when it leaves or
    // ends: the window tells when the next drag may be counted.
    create();
    if (QWindow* janela = windowHandle())
        janela->installEventFilter(this);
}

bool Borda::eventFilter(QObject* objeto, QEvent* evento) {
    // Only watches: the event goes on to the base class and is not consumed here.
    if (evento->type() == QEvent::DragLeave || evento->type() == QEvent::Drop)
        recusado_ = false;
    return QWidget::eventFilter(objeto, evento);
}

void Borda::posicionar(const Tela& tela, Trecho trecho) {
    tela_ = tela;
    quadro_ = FaixaDaBorda::quadro(lado_, tela.quadro, tela.livre, trecho);
    setGeometry(retangulo(quadro_));
}

Quadro Borda::quadro() const {
    return quadro_;
}

double Borda::posicaoDe(const QPointF& local) const {
    // The event's point is relative to the strip, but the position is measured along the whole
    // screen's side, so it is first moved to desktop coordinates.
    const QPointF global = local + QPointF(quadro_.x, quadro_.y);
    return FaixaDaBorda::posicao(lado_, tela_.quadro, global.x(), global.y());
}

void Borda::log(const std::string& linha) const {
    if (registrar)
        registrar(linha);
}

void Borda::dragEnterEvent(QDragEnterEvent* event) {
    // The drag starts out as refused; each early return below relies on this, and only the last
    // lines accept it.
    aceito_ = false;
    event->ignore();
    // The toolkit may announce a refused drag again as it moves; it was
    // counted and reported once.
    if (recusado_)
        return;
    const Contagem c = contar(event->mimeData());
    const double pos = posicaoDe(event->position());
    const std::string prefixo = "arrasto na borda " + nomeDoLado(lado_) + " recusado: ";
    if (c.quantos == 0) {
        recusado_ = true;
        log(prefixo + "sem arquivo comum nem promessa");
        return;
    }
    // A count equal to the limit is still accepted.
    if (c.quantos > limiteDeItens) {
        recusado_ = true;
        log(prefixo + std::to_string(c.quantos) + " itens, acima do limite de " +
            std::to_string(limiteDeItens));
        if (aoPassarDoLimite)
            aoPassarDoLimite(*this, c.quantos, pos);
        return;
    }
    // Set before aoEntrar runs; the moves and the drop that follow depend on it.
    aceito_ = true;
    if (aoEntrar)
        aoEntrar(*this, c.arquivos, c.quantos, pos);
    // Copy is forced whatever the source proposes, so the source is not asked to move its files.
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void Borda::dragMoveEvent(QDragMoveEvent* event) {
    if (!aceito_) {
        event->ignore();
        return;
    }
    if (aoMover)
        aoMover(*this, posicaoDe(event->position()));
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void Borda::dragLeaveEvent(QDragLeaveEvent* /*event*/) {
    aceito_ = false;
    recusado_ = false;
    // Called whether or not the drag had been accepted, so a listener can hear of a leaving
    // without an entry.
    if (aoSair)
        aoSair(*this);
}

void Borda::dropEvent(QDropEvent* event) {
    // Both flags are cleared before any way out, so the next drag starts afresh even if this drop
    // is turned down.
    const bool estava = std::exchange(aceito_, false);
    recusado_ = false;
    // podeSoltar is asked only for a drag accepted on entry, and a missing callback counts as a
    // no.
    if (!estava || !podeSoltar || !podeSoltar(*this)) {
        event->ignore();
        return;
    }
    const double pos = posicaoDe(event->position());
    // Counted anew from the drop's own data, since the result from the entry is not kept.
    const Contagem c = contar(event->mimeData());
    if (!c.arquivos.empty()) {
        event->setDropAction(Qt::CopyAction);
        event->accept();
        if (aoSoltar)
            aoSoltar(*this, c.arquivos, pos);
        return;
    }
    if (!c.promessa) {
        event->ignore();
        return;
    }
    event->setDropAction(Qt::CopyAction);
    event->accept();
    // The strip may be destroyed before the promised files arrive; the guarded pointer then turns
    // null and the result is dropped. The position is captured by value because the event is gone
    // by then.
    QPointer<Borda> self(this);
    const auto base =
        pastaDasPromessas.empty() ? RecebimentoDePromessas::base() : pastaDasPromessas;
    RecebimentoDePromessas::receber(
        {*c.promessa}, base, this,
        [self, pos](std::vector<std::filesystem::path> recebidos) {
            if (!self)
                return;
            if (recebidos.empty()) {
                self->log("arrasto na borda " + nomeDoLado(self->lado_) +
                          ": a promessa não rendeu arquivo comum");
                return;
            }
            Arquivos arquivos;
            for (const auto& p : recebidos)
                arquivos.push_back(p.string());
            if (self->aoSoltar)
                self->aoSoltar(*self, arquivos, pos);
        },
        registrar ? registrar : [](const std::string&) {});
}

}  // namespace quorveline::app
