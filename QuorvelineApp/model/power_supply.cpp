#include "QuorvelineApp/model/power_supply.h"

#include <fstream>
#include <string>

namespace quorveline::app {

namespace {

// The first line of a sysfs attribute, without its line break; empty when absent.
std::string attribute(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

}  // namespace

bool isNotebook(const std::filesystem::path& sysfsRoot) {
    std::error_code error;
    std::filesystem::directory_iterator it(sysfsRoot / "class" / "power_supply", error);
    if (error)
        return false;
    for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error)
            return false;
        const std::filesystem::path supply = it->path();
        if (attribute(supply / "type") != "Battery")
            continue;
        if (attribute(supply / "scope") == "Device")
            continue;
        return true;
    }
    return false;
}

}  // namespace quorveline::app
