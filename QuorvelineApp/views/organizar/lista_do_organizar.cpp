/*
 * Lists the devices of the arrangement, with a menu on each row to choose the device's edge, and
 * buttons to undo or finish. The organiser object holds the arrangement; the list and its rows
 * keep no copy of it beyond the order of device ids. Control goes in a circle: a menu choice or an
 * undo is handed to the organiser, its change signal calls the list's refresh, and each row then
 * reads its device again. Rows are therefore built blank and filled by that refresh, which also
 * runs once at construction.
 */
#include "QuorvelineApp/views/organizar/lista_do_organizar.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QStandardItemModel>
#include <QVBoxLayout>

#include "QuorvelineApp/design/dot.h"
#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/section_label.h"
#include "QuorvelineApp/design/velumbra_tokens.h"
#include "QuorvelineApp/views/display_text.h"
#include "QuorvelineApp/views/organizar/amostra_da_cor.h"
#include "QuorvelineApp/views/organizar/botao_redondo.h"
#include "QuorvelineApp/views/organizar/logo_do_sistema.h"
#include "QuorvelineApp/views/organizar/organizador_de_aparelhos.h"
#include "QuorvelineApp/views/organizar/textos_do_organizar.h"

namespace quorveline::app {

namespace {

// The menu's items: the four edges, then none (-1).
constexpr int kSemBorda = -1;

// A plain QWidget paints no frame, so the card draws its own; the title and rows are its children
// and appear on top.
class CartaoDaLista final : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Velumbra::Neutral::s800.qcolor(), 1));
        p.setBrush(Velumbra::Surface::surface.qcolor());
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    }
};

