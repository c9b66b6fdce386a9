/*
 * Keeps a bounded, process-wide record of event lines and session summaries, and prepares device
 * text for such lines. Writers append at the back and drop from the front under one mutex; readers
 * copy under the same mutex, so a caller gets a snapshot, oldest first. Event lines also go to the
 * log and carry a time, while summaries are stored as given. `registrar` escapes nothing itself: a
 * caller passes foreign text through `textoDoAparelho` first.
 */
#include "QuorvelineScreen/host/eventos.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "QuorvelineCore/common/log.h"

namespace quorveline {

namespace {

struct Registro {
    std::mutex trava;
    std::deque<std::string> linhas;
    std::deque<std::string> resumos;
};

// A function-local static is built on first use, even with several threads arriving at once, so
// logging does not depend on the order in which globals are initialised.
Registro& registro() {
    static Registro r;
    return r;
}

std::string horaAgora() {
    const auto agora = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(agora);
    // Taken from the same reading as the seconds, so the two parts belong together; 9 ms is
    // printed as ".009".
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(agora.time_since_epoch()).count() %
        1000;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buffer[40];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%S", &tm);
    char comMs[48];
    std::snprintf(comMs, sizeof comMs, "%s.%03dZ", buffer, static_cast<int>(ms));
    return comMs;
}

}  // namespace

void Eventos::registrar(std::string_view linha) {
    static const Log log("dev.quorveline.mac", "screen");
    log.info(linha);
    auto& r = registro();
    std::lock_guard lock(r.trava);
    // The time is read while the lock is held, so lines are stored in the order in which they were
    // stamped.
    r.linhas.push_back(horaAgora() + " " + std::string(linha));
    while (r.linhas.size() > capacidade)
        r.linhas.pop_front();
}

std::vector<std::string> Eventos::recentes() {
    auto& r = registro();
    std::lock_guard lock(r.trava);
    return {r.linhas.begin(), r.linhas.end()};
}

void Eventos::registrarResumo(std::string_view linha) {
    auto& r = registro();
    std::lock_guard lock(r.trava);
    r.resumos.emplace_back(linha);
    while (r.resumos.size() > capacidadeDeResumos)
        r.resumos.pop_front();
}

std::vector<std::string> Eventos::resumos() {
    auto& r = registro();
    std::lock_guard lock(r.trava);
    return {r.resumos.begin(), r.resumos.end()};
}

void Eventos::limpar() {
    auto& r = registro();
    std::lock_guard lock(r.trava);
    r.linhas.clear();
    r.resumos.clear();
}

std::string textoDoAparelho(std::string_view texto) {
    std::string escapado = escapePeerText(texto);
    std::string saida;
    saida.reserve(escapado.size());
    for (char c : escapado) {
        if (c == '"')
            saida += "\\\"";
        else
            saida += c;
    }
    // Cap by characters, not bytes: never cut a UTF-8 sequence in half.
    std::size_t caracteres = 0;
    for (std::size_t i = 0; i < saida.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx, so any other byte starts a character.
        // The cut falls at the start of the 129th: a text of exactly 128 comes back whole, and
        // each added escape character counts too.
        if ((static_cast<unsigned char>(saida[i]) & 0xC0) != 0x80) {
            if (caracteres == 128)
                return saida.substr(0, i) + "…";
            ++caracteres;
        }
    }
    return saida;
}

}  // namespace quorveline
