/*
 * Parses an H.264 SPS and, on request, writes a second one beside it that ends in a new bitstream
 * restriction. percorrer() strips emulation prevention and walks the fields in syntax order: Copia
 * carries over those that stay the same, while the bare reader and writer serve where output must
 * differ from input. corrigir() then chooses between the rewrite and the original bytes, which it
 * also returns when the walk fails.
 */
#include "QuorvelineScreen/video/correcao_sps.h"

#include <algorithm>
#include <array>

#include "QuorvelineScreen/video/bits.h"

namespace quorveline {

namespace {

// Profiles whose SPS carries chroma format, bit depths and scaling matrices.
bool perfilAlto(std::uint64_t perfil) {
    static constexpr std::array<std::uint64_t, 13> altos{100, 110, 122, 244, 44,  83, 86,
                                                         118, 128, 138, 139, 134, 135};
    return std::find(altos.begin(), altos.end(), perfil) != altos.end();
}

// Reads each field and writes it back unchanged.
class Copia {
  public:
    Copia(LeitorBits& l, EscritorBits& e) : l_(l), e_(e) {}
    std::uint64_t u(int n) {
        const auto v = l_.u(n);
        e_.u(v, n);
        return v;
    }
    std::uint64_t ue() {
        const auto v = l_.ue();
        e_.ue(v);
        return v;
    }
    std::int64_t se() {
        const auto v = l_.se();
        e_.se(v);
        return v;
    }

