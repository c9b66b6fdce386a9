// The capture's timing by the encoder: a picture is read when the encoder is
// about to be free, so that it never waits behind the one before; run on a
// simulated clock against an encoder whose encode times come from a table.
#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelineScreen/capture/captura_sck.h"
#include "QuorvelineScreen/video/vez_do_codificador.h"

namespace quorveline {
namespace {

constexpr std::int64_t kMs = 1'000'000;
constexpr std::int64_t kIntervalo = 16'666'667;

// An encoder as the real one behaves: one picture encoded, one waiting, a
// third refused; it reports to `vez` as the real one does.
class CodificadorFalso {
  public:
    CodificadorFalso(VezDoCodificador& vez, std::vector<std::int64_t> duracoes)
        : vez_(vez), duracoes_(std::move(duracoes)) {}

    // Everything that ends by `t`.
    void avancar(std::int64_t t) {
        while (fim_ && *fim_ <= t) {
            const std::int64_t fim = *fim_;
            fim_.reset();
            vez_.terminou(fim);
            if (esperando_) {
                esperas.push_back(fim - *esperando_);
                esperando_.reset();
                comecar(fim);
            }
        }
    }

    // A picture handed in at `t`.
    void entregar(std::int64_t t) {
        avancar(t);
        if (!fim_) {
            vez_.entrou(t);
            esperas.push_back(0);
            comecar(t);
        } else if (!esperando_) {
            vez_.entrou(t);
            esperando_ = t;
        } else {
            ++recusados;
        }
    }

    std::optional<std::int64_t> proximoFim() const { return fim_; }

    std::vector<std::int64_t> esperas;
    int recusados = 0;

  private:
    void comecar(std::int64_t t) {
        vez_.comecou(t);
        fim_ = t + duracoes_[proxima_++ % duracoes_.size()];
    }

