/*
 * Builds the start message of an outgoing drag and the small calculations around it: the exit
 * point along the device's side, the strip test and the log text. The message draws on the
 * readable files only, while its count covers all the files given. The functions keep no state,
 * and apart from reading the files for the message they work on their arguments alone.
 */
#include "QuorvelineApp/edge/saida_do_arrasto.h"

#include <algorithm>
#include <cmath>

#include "QuorvelineCore/edge/miniatura_jpeg.h"
#include "QuorvelineCore/transfer/file_sender.h"

namespace quorveline {

namespace MiniaturaDoArrasto {

std::optional<std::vector<std::string>> pilha(
    const std::vector<std::optional<std::string>>& candidatas) {
    std::vector<std::string> lista;
    for (const auto& c : candidatas) {
        // Stops at a gap instead of skipping it: a picture, a missing one and another picture give
        // a stack of one.
        if (!c || lista.size() >= maximoNaPilha)
            break;
        lista.push_back(*c);
    }
    if (lista.empty())
        return std::nullopt;
    return lista;
}

std::optional<DragStartPayload> inicio(const std::string& dragId,
                                       const std::vector<std::filesystem::path>& arquivos,
                                       const DragScreen& tela) {
    std::vector<FileSender::OutgoingFile> legiveis;
    for (const auto& url : arquivos) {
        try {
            // The constructor throws for a file it cannot use, and that file is left out of the
            // description without ending the drag.
            legiveis.emplace_back(url);
        } catch (const std::exception&) {
            // Unreadable files, folders and the like do not describe the drag.
        }
    }
    if (legiveis.empty())
        return std::nullopt;
    const FileSender::OutgoingFile& primeiro = legiveis.front();
    std::optional<std::string> miniatura =
        MiniaturaJPEG::base64(primeiro.url, ladoDaMiniatura, tetoDaMiniatura);
    std::optional<std::int64_t> count;
    std::optional<std::vector<std::string>> stack;
    if (arquivos.size() >= 2) {
        // Counts the files as given, unreadable ones included: three files of which one is
        // readable give a count of 3 and no stack.
        count = static_cast<std::int64_t>(arquivos.size());
        std::vector<std::optional<std::string>> candidatas;
        // Index 0 already supplied the main thumbnail, so the stack starts at the second readable
        // file.
        for (std::size_t i = 1; i < legiveis.size() && i <= maximoNaPilha; ++i) {
            candidatas.push_back(MiniaturaJPEG::base64(legiveis[i].url, ladoDaPilha, tetoDaPilha));
            if (!candidatas.back())
                break;  // the stack stops there anyway
        }
        stack = pilha(candidatas);
    }
    return DragStartPayload(dragId, primeiro.name, primeiro.size, primeiro.mimeType,
                            std::move(miniatura), tela, count, std::move(stack));
}

}  // namespace MiniaturaDoArrasto

namespace SaidaDoArrasto {

double yDaSaida(DragSide lado, double posPt, double larguraPt, double alturaPt,
                const DragScreen& telaMm, const ArranjoDasBordas& arranjo,
                const std::string& deviceId) {
    const bool h = horizontal(lado);
    const double comprimentoPt = h ? larguraPt : alturaPt;
    const double comprimentoMm = h ? telaMm.widthMm : telaMm.heightMm;
    // Without a physical length there is nothing to divide by, so the exit is put in the middle;
    // the negated test catches NaN too.
    if (!(comprimentoMm > 0))
        return 0.5;
    double distanciaMm = comprimentoMm / 2;
    if (comprimentoPt > 0) {
        // On the side edges posPt grows upwards while the result grows downwards, hence the flip.
        // At 225 of 900 points the fraction is 0.75, or 150 mm on a side of 200 mm.
        const double fracao = h ? posPt / comprimentoPt : 1 - posPt / comprimentoPt;
        distanciaMm = std::clamp(fracao, 0.0, 1.0) * comprimentoMm;
    }
    // The position is a fraction of our side. With 0.25 on that 200 mm side, 50 mm come off the
    // 150 and the result is 0.5.
    if (!arranjo.computadores.contains(deviceId))
        distanciaMm -= arranjo.posicao(deviceId, lado) * comprimentoMm;
    return std::clamp(distanciaMm / comprimentoMm, 0.0, 1.0);
}

bool soltouForaDasFaixas(double x, double y, const std::vector<Quadro>& faixas) {
    constexpr double folga = 2;
    // With no visible strips the answer is true.
    return std::ranges::none_of(faixas, [&](const Quadro& q) {
        return x >= q.minX() - folga && x <= q.maxX() + folga && y >= q.minY() - folga &&
               y <= q.y + q.altura + folga;
    });
}

std::string resumo(const DragStartPayload& inicio) {
    // The count is absent for a single file, so its absence reads as 1.
    std::string linha = std::to_string(inicio.count().value_or(1)) + " arquivo(s), " +
                        (inicio.thumbnail() ? "com" : "sem") + " miniatura";
    if (inicio.count() && *inicio.count() >= 2)
        linha += ", " + std::to_string(inicio.stack() ? inicio.stack()->size() : 0) + " na pilha";
    const auto inteiro = [](double v) { return std::to_string(std::llround(v)); };
    return linha + ", tela de " + inteiro(inicio.screen().widthMm) + "×" +
           inteiro(inicio.screen().heightMm) + " mm";
}

}  // namespace SaidaDoArrasto
}  // namespace quorveline
