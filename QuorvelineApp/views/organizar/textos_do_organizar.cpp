/*
 * Chooses the sentences and labels of the arrangement window from the state passed in. The
 * functions keep no state of their own; they test their cases in order of precedence, so the first
 * match decides the text. Names are inserted as received, except in nomeNaFrase, which prepares a
 * name for use in a sentence. The wording for a refused edge is shared between the hint and its
 * own function, so both read the same.
 */
#include "QuorvelineApp/views/organizar/textos_do_organizar.h"

#include "QuorvelineApp/views/display_text.h"

namespace quorveline::app::TextosDoOrganizar {

// Goes from the general case to the specific: nothing carried, over the tray, over no zone,
// refused, occupied, free. A refused edge that is also occupied therefore gives the refusal and
// does not offer a swap.
QString frase(const std::optional<QString>& levando, const std::optional<Zona>& zona,
              const std::optional<QString>& ocupante, bool recusada) {
    if (!levando)
        return traduzir(
            "Cada borda leva a um aparelho. Arrastar para uma borda ocupada troca os dois de lugar.");
    if (zona && zona->ehBandeja())
        return traduzir("Solte para deixar %1 sem borda.").arg(*levando);
    if (!zona)
        return traduzir("Leve até uma borda do computador.");
    if (recusada)
        return avisoDeCimaEEmbaixo(*levando);
    if (ocupante)
        return traduzir("Solte para trocar de lugar com %1.").arg(*ocupante);
    // Reads lado without a check, so a zone other than the tray must have it set. The left edge
    // leaves the switch and takes the final return, which gives every path a value.
    switch (*zona->lado) {
        case DragSide::top:
            return traduzir("Solte para usar a borda de cima do computador.");
        case DragSide::bottom:
            return traduzir("Solte para usar a borda de baixo do computador.");
        case DragSide::right:
            return traduzir("Solte para usar a borda da direita do computador.");
        case DragSide::left:
            break;
    }
    return traduzir("Solte para usar a borda da esquerda do computador.");
}

QString nomeNaFrase(const QString& nome) {
    constexpr int kMaximo = 40;
    // The name is flattened before it is measured, so the limit applies to the text that is
    // actually shown.
    const QString linha = textoDeUmaLinha(nome);
    if (linha.size() <= kMaximo)
        return linha;
    // One place is kept for the ellipsis: a name of 50 becomes its first 39 characters plus the
    // ellipsis, 40 in all. The count is in QString's UTF-16 units.
    return linha.left(kMaximo - 1) + QChar(0x2026);
}

QString avisoDeCimaEEmbaixo(const QString& nome) {
    return traduzir(
               "Em cima e embaixo ainda não funcionam com o %1; os arquivos atravessam pelas laterais.")
        .arg(nome);
}

// An absent edge means the device sits in the tray and has its own label, so callers can pass the
// optional on without testing it.
QString nome(std::optional<DragSide> lado) {
    if (!lado)
        return traduzir("Sem borda");
    switch (*lado) {
        case DragSide::left:
            return traduzir("Esquerda");
        case DragSide::right:
            return traduzir("Direita");
        case DragSide::top:
            return traduzir("Em cima");
        case DragSide::bottom:
            break;
    }
    return traduzir("Embaixo");
}

QString rotulo(DragSide lado, const std::optional<QString>& ocupante, bool recusada) {
    // An occupied edge that refuses the carried device shows its plain name, since no swap would
    // happen there.
    if (!ocupante || recusada)
        return nome(lado);
    return traduzir("Trocar com %1").arg(*ocupante);
}

// Each edge has a whole sentence as its translation key instead of a name joined into a frame, so
// a translation can inflect it freely. The device name goes in afterwards, in one place for all
// five sentences.
QString acessibilidade(const QString& nome, std::optional<DragSide> lado, bool conectado,
                       bool arrastoLigado) {
    QString texto;
    if (!lado) {
        texto = traduzir("%1, sem borda. Arraste para mudar de lugar.");
    } else {
        switch (*lado) {
            case DragSide::left:
                texto = traduzir("%1, na borda da esquerda. Arraste para mudar de lugar.");
                break;
            case DragSide::right:
                texto = traduzir("%1, na borda da direita. Arraste para mudar de lugar.");
                break;
            case DragSide::top:
                texto = traduzir("%1, na borda de cima. Arraste para mudar de lugar.");
                break;
            case DragSide::bottom:
                texto = traduzir("%1, na borda de baixo. Arraste para mudar de lugar.");
                break;
        }
    }
    texto = texto.arg(nome);
    // At most one status is added. Dragging turned off wins over disconnected, so a device in both
    // states is read only as having it off; linhaDoTipo keeps the same order.
    if (!arrastoLigado)
        texto += QLatin1Char(' ') + traduzir("Arrasto desligado.");
    else if (!conectado)
        texto += QLatin1Char(' ') + traduzir("Desconectado.");
    return texto;
}

QString linhaDoTipo(const QString& tipo, bool conectado, bool arrastoLigado) {
    if (!arrastoLigado)
        return traduzir("%1 · arrasto desligado").arg(tipo);
    if (!conectado)
        return traduzir("%1 · desconectado").arg(tipo);
    return tipo;
}

// The tablet distinction counts only for iOS and for the last line; a Mac or Windows computer
// ignores it. An unknown platform is worded as Android.
QString tipo(TipoDoAparelho tipo, Platform plataforma) {
    const bool tablet = tipo == TipoDoAparelho::tablet;
    switch (plataforma) {
        case Platform::macos:
            return traduzir("Mac");
        case Platform::windows:
            return traduzir("PC com Windows");
        case Platform::ios:
            return tablet ? traduzir("iPad") : traduzir("iPhone");
        case Platform::android:
        case Platform::unknown:
            break;
    }
    return tablet ? traduzir("Tablet Android") : traduzir("Celular Android");
}

QString semBorda(int quantos) {
    // Only 1 takes the singular; 0 goes through the plural and reads as "0 aparelhos sem borda".
    if (quantos == 1)
        return traduzir("1 aparelho sem borda");
    return traduzir("%1 aparelhos sem borda").arg(quantos);
}

QString nome(CorDaBorda cor) {
    switch (cor) {
        case CorDaBorda::white:
            return traduzir("Branco");
        case CorDaBorda::red:
            return traduzir("Vermelho");
        case CorDaBorda::orange:
            return traduzir("Laranja");
        case CorDaBorda::yellow:
            return traduzir("Amarelo");
        case CorDaBorda::green:
            return traduzir("Verde");
        case CorDaBorda::blue:
            return traduzir("Azul");
        case CorDaBorda::lilac:
            return traduzir("Lilás");
        case CorDaBorda::pink:
            break;
    }
    return traduzir("Rosa");
}

}  // namespace quorveline::app::TextosDoOrganizar