    VezDoCodificador& vez_;
    std::vector<std::int64_t> duracoes_;
    std::size_t proxima_ = 0;
    std::optional<std::int64_t> fim_;
    std::optional<std::int64_t> esperando_;
};

struct Simulado {
    std::vector<std::int64_t> esperas;
    int recusados = 0;
    int lidos = 0;
};

// A display that changes every refresh, read for `segundos` by a capture
// whose reads take `captura`; `seguir`: timed by the encoder, as the capture
// does, or on the refresh grid alone.
Simulado simular(const std::vector<std::int64_t>& duracoes, std::int64_t captura, bool seguir,
                 int segundos = 10) {
    VezDoCodificador vez;
    CodificadorFalso cod(vez, duracoes);
    Simulado s;
    std::int64_t permitida = 0;
    std::int64_t t = 0;
    std::int64_t estimada = 0;
    while (t < segundos * 1'000'000'000LL) {
        t = std::max(t, permitida);
        const std::int64_t devida = t;
        while (seguir) {
            cod.avancar(t);
            const auto d = decidirCaptura(vez.inicio(t, estimada), t, devida);
            if (d.ler)
                break;
            // Asleep until then, or until the encoder reports an end.
            t = cod.proximoFim() ? std::min(d.ate, *cod.proximoFim()) : d.ate;
        }
        ++s.lidos;
        estimada = captura;
        permitida = proximaCapturaPermitida(permitida, t, kIntervalo);
        t += captura;
        cod.entregar(t);
    }
    s.esperas = cod.esperas;
    s.recusados = cod.recusados;
    return s;
}

// The longest wait once the encoder's times are known: the first pictures
// are read before it has timed enough encodes to tell how long they take.
std::int64_t maior(const std::vector<std::int64_t>& v) {
    constexpr std::size_t aprendendo = 30;
    return v.size() <= aprendendo ? 0 : *std::max_element(v.begin() + aprendendo, v.end());
}

TEST(VezDoCodificador, NoPictureWaitsBehindABusyEncoderAndNoneIsLost) {
    struct Caso {
        const char* nome;
        std::vector<std::int64_t> duracoes;
        std::int64_t captura;
    };
    const Caso casos[] = {
        {"steady quick encodes", {6 * kMs}, 5 * kMs / 2},
        // Capture and encode together longer than a refresh: the next picture
        // is read while the encoder finishes, and still arrives as it frees up.
        {"capture plus encode past the refresh", {14 * kMs}, 4 * kMs},
        {"jittery encodes", {5 * kMs, 7 * kMs, 6 * kMs, 9 * kMs, 5 * kMs, 8 * kMs}, 3 * kMs},
        // An encode now and then longer than a refresh: on the grid alone the
        // picture after it waits.
        {"every other encode longer than a refresh", {6 * kMs, 20 * kMs}, 3 * kMs},
    };
    for (const auto& c : casos) {
        const auto seguindo = simular(c.duracoes, c.captura, true);
        EXPECT_EQ(maior(seguindo.esperas), 0) << c.nome;
        EXPECT_EQ(seguindo.recusados, 0) << c.nome;
        const auto naGrade = simular(c.duracoes, c.captura, false);
        // Only pictures the encoder could not have taken anyway go unread:
        // never fewer than the encoder's own pace allows, up to the refresh rate.
        std::int64_t soma = 0;
        for (const auto d : c.duracoes)
            soma += d;
        const double porSegundoDoCodificador =
            1e9 * static_cast<double>(c.duracoes.size()) / static_cast<double>(soma);
        const double esperados = 10 * std::min(60.0, porSegundoDoCodificador);
        EXPECT_GE(seguindo.lidos, static_cast<int>(esperados * 0.9))
            << c.nome << ": " << seguindo.lidos << " lidos, grade " << naGrade.lidos;
    }
    // The same tables on the refresh grid alone: the fault the timing removes.
    EXPECT_GT(maior(simular({6 * kMs, 20 * kMs}, 3 * kMs, false).esperas), 3 * kMs);
}

TEST(VezDoCodificador, AnEncodeRunningLateHoldsTheNextPictureUntilItEnds) {
    // Quick encodes, one in twenty far past its usual time: the picture read
    // while it runs waits for its end at most once per long encode, and the
    // next one never does.
    std::vector<std::int64_t> duracoes(20, 6 * kMs);
    duracoes[10] = 45 * kMs;
    const auto s = simular(duracoes, 3 * kMs, true);
    const auto esperaram =
        std::count_if(s.esperas.begin(), s.esperas.end(), [](std::int64_t e) { return e > 0; });
    EXPECT_LE(esperaram, s.lidos / 20 + 1);
    EXPECT_EQ(s.recusados, 0);
}

TEST(VezDoCodificador, WhatTheSourceIsTold) {
    VezDoCodificador vez;
    const auto avisado = [&] {
        pollfd p{vez.aviso(), POLLIN, 0};
        return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
    };
    ASSERT_GE(vez.aviso(), 0);
    EXPECT_EQ(vez.inicio(100 * kMs, 3 * kMs), 100 * kMs) << "idle: read now";
    vez.entrou(100 * kMs);
    EXPECT_EQ(vez.inicio(101 * kMs, 3 * kMs), std::nullopt) << "busy, never timed: wait for it";
    EXPECT_FALSE(avisado());
    vez.terminou(110 * kMs);
    EXPECT_TRUE(avisado());
    vez.consumirAviso();
    EXPECT_FALSE(avisado());
    // Timed once at 10 ms, an encode is expected to end within 20 (the time
    // and twice its deviation, half the time at first): a picture whose
    // capture takes 3 ms begins 3 ms before that, and once it is past, waits
    // for the encoder's word.
    vez.entrou(200 * kMs);
    vez.comecou(200 * kMs);
    EXPECT_EQ(vez.inicio(201 * kMs, 3 * kMs), 217 * kMs);
    EXPECT_EQ(vez.inicio(219 * kMs, 3 * kMs), 219 * kMs);
    EXPECT_EQ(vez.inicio(221 * kMs, 3 * kMs), std::nullopt);
    // A second one waiting: two encodes ahead.
    vez.entrou(202 * kMs);
    EXPECT_EQ(vez.inicio(201 * kMs, 3 * kMs), 237 * kMs);
    // An encoder that ended holds nobody.
    vez.encerrou();
    EXPECT_TRUE(avisado());
    EXPECT_EQ(vez.inicio(205 * kMs, 3 * kMs), 205 * kMs);
    // A capture held longer than the bound reads anyway.
    EXPECT_TRUE(
        decidirCaptura(std::nullopt, 300 * kMs + esperaMaximaPeloCodificador, 300 * kMs).ler);
    EXPECT_EQ(decidirCaptura(std::nullopt, 301 * kMs, 300 * kMs).ate,
              300 * kMs + esperaMaximaPeloCodificador);
}

}  // namespace
}  // namespace quorveline