QLabel* textoQuebrado(const QString& texto, const VelumbraFont& fonte, const QColor& cor,
                      QWidget* parent) {
    auto* label = makeLabel(texto, fonte, cor, parent);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// The organiser is held by reference and must outlive the list, while the callback is moved into
// the button's handler and may be empty.
ListaDoOrganizar::ListaDoOrganizar(OrganizadorDeAparelhos& organizador,
                                   std::function<void()> pronto, QWidget* parent)
    : QWidget(parent), organizador_(organizador) {
    // 300 beside the stage; below it, as wide as the window leaves.
    setMinimumWidth(300);
    auto* coluna = new QVBoxLayout(this);
    coluna->setContentsMargins(0, 0, 0, 0);
    coluna->setSpacing(14);

    cartao_ = new CartaoDaLista(this);
    cartao_->setAccessibleName(traduzir("Aparelhos"));
    auto* cartao = new QVBoxLayout(cartao_);
    cartao->setContentsMargins(0, 4, 0, 4);
    cartao->setSpacing(0);
    auto* titulo = new SectionLabel(traduzir("Aparelhos"), cartao_);
    titulo->setContentsMargins(16, 12, 16, 8);
    cartao->addWidget(titulo);
    vazio_ = makeLabel(traduzir("Nenhum aparelho com o arrasto ligado."),
                       Velumbra::Typography::meta, Velumbra::Text::faint, cartao_);
    vazio_->setContentsMargins(16, 8, 16, 12);
    vazio_->setWordWrap(true);
    cartao->addWidget(vazio_);
    // An empty layout reserves the rows' place below the title and the empty-list message;
    // refreshes add rows to it and take them out.
    linhasLayout_ = new QVBoxLayout;
    linhasLayout_->setSpacing(0);
    cartao->addLayout(linhasLayout_);
    coluna->addWidget(cartao_);

    coluna->addWidget(textoQuebrado(
        traduzir(
            "Arrastar para uma borda que já tem aparelho troca os dois de lugar. Ao longo da borda, o aparelho fica no ponto exato em que você o soltar: é por ali que a foto entra."),
        Velumbra::Typography::meta, Velumbra::Text::tertiary, this));

    auto* botoes = new QHBoxLayout;
    botoes->setSpacing(10);
    desfazer_ = new BotaoRedondo(traduzir("Desfazer mudanças"), false, this);
    pronto_ = new BotaoRedondo(traduzir("Pronto"), true, this);
    connect(desfazer_, &QAbstractButton::clicked, this, [this] { organizador_.desfazer(); });
    connect(pronto_, &QAbstractButton::clicked, this, [pronto = std::move(pronto)] {
        if (pronto)
            pronto();
    });
    botoes->addWidget(desfazer_);
    botoes->addWidget(pronto_);
    botoes->addStretch(1);
    coluna->addLayout(botoes);
    coluna->addStretch(1);

    // Passing this as the context ends the connection with the list. The direct call that follows
    // gives the first fill without waiting for a signal.
    connect(&organizador_, &OrganizadorDeAparelhos::mudou, this, [this] { atualizar(); });
    atualizar();
}

// The order comes from ordem_, because a map keyed by id need not iterate in display order. at()
// throws if the two ever disagree, so they must be changed together, as atualizar() does.
std::vector<LinhaDoOrganizar*> ListaDoOrganizar::linhas() const {
    std::vector<LinhaDoOrganizar*> lista;
    for (const auto& id : ordem_)
        lista.push_back(linhas_.at(id));
    return lista;
}

LinhaDoOrganizar* ListaDoOrganizar::linha(const std::string& id) const {
    const auto it = linhas_.find(id);
    return it == linhas_.end() ? nullptr : it->second;
}

void ListaDoOrganizar::atualizar() {
    std::vector<std::string> ordem;
    for (const auto& a : organizador_.aparelhos())
        ordem.push_back(a.id);
    // Ids are compared in order, so going from a, b to b, a rebuilds both rows, while a device
    // that only changes name or connection keeps its row and is refreshed. Ids must be distinct,
    // as the map holds one row for each.
    if (ordem != ordem_) {
        // Rows are made again only when the devices change; a row whose menu
        // is being used may be the sender, so it goes once control returns.
        for (auto& [id, linha] : linhas_) {
            linhasLayout_->removeWidget(linha);
            // Deletion waits for the event loop, and until then a row taken out of the layout
            // would still be drawn at its old place.
            linha->hide();
            linha->deleteLater();
        }
        linhas_.clear();
        for (const auto& id : ordem) {
            auto* linha = new LinhaDoOrganizar(organizador_, id, cartao_);
            linhas_[id] = linha;
            linhasLayout_->addWidget(linha);
        }
        ordem_ = std::move(ordem);
    }
    // Runs for kept and new rows alike; a new one has no name, status or edge until this call.
    for (auto& [id, linha] : linhas_)
        linha->atualizar();
    vazio_->setVisible(ordem_.empty());
    desfazer_->setEnabled(organizador_.podeDesfazer());
}

// Builds the widgets with placeholder values. Only the id is kept; the device itself is looked up
// again at each refresh.
LinhaDoOrganizar::LinhaDoOrganizar(OrganizadorDeAparelhos& organizador, const std::string& id,
                                   QWidget* parent)
    : QWidget(parent), organizador_(organizador), id_(id) {
    setMinimumHeight(44);
    auto* coluna = new QVBoxLayout(this);
    coluna->setContentsMargins(16, 8, 16, 8);
    coluna->setSpacing(6);
    // The logo beside the name and the status line; the swatch and the menu
    // beside the name, and the status line under all three, so the device's
    // kind and state read whole, wrapping where the row is narrow.
    auto* principal = new QGridLayout;
    principal->setHorizontalSpacing(12);
    principal->setVerticalSpacing(0);

    auto* moldura = new QWidget(this);
    moldura->setFixedSize(28, 28);
    logo_ = new LogoDoSistema(Platform::unknown, 20, moldura);
    // The 20 px logo is centred in its 28 px frame: 4 + 20 + 4.
    logo_->move(4, 4);
    principal->addWidget(moldura, 0, 0, 2, 1, Qt::AlignVCenter);

    // A device's name can be any length: it is shortened, never pushes the menu away.
    nome_ = new ElidedLabel(QString(), Qt::ElideRight, this);
    nome_->setFont(Velumbra::Typography::body.qfont());
    setTextColor(*nome_, Velumbra::Text::primary);
    // Ignoring the size hint lets the column shrink below the full name; otherwise a long name
    // would ask for more width before being shortened.
    nome_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    principal->addWidget(nome_, 0, 1);
    principal->setColumnStretch(1, 1);
    auto* linhaDoEstado = new QHBoxLayout;
    linhaDoEstado->setSpacing(6);
    // The dot stands beside the status line's first line.
    const int alturaDaLinha = QFontMetrics(Velumbra::Typography::meta.qfont()).height();
    auto* lugarDoPonto = new QWidget(this);
    auto* centro = new QVBoxLayout(lugarDoPonto);
    centro->setContentsMargins(0, 0, 0, 0);
    ponto_ = new Dot(Velumbra::Neutral::s600, false, lugarDoPonto);
    centro->addWidget(ponto_, 0, Qt::AlignCenter);
    // As tall as one text line and aligned to the top, so a status that wraps to two lines does
    // not pull the dot down to its middle.
    lugarDoPonto->setFixedSize(ponto_->minimumWidth(), alturaDaLinha);
    linhaDoEstado->addWidget(lugarDoPonto, 0, Qt::AlignTop);
    estado_ = makeLabel(QString(), Velumbra::Typography::meta, Velumbra::Text::tertiary, this);
    estado_->setWordWrap(true);
    linhaDoEstado->addWidget(estado_, 1);
    principal->addLayout(linhaDoEstado, 1, 1, 1, 3);

    amostra_ = new AmostraDaCor(CorDaBorda::white, 10, this);
    principal->addWidget(amostra_, 0, 2, Qt::AlignVCenter);

    menu_ = new QComboBox(this);
    for (const DragSide lado : dragSideTodas)
        menu_->addItem(TextosDoOrganizar::nome(lado), int(lado));
    menu_->addItem(TextosDoOrganizar::nome(std::nullopt), kSemBorda);
    menu_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // activated fires only on a user's choice, so setting the index from atualizar() does not come
    // back here as a new choice. The item data holds the edge as an int, and -1 becomes an empty
    // optional.
    connect(menu_, &QComboBox::activated, this, [this](int indice) {
        const int valor = menu_->itemData(indice).toInt();
        organizador_.escolher(id_,
                              valor == kSemBorda ? std::nullopt : std::optional(DragSide(valor)));
    });
    principal->addWidget(menu_, 0, 3, Qt::AlignVCenter);
    coluna->addLayout(principal);

    aviso_ = makeLabel(QString(), Velumbra::Typography::meta, Velumbra::Semantic::warning, this);
    aviso_->setWordWrap(true);
    // Lines the warning up with the name: 28 for the logo frame plus 12 of column spacing.
    aviso_->setContentsMargins(40, 0, 0, 0);
    coluna->addWidget(aviso_);
}

bool LinhaDoOrganizar::temAmostra() const {
    // isHidden() reports the swatch's own state; isVisible() would also be false while the window
    // is not shown.
    return !amostra_->isHidden();
}

void LinhaDoOrganizar::atualizar() {
    const auto* a = organizador_.aparelho(id_);
    // With no device under this id the row keeps what it last showed; the list drops it when the
    // ids change.
    if (!a)
        return;
    const QString nome = textoDeUmaLinha(a->nome);
    // The cast relies on the constructor having made an ElidedLabel.
    static_cast<ElidedLabel*>(nome_)->setFullText(nome);
    logo_->setPlataforma(a->plataforma);
    ponto_->setColor(a->conectado ? Velumbra::Semantic::positive.qcolor()
                                  : Velumbra::Neutral::s600.qcolor());
    const TipoDoAparelho tipo = tipoDoAparelhoDe(a->plataforma, a->nome, a->tela);
    estado_->setText(TextosDoOrganizar::linhaDoTipo(TextosDoOrganizar::tipo(tipo, a->plataforma),
                                                    a->conectado, a->arrastoLigado));
    const auto borda = organizador_.bordaDe(id_);
    amostra_->setVisible(borda.has_value());
    if (borda) {
        amostra_->setCor(organizador_.cores()[*borda]);
        amostra_->setAccessibleName(TextosDoOrganizar::nome(organizador_.cores()[*borda]));
    }
    menu_->setAccessibleName(traduzir("Borda de %1").arg(nome));
    // Top and bottom stay listed but cannot be chosen for a device known
    // not to take them.
    auto* itens = qobject_cast<QStandardItemModel*>(menu_->model());
    for (int i = 0; i < menu_->count(); ++i) {
        const int valor = menu_->itemData(i).toInt();
        // The -1 test comes first, so that value is not cast to DragSide. For a device with
        // bordas4 false, the top and bottom items are disabled while the sides and the no-edge
        // item stay open.
        const bool bloqueado =
            valor != kSemBorda && horizontal(DragSide(valor)) && a->bordas4 == false;
        if (itens)
            itens->item(i)->setEnabled(!bloqueado);
    }
    {
        // setCurrentIndex() would emit currentIndexChanged; the blocker keeps this mirroring
        // silent and ends with the inner scope.
        const QSignalBlocker quieto(menu_);
        menu_->setCurrentIndex(menu_->findData(borda ? int(*borda) : kSemBorda));
    }
    // The warning needs bordas4 false and one of two causes: the organiser names this device as
    // refused, or the device already stands at the top or bottom. Such a device at a side edge
    // with no refusal shows none.
    const bool aviso =
        a->bordas4 == false && (organizador_.recusado() == id_ || (borda && horizontal(*borda)));
    aviso_->setText(aviso ? TextosDoOrganizar::avisoDeCimaEEmbaixo(
                                TextosDoOrganizar::nomeNaFrase(QString::fromStdString(a->nome)))
                          : QString());
    aviso_->setVisible(aviso);
}

void LinhaDoOrganizar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // A 1 px line along the top edge separates the row from what is above; the layout's 8 px top
    // margin keeps the widgets clear of it.
    p.fillRect(QRect(0, 0, width(), 1), Velumbra::Neutral::s900.qcolor());
}

}  // namespace quorveline::app
