/*
 * Turns the reported screens into the outer walls of the screen set. The frames are first flipped
 * into the y-up space, the walls are computed from them, and the millimetre sizes and the
 * diagnostic line follow from the walls. Frames, measures and summary entries keep the order of
 * the input, so an index names the same screen in each of them.
 */
#include "QuorvelineApp/edge/telas_da_mesa.h"

#include <algorithm>
#include <set>

namespace quorveline {

int telaPreferida(const std::vector<TelaDaMesa>& telas) {
    const auto it = std::ranges::find_if(telas, &TelaDaMesa::integrada);
    return it == telas.end() ? 0 : static_cast<int>(it - telas.begin());
}

std::vector<Quadro> quadrosParaCima(const std::vector<TelaDaMesa>& telas) {
    std::vector<Quadro> quadros;
    if (telas.empty())
        return quadros;
    const auto primaria = std::ranges::find_if(telas, &TelaDaMesa::primaria);
    const Quadro& base = (primaria == telas.end() ? telas.front() : *primaria).quadro;
    // With a primary at y 0 and height 1080, a screen below it at y 1080 and height 900 gets 1080
    // - 1980 = -900.
    const double fundo = base.y + base.altura;
    for (const TelaDaMesa& t : telas)
        quadros.push_back({t.quadro.x, fundo - (t.quadro.y + t.quadro.altura), t.quadro.largura,
                           t.quadro.altura});
    return quadros;
}

ParedesMedidas medirParedes(const std::vector<TelaDaMesa>& telas) {
    const std::vector<Quadro> quadros = quadrosParaCima(telas);
    std::set<int> virtuais;
    std::vector<TelaMedida> medidas;
    std::vector<TelaDoResumo> doResumo;
    for (std::size_t i = 0; i < telas.size(); ++i) {
        if (telas[i].virtual_)
            virtuais.insert(static_cast<int>(i));
        medidas.push_back({quadros[i], telas[i].larguraMm, telas[i].alturaMm});
        doResumo.push_back({telas[i].nome, quadros[i], telas[i].integrada, telas[i].virtual_});
    }
    ParedesMedidas m;
    m.paredes = ParedeDeFora::todas(quadros, telaPreferida(telas), virtuais);
    m.emMm = paredesEmMm(m.paredes, medidas);
    m.resumo = resumoDasParedes(doResumo, m.paredes);
    return m;
}

bool conectorIntegrado(const std::string& nome) {
    for (const char* prefixo : {"eDP", "LVDS", "DSI"}) {
        if (nome.starts_with(prefixo))
            return true;
    }
    return false;
}

}  // namespace quorveline
