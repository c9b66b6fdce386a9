/*
 * Writes an H.264 SPS bit by bit, with fields that tests can switch on or off, and returns it as a
 * NAL unit without a start code. The settings are plain members, read when nal() runs. The order
 * of the writes is the syntax order of the standard, so a field moved, added or dropped shifts the
 * meaning of every bit after it.
 */
#pragma once

// Builds H.264 SPS units with chosen features for the SPS correction tests.

#include <cstdint>
#include <optional>
#include <vector>

#include "QuorvelineScreen/video/bits.h"

namespace quorveline::testing {

// timing, hrd and reorder have an effect only while vui is true, and escala only with perfil 100.
struct SpsDeTeste {
    int perfil = 100;
    int maxRef = 2;
    bool vui = true;
    bool timing = false;
    bool escala = false;
    bool hrd = false;
    // The bitstream restriction, with this max_num_reorder_frames.
    std::optional<int> reorder;
    int pocTipo = 0;

    std::vector<std::uint8_t> nal() const {
        EscritorBits e;
        e.u(static_cast<std::uint64_t>(perfil), 8);
        e.u(0, 8);
        e.u(40, 8);
        e.ue(0);
        if (perfil == 100) {
            e.ue(1);
            e.ue(0);
            e.ue(0);
            e.u(0, 1);
            e.u(escala ? 1 : 0, 1);
            if (escala)
                e.u(0, 8);
        }
        e.ue(0);
        e.ue(static_cast<std::uint64_t>(pocTipo));
        // Type 2 carries no fields of its own, so it needs no branch.
        if (pocTipo == 0) {
            e.ue(2);
        } else if (pocTipo == 1) {
            e.u(0, 1);
            e.se(-2);
            e.se(3);
            e.ue(2);
            e.se(1);
            e.se(-1);
        }
        e.ue(static_cast<std::uint64_t>(maxRef));
        e.u(0, 1);
        // Sizes are in 16-pixel macroblocks less one: 120 x 16 = 1920 wide and 68 x 16 = 1088
        // high. The bottom crop of 4 units of 2 rows below brings the height to 1080.
        e.ue(119);
        e.ue(67);
        e.u(1, 1);
        e.u(1, 1);
        e.u(1, 1);
        e.ue(0);
        e.ue(0);
        e.ue(0);
        e.ue(4);
        e.u(vui ? 1 : 0, 1);
        if (vui) {
            e.u(0, 1);
            e.u(0, 1);
            e.u(1, 1);
            e.u(5, 3);
            e.u(0, 1);
            e.u(1, 1);
            e.u(1, 8);
            e.u(1, 8);
            e.u(1, 8);
            e.u(0, 1);
            e.u(timing ? 1 : 0, 1);
            if (timing) {
                e.u(1001, 32);
                e.u(120000, 32);
                e.u(1, 1);
            }
            e.u(hrd ? 1 : 0, 1);
            if (hrd) {
                e.ue(0);
                e.u(0, 4);
                e.u(3, 4);
                e.ue(9999);
                e.ue(9999);
                e.u(0, 1);
                e.u(23, 5);
                e.u(23, 5);
                e.u(23, 5);
                e.u(24, 5);
            }
            e.u(0, 1);
            if (hrd)
                e.u(0, 1);
            e.u(0, 1);
            e.u(reorder ? 1 : 0, 1);
            if (reorder) {
                e.u(1, 1);
                e.ue(2);
                e.ue(1);
                e.ue(16);
                e.ue(16);
                e.ue(static_cast<std::uint64_t>(*reorder));
                e.ue(static_cast<std::uint64_t>(maxRef));
            }
        }
        e.u(1, 1);
        // Emulation prevention runs over the finished payload, before the header byte goes in
        // front.
        const auto corpo = refazerPrevencao(e.bytes());
        std::vector<std::uint8_t> n{0x67};
        n.insert(n.end(), corpo.begin(), corpo.end());
        return n;
    }
};

}  // namespace quorveline::testing
