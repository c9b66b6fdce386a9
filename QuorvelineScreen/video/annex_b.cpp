/*
 * Rewrites length-prefixed NAL units with start codes, picks out parameter sets, and splits
 * start-code data back into units. The length-prefixed readers walk field by field, checking each
 * length against the bytes left before touching the payload, and a bad length rejects the whole
 * input instead of returning the part already read. Nothing is kept between calls.
 */
#include "QuorvelineScreen/video/annex_b.h"

#include <algorithm>

namespace quorveline {

namespace {

// Big-endian: 00 00 01 2C gives 300. The caller must have checked that prefixo bytes exist from p
// on.
std::uint32_t lerTamanho(std::span<const std::uint8_t> b, std::size_t p, int prefixo) {
    std::uint32_t v = 0;
    for (int i = 0; i < prefixo; ++i)
        v = (v << 8) | b[p + static_cast<std::size_t>(i)];
    return v;
}

bool ehParameterSet(std::uint8_t cabecalho, bool hevc) {
    if (hevc) {
        const int tipo = (cabecalho >> 1) & 0x3F;
        return tipo >= 32 && tipo <= 34;
    }
    const int tipo = cabecalho & 0x1F;
    return tipo == 7 || tipo == 8;
}

}  // namespace

std::optional<ParameterSets> parameterSets(const DescricaoDeFormato& descricao, bool hevc) {
    const auto& b = descricao.avcc;
    const int prefixo = descricao.prefixo;
    if (prefixo != 1 && prefixo != 2 && prefixo != 4)
        return std::nullopt;
    ParameterSets sets;
    sets.prefixo = prefixo;
    std::size_t p = 0;
    while (p < b.size()) {
        if (b.size() - p < static_cast<std::size_t>(prefixo))
            return std::nullopt;
        const std::uint32_t n = lerTamanho(b, p, prefixo);
        p += static_cast<std::size_t>(prefixo);
        // Rejecting zero also protects the header read at b[p] below. Comparing with what is left,
        // instead of adding n to p, cannot overflow.
        if (n == 0 || n > b.size() - p)
            return std::nullopt;
        if (ehParameterSet(b[p], hevc))
            sets.nals.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(p),
                                   b.begin() + static_cast<std::ptrdiff_t>(p + n));
        p += n;
    }
    if (sets.nals.empty())
        return std::nullopt;
    return sets;
}

BytesDeVideo juntarAnnexB(std::span<const BytesDeVideo> nals) {
    std::size_t total = 0;
    for (const auto& n : nals)
        total += n.size() + codigoInicio.size();
    BytesDeVideo saida;
    saida.reserve(total);
    for (const auto& n : nals) {
        saida.insert(saida.end(), codigoInicio.begin(), codigoInicio.end());
        saida.insert(saida.end(), n.begin(), n.end());
    }
    return saida;
}

// A 4-byte length field is as long as the start code, so nothing moves: 00 00 00 02 AA BB becomes
// 00 00 00 01 AA BB. A failure midway leaves only this function's own copy half rewritten.
std::optional<BytesDeVideo> avccParaAnnexB(BytesDeVideo avcc, int prefixo) {
    if (prefixo == 4) {
        std::size_t p = 0;
        for (;;) {
            const std::size_t resto = avcc.size() - p;
            if (resto < 4) {
                // Ending exactly on a unit boundary is success, also for empty input; one to three
                // stray bytes are malformed.
                if (resto == 0)
                    return avcc;
                return std::nullopt;
            }
            const std::uint32_t n = lerTamanho(avcc, p, 4);
            if (n == 0 || n > resto - 4)
                return std::nullopt;
            std::copy(codigoInicio.begin(), codigoInicio.end(),
                      avcc.begin() + static_cast<std::ptrdiff_t>(p));
            p += 4 + n;
        }
    }
    // The span overload sends only size 4 back here, so the two cannot call each other endlessly.
    return avccParaAnnexB(std::span<const std::uint8_t>(avcc), prefixo);
}

std::optional<BytesDeVideo> avccParaAnnexB(std::span<const std::uint8_t> avcc, int prefixo) {
    if (prefixo == 4)
        return avccParaAnnexB(BytesDeVideo(avcc.begin(), avcc.end()), 4);
    if (prefixo != 1 && prefixo != 2)
        return std::nullopt;
    BytesDeVideo saida;
    if (avcc.empty())
        return saida;
    const auto campo = static_cast<std::size_t>(prefixo);
    if (avcc.size() < campo)
        return std::nullopt;
    // Each unit grows by 4 minus prefixo bytes, so 64 spare bytes cover 32 units with 2-byte
    // fields or 21 with 1-byte fields; more only reallocates.
    saida.reserve(avcc.size() + 64);
    std::size_t p = 0;
    while (avcc.size() - p >= campo) {
        const std::uint32_t n = lerTamanho(avcc, p, prefixo);
        p += campo;
        if (n == 0 || n > avcc.size() - p)
            return std::nullopt;
        saida.insert(saida.end(), codigoInicio.begin(), codigoInicio.end());
        saida.insert(saida.end(), avcc.begin() + static_cast<std::ptrdiff_t>(p),
                     avcc.begin() + static_cast<std::ptrdiff_t>(p + n));
        p += n;
    }
    // Only 2-byte fields can leave a remainder here: a single byte too short to be a length.
    if (p != avcc.size())
        return std::nullopt;
    return saida;
}

// Empty data is a failure here, while avccParaAnnexB accepts it. The const vector selects the
// by-value overload, so the sample itself stays unchanged.
std::optional<BytesDeVideo> auAnnexB(const AmostraComprimida& amostra, int prefixo) {
    if (amostra.dados.empty())
        return std::nullopt;
    return avccParaAnnexB(amostra.dados, prefixo);
}

std::vector<BytesDeVideo> dividirAnnexB(std::span<const std::uint8_t> b) {
    std::vector<BytesDeVideo> nals;
    const std::size_t n = b.size();
    if (n < 3)
        return nals;
    struct Marca {
        std::size_t inicio;
        std::size_t carga;
    };
    std::vector<Marca> marcas;
    std::size_t i = 0;
    while (i + 2 < n) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            // A zero just before 00 00 01 belongs to a four-byte start code, not to the previous
            // unit: 00 00 00 01 matches at i = 1 and gives inicio 0, carga 4.
            const std::size_t inicio = (i >= 1 && b[i - 1] == 0) ? i - 1 : i;
            marcas.push_back({inicio, i + 3});
            i += 3;
        } else {
            ++i;
        }
    }
    for (std::size_t k = 0; k < marcas.size(); ++k) {
        const std::size_t de = marcas[k].carga;
        // A unit ends where the next start code begins, the last one at the end of the data. Bytes
        // before the first start code are dropped.
        const std::size_t ate = k + 1 < marcas.size() ? marcas[k + 1].inicio : n;
        if (ate > de)
            nals.emplace_back(b.begin() + static_cast<std::ptrdiff_t>(de),
                              b.begin() + static_cast<std::ptrdiff_t>(ate));
    }
    return nals;
}

bool amostraEhKey(const AmostraComprimida& amostra) {
    return !amostra.naoSincronizada.value_or(false);
}

}  // namespace quorveline