  private:
    LeitorBits& l_;
    EscritorBits& e_;
};

// Leaves novo empty, which makes corrigir() fall back to the original unit.
CorrecaoSPS::Percurso naoTratavel(std::int64_t maxRef) {
    CorrecaoSPS::Percurso p;
    p.analise.naoTratavel = true;
    p.analise.maxRef = maxRef;
    return p;
}

}  // namespace

std::optional<CorrecaoSPS::Percurso> CorrecaoSPS::percorrer(std::span<const std::uint8_t> nal,
                                                            bool escrever,
                                                            RestricaoDoSPS restricao) {
    if (nal.size() < 5 || (nal[0] & 0x1F) != 7)
        return std::nullopt;
    // Starts behind the NAL header byte, which is put back in front of the rewritten unit below.
    const auto rbsp = desfazerPrevencao(nal, 1);
    LeitorBits l(rbsp);
    EscritorBits e;
    Copia c(l, e);
    std::int64_t maxRef = 0;
    AnaliseSPS analise;
    try {
        const auto perfil = c.u(8);
        c.u(8);
        c.u(8);
        c.ue();
        // Chroma format, bit depths, the bypass flag and the scaling flag exist
        // only in the high profiles' SPS.
        if (perfilAlto(perfil)) {
            // Chroma format 3, which is 4:4:4, has one extra flag for separately coded colour
            // planes.
            if (c.ue() == 3)
                c.u(1);
            c.ue();
            c.ue();
            c.u(1);
            // Gives up with 0 because the reference frame count comes later in the syntax and is
            // still unread.
            if (c.u(1) == 1)
                return naoTratavel(0);
        }
        c.ue();
        // Picture order count type 2 has no fields of its own, so neither branch applies to it.
        const auto pocTipo = c.ue();
        if (pocTipo == 0) {
            c.ue();
        } else if (pocTipo == 1) {
            c.u(1);
            c.se();
            c.se();
            const auto ciclo = c.ue();
            // Each offset takes at least one bit: the reader ends a lying count.
            for (std::uint64_t i = 0; i < ciclo; ++i)
                c.se();
        }
        // Kept as the default for the decoded picture buffer size written at the end.
        maxRef = static_cast<std::int64_t>(c.ue());
        c.u(1);
        c.ue();
        c.ue();
        // A 0 here means that field coding is possible, which adds one more flag.
        if (c.u(1) == 0)
            c.u(1);
        c.u(1);
        if (c.u(1) == 1) {
            c.ue();
            c.ue();
            c.ue();
            c.ue();
        }
        // The flag is written as 1 whatever was read, because the restriction lives inside the
        // VUI. Without a VUI, the eight zero bits stand for the eight presence flags that come
        // before the restriction's own.
        const bool vui = l.u(1) == 1;
        e.u(1, 1);
        if (!vui) {
            e.u(0, 8);
        } else {
            if (c.u(1) == 1) {
                // The aspect ratio code 255 announces an explicit ratio, 16 bits each for width
                // and height.
                if (c.u(8) == 255) {
                    c.u(16);
                    c.u(16);
                }
            }
            if (c.u(1) == 1)
                c.u(1);
            if (c.u(1) == 1) {
                c.u(3);
                c.u(1);
                if (c.u(1) == 1) {
                    c.u(8);
                    c.u(8);
                    c.u(8);
                }
            }
            if (c.u(1) == 1) {
                c.ue();
                c.ue();
            }
            if (c.u(1) == 1) {
                c.u(32);
                c.u(32);
                c.u(1);
            }
            // HRD parameters have a syntax this walk does not copy, so either flag ends it. Past
            // both checks the two flags are known to be 0, and the low-delay flag that would
            // follow HRD data is absent.
            if (l.u(1) == 1)
                return naoTratavel(maxRef);
            e.u(0, 1);
            if (l.u(1) == 1)
                return naoTratavel(maxRef);
            e.u(0, 1);
            c.u(1);
            // Read with l alone, so an existing restriction is recorded in analise but left out of
            // the output; the new one takes its place.
            if (l.u(1) == 1) {
                analise.restricaoPresente = true;
                l.u(1);
                l.ue();
                l.ue();
                l.ue();
                l.ue();
                analise.reorder = static_cast<std::int64_t>(l.ue());
                analise.dpb = static_cast<std::int64_t>(l.ue());
            }
        }
    } catch (const FimDosBits&) {
        return std::nullopt;
    }
    analise.maxRef = maxRef;
    Percurso resultado;
    resultado.analise = analise;
    if (escrever) {
        // The first bit announces the restriction, the second allows motion vectors to point
        // outside the picture. Four limits follow, then the reorder depth and the buffer size, in
        // the order the syntax demands.
        e.u(1, 1);
        e.u(1, 1);
        e.ue(2);
        e.ue(1);
        e.ue(16);
        e.ue(16);
        e.ue(static_cast<std::uint64_t>(std::max<std::int64_t>(restricao.reorder, 0)));
        // H.264 does not allow this size to be below the number of reference frames, hence the
        // default taken from maxRef.
        const std::int64_t dpb = restricao.dpb.value_or(maxRef > 1 ? maxRef : 1);
        e.ue(static_cast<std::uint64_t>(std::max<std::int64_t>(dpb, 0)));
        // The RBSP stop bit, which bytes() does not add; its zero padding completes the alignment.
        e.u(1, 1);
        const auto corpo = e.bytes();
        std::vector<std::uint8_t> novo;
        novo.reserve(corpo.size() + 9);
        novo.push_back(nal[0]);
        // The new bits can form start-code patterns of their own, so the protection is computed
        // afresh.
        const auto protegido = refazerPrevencao(corpo);
        novo.insert(novo.end(), protegido.begin(), protegido.end());
        resultado.novo = std::move(novo);
    }
    return resultado;
}

SPSCorrigido CorrecaoSPS::corrigir(std::span<const std::uint8_t> nal) {
    const std::vector<std::uint8_t> entrada(nal.begin(), nal.end());
    const auto percurso = percorrer(nal, true);
    if (!percurso)
        return {entrada, "aviso-nao-corrigido", std::nullopt};
    const auto& a = percurso->analise;
    if (a.naoTratavel || !percurso->novo)
        return {entrada, "aviso-nao-corrigido", a};
    // A promise of 0 that is already there returns the input byte for byte, leaving its other
    // limits as they were.
    if (a.restricaoPresente && a.reorder == 0)
        return {entrada, "nenhuma", a};
    return {*percurso->novo, "corrigido", a};
}

}  // namespace quorveline
