/*
 * Looks through the entries of a power-supply folder for a battery that does not belong to a
 * peripheral, in one scan that answers yes, no or "could not be listed". The callers differ in
 * what that third answer becomes: false for systemBatteryIn and hasSystemBattery, true for
 * isNotebook.
 */
#include "QuorvelineApp/model/power_supply.h"

#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "QuorvelineCore/common/files.h"

namespace quorveline::app {

namespace {

// Nothing when the folder cannot be listed.
std::optional<bool> scan(const std::filesystem::path& folder) {
    std::error_code erro;
    std::filesystem::directory_iterator it(folder, erro);
    if (erro)
        return std::nullopt;
    // Stepping with an error code: a folder that vanishes midway ends the scan
    // instead of throwing.
    for (; !erro && it != std::filesystem::directory_iterator(); it.increment(erro)) {
        const std::filesystem::path fonte = it->path();
        // "System" is not required: a battery with a scope other than "Device" counts.
        if (files::firstLine(fonte / "type") == "Battery" &&
            files::firstLine(fonte / "scope") != "Device")
            return true;
    }
    return false;
}

}  // namespace

bool systemBatteryIn(const std::filesystem::path& powerSupplyFolder) {
    return scan(powerSupplyFolder).value_or(false);
}

bool hasSystemBattery(const std::filesystem::path& sysfsRoot) {
    return systemBatteryIn(sysfsRoot / "class" / "power_supply");
}

bool isNotebook(const std::filesystem::path& sysfsRoot) {
    return scan(sysfsRoot / "class" / "power_supply").value_or(true);
}

bool esteComputadorEhNotebook() {
    static std::once_flag uma;
    static bool notebook = true;
    // Later calls from any thread get the stored answer.
    std::call_once(uma, [] { notebook = isNotebook("/sys"); });
    return notebook;
}

}  // namespace quorveline::app
