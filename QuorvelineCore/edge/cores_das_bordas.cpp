/*
 * Holds the painted edges in a sparse map and converts them to device colours, message payloads
 * and stored JSON. Edges are painted through pintar, which keeps white out of the map, so equal
 * colourings compare equal and give the same text. Saving goes through guardado and loading
 * through deGuardado, which reads the same layout back.
 */
#include "QuorvelineCore/edge/cores_das_bordas.h"

#include "QuorvelineCore/common/defaults.h"
#include "QuorvelineCore/common/json.h"

namespace quorveline {

CoresDasBordas::CoresDasBordas(const std::map<DragSide, CorDaBorda>& cores) {
    for (const auto& [lado, cor] : cores)
        pintar(lado, cor);
}

CorDaBorda CoresDasBordas::operator[](DragSide lado) const {
    const auto it = pintadas_.find(lado);
    return it == pintadas_.end() ? CorDaBorda::white : it->second;
}

void CoresDasBordas::pintar(DragSide lado, CorDaBorda cor) {
    if (cor == CorDaBorda::white)
        pintadas_.erase(lado);
    else
        pintadas_[lado] = cor;
}

std::map<std::string, CorDaBorda> CoresDasBordas::coresDosAparelhos(
    const std::map<DragSide, std::string>& lugares) const {
    std::map<std::string, CorDaBorda> resultado;
    for (const DragSide lado : dragSideTodas) {
        const auto it = lugares.find(lado);
        if (it != lugares.end())
            resultado[it->second] = (*this)[lado];
    }
    return resultado;
}

CoresDasBordas CoresDasBordas::aplicandoEspelho(const DragArrangePayload& carga) const {
    CoresDasBordas copia = *this;
    // Without both a side and a colour the copy is returned unchanged.
    if (carga.side() && carga.color())
        copia.pintar(oposta(*carga.side()), *carga.color());
    return copia;
}

DragArrangePayload CoresDasBordas::colorindo(const DragArrangePayload& carga) const {
    if (!carga.side())
        return carga;
    return carga.comCor((*this)[*carga.side()]);
}

// With nothing painted the text is {"versao":1,"cores":{}}.
std::string CoresDasBordas::guardado() const {
    std::string texto = "{\"versao\":" + std::to_string(versaoGuardada) + ",\"cores\":{";
    bool primeiro = true;
    for (const DragSide lado : dragSideTodas) {
        const auto it = pintadas_.find(lado);
        if (it == pintadas_.end())
            continue;
        // Unpainted edges are skipped, so the comma depends on what was written before and not on
        // the position in the loop.
        if (!primeiro)
            texto += ',';
        primeiro = false;
        texto += '"';
        texto += json::enumToString(lado);
        texto += "\":\"";
        texto += json::enumToString(it->second);
        texto += '"';
    }
    texto += "}}";
    return texto;
}

CoresDasBordas CoresDasBordas::deGuardado(std::optional<std::string_view> texto) {
    CoresDasBordas cores;
    if (!texto)
        return cores;
    json::Json raiz;
    try {
        raiz = json::parse(*texto);
    } catch (const Error&) {
        return cores;
    }
    if (!raiz.is_object())
        return cores;
    // Loading goes by this member alone; versao plays no part in it.
    const auto membro = raiz.find("cores");
    if (membro == raiz.end() || !membro->is_object())
        return cores;
    for (const DragSide lado : dragSideTodas) {
        const auto valor = membro->find(json::enumToString(lado));
        // A missing or non-text entry skips its own edge, and the others are still read.
        if (valor == membro->end() || !valor->is_string())
            continue;
        const auto cor = json::enumFromString<CorDaBorda>(valor->get<std::string>());
        if (cor)
            cores.pintar(lado, *cor);
    }
    return cores;
}

CoresDasBordas CoresDasBordas::ler(const Defaults& defaults) {
    if (const auto texto = defaults.stringValue(chave))
        return deGuardado(*texto);
    // The string form is tried first, then raw bytes under the same key. The view borrows from
    // `dados`, which outlives the call that parses it.
    if (const auto dados = defaults.dataValue(chave))
        return deGuardado(
            std::string_view(reinterpret_cast<const char*>(dados->data()), dados->size()));
    return deGuardado(std::nullopt);
}

void CoresDasBordas::gravar(Defaults& defaults) const {
    defaults.setString(chave, guardado());
}

}  // namespace quorveline
