/*
 * Keeps two small lists in Defaults, each changed by reading it whole, editing it in memory and
 * writing it back. The public methods hold trava_ across that cycle, so threads sharing this
 * object cannot lose each other's edits. New entries go to the end and the excess is cut from the
 * front, which makes list order the age order. A list that becomes empty has its key removed.
 */
#include "QuorvelineScreen/usb/registro_de_trocas_defaults.h"

#include <algorithm>
#include <nlohmann/json.hpp>

namespace quorveline {

namespace {

constexpr std::size_t kLimite = 32;
// Dates are stored as seconds since 2001-01-01 00:00:00 UTC.
constexpr double kEpocaDeReferencia = 978307200.0;

// Inverse of horaDe: a time 978307260 seconds after the epoch is stored as 60, and one before the
// reference date as a negative number.
double segundosDeReferencia(Clock::WallTime hora) {
    return std::chrono::duration<double>(hora.time_since_epoch()).count() - kEpocaDeReferencia;
}

// duration_cast drops what is finer than the clock's tick, so a time read back can differ slightly
// from the one stored.
Clock::WallTime horaDe(double segundos) {
    return Clock::WallTime(std::chrono::duration_cast<Clock::WallTime::duration>(
        std::chrono::duration<double>(segundos + kEpocaDeReferencia)));
}

}  // namespace

RegistroDeTrocasDefaults::RegistroDeTrocasDefaults(std::shared_ptr<Defaults> defaults)
    : defaults_(std::move(defaults)) {}

// Call with trava_ held; locking it again here would be a second lock by the same thread, which
// std::mutex does not allow. One bad entry discards the whole list, not just itself.
std::vector<TrocaRegistrada> RegistroDeTrocasDefaults::lerTrocas() const {
    const auto dados = defaults_->dataValue(chaveTrocas);
    if (!dados)
        return {};
    try {
        const auto lista = nlohmann::json::parse(dados->begin(), dados->end());
        std::vector<TrocaRegistrada> trocas;
        // get_ref throws when the JSON is not an array, and at throws for a missing key; both
        // reach the catch below and give an empty list.
        for (const auto& item : lista.get_ref<const nlohmann::json::array_t&>()) {
            TrocaRegistrada troca;
            const auto& local = item.at("locationId");
            if (!local.is_number_integer())
                return {};
            troca.locationId = local.get<std::uint32_t>();
            troca.serial = item.at("serial").get<std::string>();
            const auto& hora = item.at("hora");
            if (!hora.is_number())
                return {};
            troca.hora = horaDe(hora.get<double>());
            trocas.push_back(std::move(troca));
        }
        return trocas;
    } catch (const std::exception&) {
        return {};
    }
}

void RegistroDeTrocasDefaults::escreverTrocas(const std::vector<TrocaRegistrada>& trocas) {
    if (trocas.empty()) {
        defaults_->remove(chaveTrocas);
        return;
    }
    auto lista = nlohmann::json::array();
    for (const auto& troca : trocas)
        lista.push_back({{"locationId", troca.locationId},
                         {"serial", troca.serial},
                         {"hora", segundosDeReferencia(troca.hora)}});
    std::string texto;
    try {
        texto = lista.dump();
    } catch (const std::exception&) {
        return;  // a serial that is not UTF-8: what is stored stays
    }
    defaults_->setData(chaveTrocas, Defaults::Bytes(texto.begin(), texto.end()));
}

std::vector<TrocaRegistrada> RegistroDeTrocasDefaults::trocas() {
    std::lock_guard lock(trava_);
    return lerTrocas();
}

void RegistroDeTrocasDefaults::gravar(const TrocaRegistrada& troca) {
    std::lock_guard lock(trava_);
    auto trocas = lerTrocas();
    // The location's old entry goes first, so a repeated switch replaces it and becomes the
    // newest.
    std::erase_if(trocas, [&](const auto& t) { return t.locationId == troca.locationId; });
    trocas.push_back(troca);
    // With 33 entries the front one is dropped. The size check also keeps end() - kLimite from
    // pointing before the beginning.
    if (trocas.size() > kLimite)
        trocas.erase(trocas.begin(), trocas.end() - kLimite);
    escreverTrocas(trocas);
}

void RegistroDeTrocasDefaults::apagar(std::uint32_t locationId) {
    std::lock_guard lock(trava_);
    auto trocas = lerTrocas();
    // A location that is not listed causes no write.
    if (std::erase_if(trocas, [&](const auto& t) { return t.locationId == locationId; }) > 0)
        escreverTrocas(trocas);
}

bool RegistroDeTrocasDefaults::jaAbriu(const std::string& serial) {
    std::lock_guard lock(trava_);
    const auto lista = defaults_->stringListValue(chaveJaAbriram).value_or(Defaults::StringList{});
    return std::find(lista.begin(), lista.end(), serial) != lista.end();
}

void RegistroDeTrocasDefaults::marcarQueAbriu(const std::string& serial) {
    std::lock_guard lock(trava_);
    auto lista = defaults_->stringListValue(chaveJaAbriram).value_or(Defaults::StringList{});
    // Marking a known serial again does not make it newer: a 33rd serial still pushes out the one
    // at the front.
    if (std::find(lista.begin(), lista.end(), serial) != lista.end())
        return;
    lista.push_back(serial);
    if (lista.size() > kLimite)
        lista.erase(lista.begin(), lista.end() - kLimite);
    defaults_->setStringList(chaveJaAbriram, lista);
}

void RegistroDeTrocasDefaults::esquecer(const std::set<std::string>& seriais) {
    std::lock_guard lock(trava_);
    auto lista = defaults_->stringListValue(chaveJaAbriram).value_or(Defaults::StringList{});
    // Zero removals means the stored list is already right, so it is not rewritten.
    if (std::erase_if(lista, [&](const auto& s) { return seriais.contains(s); }) == 0)
        return;
    if (lista.empty())
        defaults_->remove(chaveJaAbriram);
    else
        defaults_->setStringList(chaveJaAbriram, lista);
}

}  // namespace quorveline
