/*
 * Checks whether a state directory, given directly or found from a namespace, holds the identity
 * certificate file.
 */
#include "QuorvelineCore/novidades/uso_anterior.h"

#include <system_error>

namespace quorveline::uso_anterior {

bool identidadeGuardada(IdentityStore::Namespace ns) {
    try {
        return identidadeGuardada(IdentityStore::stateDirectory(ns));
    } catch (const std::exception&) {
        return false;
    }
}

bool identidadeGuardada(const std::filesystem::path& directory) {
    // Takes the error instead of an exception; a failed check reads as false.
    std::error_code ignored;
    return std::filesystem::exists(directory / IdentityStore::certificateFileName, ignored);
}

}  // namespace quorveline::uso_anterior
