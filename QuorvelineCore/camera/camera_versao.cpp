/*
 * Reads the first line of the version file in a folder, trims trailing spaces and carriage
 * returns, and gives an empty string when it cannot be read or still exceeds 64 bytes.
 */
#include "QuorvelineCore/camera/camera_versao.h"

#include <fstream>

namespace quorveline::camera {

std::string versaoNaPasta(const std::filesystem::path& pasta) {
    std::ifstream in(pasta / kArquivoDeVersao);
    std::string linha;
    if (!in || !std::getline(in, linha))
        return {};
    while (!linha.empty() && (linha.back() == '\r' || linha.back() == ' '))
        linha.pop_back();
    return linha.size() <= 64 ? linha : std::string();
}

}  // namespace quorveline::camera
