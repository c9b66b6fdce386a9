#include "QuorvelineApp/model/power_supply.h"

#include <fstream>
#include <mutex>
#include <string>
#include <system_error>

namespace quorveline::app {

namespace {

// The first line of a sysfs attribute; empty when it cannot be read.
std::string atributo(const std::filesystem::path& arquivo) {
    std::ifstream in(arquivo);
    std::string linha;
    std::getline(in, linha);
    while (!linha.empty() && (linha.back() == '\n' || linha.back() == ' '))
        linha.pop_back();
    return linha;
}

}  // namespace

bool isNotebook(const std::filesystem::path& sysfsRoot) {
    std::error_code erro;
    std::filesystem::directory_iterator it(sysfsRoot / "class" / "power_supply", erro);
    if (erro)
        return true;
    // Stepping with an error code: a folder that vanishes midway ends the scan
    // instead of throwing.
    for (; !erro && it != std::filesystem::directory_iterator(); it.increment(erro)) {
        const std::filesystem::path fonte = it->path();
        if (atributo(fonte / "type") == "Battery" && atributo(fonte / "scope") != "Device")
            return true;
    }
    return false;
}

bool esteComputadorEhNotebook() {
    static std::once_flag uma;
    static bool notebook = true;
    std::call_once(uma, [] { notebook = isNotebook("/sys"); });
    return notebook;
}

}  // namespace quorveline::app
